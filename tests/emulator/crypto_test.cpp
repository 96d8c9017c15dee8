// The service's own PBKDF2-HMAC-SHA512 must give exactly the library's keys, or stored
// password hashes would stop verifying.

#include "korvel/emulator/crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvel::emulator {
namespace {

std::string libraryKey(const std::string& password, const std::string& salt, unsigned iterations) {
  unsigned char key[64];
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                              reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                              static_cast<int>(iterations), EVP_sha512(), 64, key),
            1);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : key) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

TEST(Pbkdf2, MatchesTheLibraryForShortLongAndEmptyKeys) {
  const std::string longPassword(300, 'p');  // longer than a SHA-512 block: hashed first
  const std::string block(128, 'b');         // exactly one block
  struct Case {
    std::string password, salt;
    unsigned iterations;
  } cases[] = {
      {"password", "salt", 1},        {"password", "salt", 2},   {"password", "saltSALTsaltSALT", 4096},
      {"", "salt", 10},               {longPassword, "s", 3},    {block, std::string(16, '\0'), 7},
      {"pässwörd", "\x01\x02\x03", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password.substr(0, 20) + " x" + std::to_string(c.iterations));
    EXPECT_EQ(pbkdf2Sha512Hex(c.password, c.salt, c.iterations), libraryKey(c.password, c.salt, c.iterations));
  }
}

TEST(Pbkdf2, StoredHashesVerifyOnlyTheirPassword) {
  const std::string stored = hashPassword("correct horse", 500);
  EXPECT_TRUE(verifyPassword("correct horse", stored));
  EXPECT_FALSE(verifyPassword("correct horsf", stored));
  EXPECT_FALSE(verifyPassword("correct horse", stored.substr(0, stored.size() - 2)));
}

// Work handed to the hashing threads comes back with its result or its exception, for many
// callers at once, and never runs on the caller's own thread.
TEST(PasswordHasher, RunsElsewhereAndReturnsResultsAndErrors) {
  PasswordHasher hasher(2);
  std::vector<std::thread> callers;
  std::atomic<int> right{0};
  for (int i = 0; i < 6; ++i)
    callers.emplace_back([&, i] {
      const auto caller = std::this_thread::get_id();
      const auto [value, elsewhere] = hasher.run([&] { return std::pair{i * i, std::this_thread::get_id() != caller}; });
      if (value == i * i && elsewhere) ++right;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(right, 6);
  EXPECT_THROW(hasher.run([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
  EXPECT_EQ(hasher.run([] { return std::string("after"); }), "after");
}

}  // namespace
}  // namespace korvel::emulator
