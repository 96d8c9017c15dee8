/*
 * Builds a throwaway content folder on disk for the content tests and the scene JSON that points
 * the service at it. The constructor makes a randomly named temporary directory and fills it
 * through write(), png(), zip() and catalog(); the destructor deletes it. The bundle is written as
 * a folder first and then read back into the archive, so both forms carry the same bytes. A test
 * that needs other content overwrites files or the catalogue before it loads the text scene()
 * returns, because that text holds only the folder's path and no content.
 */
#include "devices/content/content_fixture.hpp"

#include <fstream>
#include <random>
#include <stdexcept>

#include <png.h>
#include <zip.h>

#include "support/json.hpp"

namespace korvel::test {

namespace fs = std::filesystem;
using nlohmann::json;

// Every pixel gets the same colour, with red in the highest byte of rgba: 0xC81E1EFF becomes the
// bytes 200, 30, 30, 255, in the R, G, B, A order that PNG_FORMAT_RGBA expects.
std::string ContentFolder::png(int width, int height, std::uint32_t rgba) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = rgba >> 24;
    px[i + 1] = (rgba >> 16) & 255;
    px[i + 2] = (rgba >> 8) & 255;
    px[i + 3] = rgba & 255;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only works out the size; the second call needs a buffer of at least
  // that many bytes.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr)) throw std::runtime_error("png size");
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr)) throw std::runtime_error("png");
  // The second call sets size to the bytes it really wrote, so the string is cut to that length
  // and carries no trailing zeros.
  out.resize(size);
  return out;
}

ContentFolder::ContentFolder() {
  std::random_device rd;
  root_ = fs::temp_directory_path() / ("korvel-content-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(root_);
  write("languages.csv", "id,en,ru\n1,Play,Играть\n2,Quit,Выйти\n");
  write("icon.png", png(3, 2, 0xC81E1EFF));
  // The PNG signature (8 bytes) and the header chunk (25 bytes) end at byte 33, so a cut at 40
  // leaves a valid start with no pixel data behind it.
  write("broken.png", png(3, 2, 0xC81E1EFF).substr(0, 40));
  write("red.json", R"({"name": "Red paint"})");
  write("crate.json", R"({"name": "Crate", "position": [1, 2, 3], "tag": "Box"})");
  write("bundle/manifest.json", testing::dumpJson(json{
      {"name", "trucks"},
      {"assets", json::array({{{"name", "Truck"}, {"kind", "gameObject"}, {"file", "truck.json"}},
                              {{"name", "badge"}, {"kind", "texture"}, {"file", "badge.png"}},
                              {{"name", "paint"}, {"kind", "material"}, {"file", "paint.json"}},
                              {{"name", "notes"}, {"kind", "text"}, {"file", "notes.txt"}},
                              {{"name", "damaged"}, {"kind", "texture"}, {"file", "damaged.png"}}})},
      {"scenes", json::array({{{"name", "Depot"}, {"file", "scenes/depot.json"}}})}}));
  write("bundle/truck.json", R"({"name": "Truck", "position": [5, 0, 0]})");
  write("bundle/badge.png", png(2, 2, 0x0AC80AFF));
  write("bundle/paint.json", R"({"name": "Blue"})");
  write("bundle/notes.txt", "line one\r\nline, two \"quoted\"\n");
  write("bundle/damaged.png", "not a png");
  std::map<std::string, std::string> files;
  // Binary mode keeps the \r\n of notes.txt as it is. The scene file that the manifest lists is
  // written neither here nor in the folder, so only its path can be tested.
  for (const char* f : {"manifest.json", "truck.json", "badge.png", "paint.json", "notes.txt", "damaged.png"}) {
    std::ifstream in(root_ / "bundle" / f, std::ios::binary);
    files[f] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  zip("bundle.zip", files);
  // Two keys share icon.png to give a texture and a sprite from one file. The file of "gone" is
  // deliberately never written, and "tracks" has a remote key in place of a file.
  catalog(json::array({{{"key", "Languages_qavi"}, {"kind", "text"}, {"file", "languages.csv"}},
                       {{"key", "icon"}, {"kind", "texture"}, {"file", "icon.png"}},
                       {{"key", "icon_sprite"}, {"kind", "sprite"}, {"file", "icon.png"}},
                       {{"key", "broken"}, {"kind", "texture"}, {"file", "broken.png"}},
                       {{"key", "red"}, {"kind", "material"}, {"file", "red.json"}},
                       {{"key", "Crate"}, {"kind", "gameObject"}, {"file", "crate.json"}},
                       {{"key", "gone"}, {"kind", "text"}, {"file", "missing.txt"}},
                       {{"key", "tracks"}, {"kind", "text"}, {"remote", "tracks.txt"}}}));
}

ContentFolder::~ContentFolder() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing out of the
  // destructor.
  fs::remove_all(root_, ec);
}

void ContentFolder::write(const std::string& relative, const std::string& bytes) const {
  const auto file = root_ / relative;
  // Makes "bundle/..." paths work without separate setup. Opening the stream then truncates, so
  // writing the same path again replaces the file.
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// Replaces the whole catalogue, so the entries from the constructor are gone unless the caller
// passes them again.
void ContentFolder::catalog(const json& entries) const { write("catalog.json", testing::dumpJson(json{{"entries", entries}})); }

void ContentFolder::zip(const std::string& relative, const std::map<std::string, std::string>& files) const {
  int error = 0;
  zip_t* z = zip_open((root_ / relative).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z) throw std::runtime_error("zip_open");
  for (const auto& [name, bytes] : files) {
    // libzip reads the buffer when the archive closes; the map outlives that.
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
  }
  zip_close(z);
}

std::string ContentFolder::scene(const json& objects, double loadTime, const json& failures) const {
  // The content object comes first, which fixes its place in error paths at
  // /objects/0/components/0 whatever objects the caller adds.
  json all = json::array({{{"name", "Content"},
                           {"components", json::array({{{"type", "KeyedContent"},
                                                        {"folder", root_.string()},
                                                        {"loadTime", loadTime},
                                                        {"failures", failures}}})}}});
  for (const auto& o : objects) all.push_back(o);
  return testing::dumpJson(json{{"name", "t"}, {"objects", all}});
}

json sceneMachineObject(const json& states, const json& variables) {
  return {{"name", "A"},
          {"components", json::array({{{"type", "Fsm"}, {"name", "M"}, {"variables", variables}, {"states", states}}})}};
}

}  // namespace korvel::test
