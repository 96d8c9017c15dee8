#pragma once
// Secrets of the service: random tickets and salted slow password hashes (OpenSSL libcrypto).

#include <string>
#include <string_view>

namespace korvel::emulator {

// `bytes` bytes from the system's cryptographic generator, as lower-case hex.
std::string randomHex(std::size_t bytes);

// SHA-256 of the text, lower-case hex. Tickets are stored only in this form, so a copy of the
// database does not hand out live sessions.
std::string sha256Hex(std::string_view text);

// PBKDF2-HMAC-SHA512 with a random 16-byte salt. The stored form carries its own parameters
// ("pbkdf2-sha512$<iterations>$<salt hex>$<hash hex>"), so changing the setting later keeps old
// hashes verifiable.
std::string hashPassword(std::string_view password, unsigned iterations);
bool verifyPassword(std::string_view password, const std::string& stored);

// The raw PBKDF2-HMAC-SHA512 key (64 bytes) as lower-case hex; what the stored form carries.
std::string pbkdf2Sha512Hex(std::string_view password, std::string_view salt, unsigned iterations);

}  // namespace korvel::emulator
