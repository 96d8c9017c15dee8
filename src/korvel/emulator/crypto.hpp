#pragma once
// Secrets of the service: random tickets and salted slow password hashes (OpenSSL libcrypto).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "korvel/engine/recording.hpp"

namespace korvel::emulator {

// `bytes` bytes from the system's cryptographic generator, as lower-case hex.
std::string randomHex(std::size_t bytes);

// SHA-256 of the text, lower-case hex (the engine's, which recordings use too). Tickets are
// stored only in this form, so a copy of the database does not hand out live sessions.
using engine::sha256Hex;

// PBKDF2-HMAC-SHA512 with a random 16-byte salt. The stored form carries its own parameters
// ("pbkdf2-sha512$<iterations>$<salt hex>$<hash hex>"), so changing the setting later keeps old
// hashes verifiable.
std::string hashPassword(std::string_view password, unsigned iterations);
bool verifyPassword(std::string_view password, const std::string& stored);

// The raw PBKDF2-HMAC-SHA512 key (64 bytes) as lower-case hex; what the stored form carries.
std::string pbkdf2Sha512Hex(std::string_view password, std::string_view salt, unsigned iterations);

// Runs password work on threads of its own, at a lower CPU priority than the threads that
// serve requests: when the machine is busy, a storm of logins slows the logins rather than
// everyone's requests. Threads start on first use, one per core unless told otherwise.
class PasswordHasher {
 public:
  explicit PasswordHasher(unsigned threads = 0);
  ~PasswordHasher();
  PasswordHasher(const PasswordHasher&) = delete;
  PasswordHasher& operator=(const PasswordHasher&) = delete;

  // Runs `work` on a hashing thread; the caller waits for it. Exceptions reach the caller.
  template <class F>
  auto run(F work) -> decltype(work()) {
    std::optional<decltype(work())> result;
    runJob([&] { result.emplace(work()); });
    return std::move(*result);
  }

 private:
  struct Job;
  void runJob(const std::function<void()>& work);
  void start();
  void loop();

  unsigned threads_;
  std::once_flag started_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace korvel::emulator
