// Content download addresses: files of the title's content folder ("contentFolder", relative to
// the title file). A key names a file inside that folder; nothing outside it is ever answered.

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "korvel/emulator/social_internal.hpp"

namespace korvel::emulator::social {

namespace {

namespace fs = std::filesystem;

bool plainRelative(const std::string& key) {
  const fs::path rel(key);
  if (key.empty() || rel.is_absolute() || rel.has_root_name() || key.find('\0') != std::string::npos) return false;
  for (const fs::path& part : rel)
    if (part == "..") return false;
  return true;
}

// Percent-encodes everything but unreserved characters and the path's slashes.
std::string urlPath(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~' || ch == '/') out += static_cast<char>(ch);
    else out += {'%', hex[ch >> 4], hex[ch & 15]};
  }
  return out;
}

rec::GetContentDownloadUrlResult contentUrl(Call& c, const rec::GetContentDownloadUrlRequest& r) {
  const std::string method = r.HttpMethod && !r.HttpMethod->empty() ? *r.HttpMethod : "GET";
  if (method != "GET" && method != "HEAD") refuse(ErrorCode::InvalidParams, "HttpMethod must be GET or HEAD");
  if (!plainRelative(r.Key)) refuse(ErrorCode::InvalidParams, "Key must be a relative path inside the content folder");
  const auto file = c.title ? findContentFile(c.state, *c.title, r.Key) : std::nullopt;
  if (!file) refuse(ErrorCode::ContentNotFound, "no content file " + r.Key);
  // In-process there is no content server: the address is the file itself.
  if (c.state.contentBaseUrl.empty()) return {"file://" + file->generic_string()};
  return {c.state.contentBaseUrl + "/Content/" + urlPath(c.titleId) + "/" + urlPath(r.Key)};
}

}  // namespace

// Keys are relative paths without "..", checked again after resolving links, so neither text
// nor a link leads outside the folder.
std::optional<fs::path> findContentFile(const State& state, const TitleConfig& title, const std::string& key) {
  const auto it = title.raw.find("contentFolder");
  if (it == title.raw.end() || !it->is_string() || !state.options.titleFile || !plainRelative(key)) return std::nullopt;
  std::error_code ec;
  const fs::path root =
      fs::weakly_canonical(fs::absolute(state.options.titleFile->parent_path() / it->get<std::string>(), ec), ec);
  const fs::path file = fs::weakly_canonical(root / fs::path(key), ec);
  if (ec) return std::nullopt;
  const auto [end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (end != root.end() || !fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::vector<Operation> contentOperations() {
  return {reading(ops::GetContentDownloadUrl, contentUrl)};
}

}  // namespace korvel::emulator::social
