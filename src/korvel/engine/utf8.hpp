#pragma once
// Minimal UTF-8 walking for culture-aware text work.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::engine::utf8 {

// Decodes the code point at `i` and advances `i`; invalid bytes decode as themselves.
char32_t next(std::string_view s, std::size_t& i);
void append(std::string& out, char32_t cp);
// Simple case mapping for Latin, Latin-1, Greek and Cyrillic letters.
char32_t toLower(char32_t c);
char32_t toUpper(char32_t c);
bool isLetter(char32_t c);
// Unicode decimal digits (category Nd) in the common scripts: ASCII, Arabic-Indic, Devanagari,
// Bengali, Thai, full-width and the other blocks of ten; value -1 when not a digit.
int decimalDigitValue(char32_t c);
std::string toLower(std::string_view s);

}  // namespace korvel::engine::utf8
