// Content download addresses: files of the title's content folder ("contentFolder", relative to
// the title file). A key names a file inside that folder; nothing outside it is ever answered.

#include <filesystem>

#include "platform/emulator/social_internal.hpp"

namespace korvel::emulator::social {

namespace {

namespace fs = std::filesystem;

// The file a key names, or ContentNotFound. Keys are relative paths without "..", checked again
// after resolving links, so neither text nor a link leads outside the folder.
fs::path contentFile(const Call& c, const std::string& key) {
  const Json* folder = titleSection(c, "contentFolder");
  if (!folder || !folder->is_string() || !c.state.options.titleFile)
    refuse(ErrorCode::ContentNotFound, "this title has no content folder");
  const fs::path rel(key);
  if (key.empty() || rel.is_absolute() || rel.has_root_name() || key.find('\0') != std::string::npos)
    refuse(ErrorCode::InvalidParams, "Key must be a relative path inside the content folder");
  for (const fs::path& part : rel)
    if (part == "..") refuse(ErrorCode::InvalidParams, "Key must not leave the content folder");
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(
      fs::absolute(c.state.options.titleFile->parent_path() / folder->get<std::string>(), ec), ec);
  const fs::path file = fs::weakly_canonical(root / rel, ec);
  if (ec) refuse(ErrorCode::ContentNotFound, "no content file " + key);
  const auto [end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (end != root.end() || !fs::is_regular_file(file, ec))
    refuse(ErrorCode::ContentNotFound, "no content file " + key);
  return file;
}

rec::GetContentDownloadUrlResult contentUrl(Call& c, const rec::GetContentDownloadUrlRequest& r) {
  const std::string method = r.HttpMethod && !r.HttpMethod->empty() ? *r.HttpMethod : "GET";
  if (method != "GET" && method != "HEAD") refuse(ErrorCode::InvalidParams, "HttpMethod must be GET or HEAD");
  const fs::path file = contentFile(c, r.Key);
  // In-process there is no content server: the address is the file itself.
  return {"file://" + file.generic_string()};
}

}  // namespace

std::vector<Operation> contentOperations() {
  return {{"Client", "GetContentDownloadUrl", Access::Session, false,
           typed<rec::GetContentDownloadUrlRequest>(contentUrl)}};
}

}  // namespace korvel::emulator::social
