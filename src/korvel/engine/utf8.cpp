/*
 * Walks and rewrites UTF-8 text one code point at a time, with range tests for case, letters and
 * digits beside it. Decoding moves a byte index that the caller owns, encoding adds to the end of
 * a string, and the string form of toLower joins the two around the single-character mapping. The
 * functions share no state.
 */
#include "korvel/engine/utf8.hpp"

namespace korvel::engine::utf8 {

// The index must be below s.size(). A sequence counts only if its continuation bytes are present
// and start with bits 10; otherwise the index moves one byte, so a loop always advances. C3 A9
// gives (3 << 6) | 0x29 = 0xE9.
char32_t next(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  auto bits = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 < 0x80) { ++i; return b0; }
  if ((b0 & 0xE0) == 0xC0 && cont(1)) { char32_t c = ((b0 & 0x1F) << 6) | bits(1); i += 2; return c; }
  if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) { char32_t c = ((b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2); i += 3; return c; }
  if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    char32_t c = ((b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
    i += 4;
    return c;
  }
  ++i;
  return b0;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) out += static_cast<char>(c);
  else if (c < 0x800) { out += static_cast<char>(0xC0 | (c >> 6)); out += static_cast<char>(0x80 | (c & 0x3F)); }
  else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12)); out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18)); out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)); out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t toLower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x100 && c <= 0x17F && (c % 2 == 0)) return c + 1;
  return c;
}

char32_t toUpper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  // 0x3C2, the final sigma, stays as it is, because 32 below it lies the unassigned 0x3A2.
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if (c >= 0x101 && c <= 0x17F && (c % 2 == 1)) return c - 1;
  return c;
}

bool isLetter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) ||
         (c >= 0x370 && c <= 0x3FF) || (c >= 0x400 && c <= 0x4FF);
}

int decimalDigitValue(char32_t c) {
  // First code point of each block of ten decimal digits.
  static constexpr char32_t zeros[] = {
      0x30,   0x660,  0x6F0,  0x7C0,  0x966,  0x9E6,  0xA66,  0xAE6,  0xB66,  0xBE6,  0xC66,  0xCE6,
      0xD66,  0xDE6,  0xE50,  0xED0,  0xF20,  0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0, 0x1A80,
      0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620, 0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0,
      0xFF10, 0x104A0, 0x11066, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6};
  // Blocks may touch but do not overlap: 0x1D7D9 is past the block at 0x1D7CE and gives 1 from the
  // one at 0x1D7D8.
  for (char32_t z : zeros)
    if (c >= z && c < z + 10) return static_cast<int>(c - z);
  return -1;
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // No increment here, since next moves i. An invalid byte is encoded again as two bytes, so the
  // result can outgrow the reserved size.
  for (std::size_t i = 0; i < s.size();) append(out, toLower(next(s, i)));
  return out;
}

}  // namespace korvel::engine::utf8
