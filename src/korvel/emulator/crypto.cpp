#include "korvel/emulator/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

namespace korvel::emulator {

namespace {
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 64;
constexpr std::string_view kScheme = "pbkdf2-sha512";

std::string toHex(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

bool fromHex(std::string_view hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.resize(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

// PBKDF2-HMAC-SHA512 with one 64-byte block (all the hash needs). The keyed inner and outer
// digest states are computed once; each of the many rounds then copies those two small states
// and runs two compressions, with no allocation, where the library's generic HMAC path makes
// and frees digest contexts on every round. Tests check it against the library's PBKDF2.
// The one-block SHA-512 functions are marked deprecated in OpenSSL 3 (in favour of the generic
// digest interface, which allocates); they remain part of its API. The warning is silenced here
// rather than by OPENSSL_SUPPRESS_DEPRECATED, which acts only where it precedes the library's
// first header, and a batched (unity) build may have read those before this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::vector<unsigned char> derive(std::string_view password, const std::vector<unsigned char>& salt,
                                  unsigned iterations) {
  constexpr std::size_t kBlock = 128;  // SHA-512's block size
  unsigned char key[kBlock] = {};
  if (password.size() > kBlock) {
    SHA512(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key);
  } else {
    std::memcpy(key, password.data(), password.size());
  }
  unsigned char pad[kBlock];
  SHA512_CTX inner, outer;
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<unsigned char>(key[i] ^ 0x36);
  SHA512_Init(&inner);
  SHA512_Update(&inner, pad, kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<unsigned char>(key[i] ^ 0x5c);
  SHA512_Init(&outer);
  SHA512_Update(&outer, pad, kBlock);
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(pad, sizeof pad);

  unsigned char u[kHashBytes], t[kHashBytes];
  SHA512_CTX ctx = inner;
  SHA512_Update(&ctx, salt.data(), salt.size());
  const unsigned char blockIndex[4] = {0, 0, 0, 1};
  SHA512_Update(&ctx, blockIndex, 4);
  SHA512_Final(u, &ctx);
  ctx = outer;
  SHA512_Update(&ctx, u, kHashBytes);
  SHA512_Final(u, &ctx);
  std::vector<unsigned char> out(u, u + kHashBytes);
  for (unsigned r = 1; r < iterations; ++r) {
    ctx = inner;
    SHA512_Update(&ctx, u, kHashBytes);
    SHA512_Final(t, &ctx);
    ctx = outer;
    SHA512_Update(&ctx, t, kHashBytes);
    SHA512_Final(u, &ctx);
    for (std::size_t i = 0; i < kHashBytes; ++i) out[i] ^= u[i];
  }
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  OPENSSL_cleanse(u, sizeof u);
  OPENSSL_cleanse(t, sizeof t);
  return out;
}
#pragma GCC diagnostic pop
}  // namespace

std::string pbkdf2Sha512Hex(std::string_view password, std::string_view salt, unsigned iterations) {
  const std::vector<unsigned char> s(salt.begin(), salt.end());
  const auto key = derive(password, s, iterations == 0 ? 1 : iterations);
  return toHex(key.data(), key.size());
}

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
    throw std::runtime_error("the system's random generator failed");
  return toHex(buf.data(), buf.size());
}

std::string hashPassword(std::string_view password, unsigned iterations) {
  if (iterations == 0) iterations = 1;
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
    throw std::runtime_error("the system's random generator failed");
  const auto key = derive(password, salt, iterations);
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + toHex(salt.data(), salt.size()) + "$" +
         toHex(key.data(), key.size());
}

bool verifyPassword(std::string_view password, const std::string& stored) {
  // scheme$iterations$salt$hash
  const auto a = stored.find('$');
  const auto b = a == std::string::npos ? a : stored.find('$', a + 1);
  const auto c = b == std::string::npos ? b : stored.find('$', b + 1);
  if (c == std::string::npos || std::string_view(stored).substr(0, a) != kScheme) return false;
  unsigned long iterations = 0;
  try {
    iterations = std::stoul(stored.substr(a + 1, b - a - 1));
  } catch (...) {
    return false;
  }
  if (iterations == 0 || iterations > 100'000'000) return false;
  std::vector<unsigned char> salt, expected;
  if (!fromHex(std::string_view(stored).substr(b + 1, c - b - 1), salt) ||
      !fromHex(std::string_view(stored).substr(c + 1), expected) || expected.size() != kHashBytes)
    return false;
  const auto key = derive(password, salt, static_cast<unsigned>(iterations));
  return CRYPTO_memcmp(key.data(), expected.data(), kHashBytes) == 0;
}

// --- Password hashing threads -------------------------------------------------------------

struct PasswordHasher::Job {
  const std::function<void()>* work;
  std::exception_ptr error;
  bool done = false;
};

PasswordHasher::PasswordHasher(unsigned threads)
    : threads_(threads ? threads : std::max(1u, std::thread::hardware_concurrency())) {}

PasswordHasher::~PasswordHasher() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : workers_) t.join();
}

void PasswordHasher::start() {
  for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { loop(); });
}

void PasswordHasher::runJob(const std::function<void()>& work) {
  std::call_once(started_, [this] { start(); });
  Job job{&work, nullptr, false};
  std::unique_lock<std::mutex> guard(lock_);
  queue_.push_back(&job);
  ready_.notify_all();
  ready_.wait(guard, [&] { return job.done; });
  if (job.error) std::rethrow_exception(job.error);
}

void PasswordHasher::loop() {
  // Linux keeps a nice value per thread; raising one's own needs no privilege. Should it fail,
  // the thread hashes at normal priority.
  [[maybe_unused]] const int niced = setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    ready_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Job* job = queue_.front();
    queue_.pop_front();
    guard.unlock();
    try {
      (*job->work)();
    } catch (...) {
      job->error = std::current_exception();
    }
    guard.lock();
    job->done = true;
    ready_.notify_all();
  }
}

}  // namespace korvel::emulator
