/*
 * Turns RGBA8 pictures into PNG bytes and back, and moves such bytes to and from disk. Encoding
 * uses libpng's row-by-row writer with a callback that appends to a vector; decoding uses its
 * simplified png_image calls, which also convert the colours. Reading a file just loads its bytes
 * and passes them to the decoder, so an unopened file and bad data both reach the caller as
 * nothing plus a reason.
 */
#include "korvel/render/png.hpp"

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace korvel::render {

namespace {
// Drops libpng's warnings; errors still jump to the setjmp point in encodePng.
void onWarning(png_structp, png_const_charp) {}
}  // namespace

std::vector<std::uint8_t> encodePng(const Image& image) {
  std::vector<std::uint8_t> out;
  // Rows are handed over as raw pointers into rgba, so its size must match exactly: a 2 by 2
  // picture needs 16 bytes.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
    return out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, onWarning);
  if (!png) return out;
  png_infop info = png_create_info_struct(png);
  // A libpng error in any later call jumps back to here, so the structs are released and the
  // caller gets an empty result, not a partial file.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, Z_BEST_SPEED);
  // One fixed filter spares libpng from weighing several for each row.
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.rgba.data() + stride * static_cast<std::size_t>(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::optional<Image> decodePng(const std::vector<std::uint8_t>& bytes, std::string* error) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
    if (error) *error = img.message;
    return std::nullopt;
  }
  img.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  // PNG_IMAGE_SIZE is worked out from img.format, so the format has to be set first.
  out.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
    if (error) *error = img.message;
    png_image_free(&img);
    return std::nullopt;
  }
  return out;
}

std::optional<Image> readPng(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + file.string();
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return decodePng(bytes, error);
}

bool writeFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes, std::string* error) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    if (error) *error = "cannot write " + file.string();
    return false;
  }
  return true;
}

}  // namespace korvel::render
