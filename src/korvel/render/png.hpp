#pragma once
// PNG files through libpng: 8-bit RGBA, at a fast compression level (screenshots are written
// while the game runs).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvel::render {

// An RGBA8 picture, rows from the top.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4
};

// The PNG bytes of the image; empty when it cannot be encoded (no pixels).
std::vector<std::uint8_t> encodePng(const Image& image);
// Reads an 8-bit PNG of any colour type into RGBA8; nothing, with the reason, when it is not one.
std::optional<Image> decodePng(const std::vector<std::uint8_t>& bytes, std::string* error = nullptr);
std::optional<Image> readPng(const std::filesystem::path& file, std::string* error = nullptr);
// Writes the bytes, replacing any file of that name; false with the reason when it cannot.
bool writeFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes, std::string* error = nullptr);

}  // namespace korvel::render
