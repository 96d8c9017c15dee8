#include "korvel/emulator/title_file.hpp"

#include "korvel/backend/records_competition.hpp"
#include "korvel/engine/document.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace korvel::emulator {

namespace {

using Json = nlohmann::ordered_json;

struct TitleReader {
  const std::string& file;
  [[noreturn]] void fail(const std::string& path, const std::string& why) const {
    throw TitleFileError(file + ": " + path + ": " + why);
  }
  const Json& object(const Json& v, const std::string& path) const {
    if (!v.is_object()) fail(path, "expected an object");
    return v;
  }
  const Json& array(const Json& v, const std::string& path) const {
    if (!v.is_array()) fail(path, "expected an array");
    return v;
  }
  std::string string(const Json& v, const std::string& path) const {
    if (!v.is_string()) fail(path, "expected a string");
    return v.get<std::string>();
  }
  OrderedStrings strings(const Json& v, const std::string& path) const {
    OrderedStrings out;
    for (const auto& [key, value] : object(v, path).items()) out.emplace_back(key, string(value, path + "/" + key));
    return out;
  }
};

// One entry per section a title may carry. Sections without a parser are read by the operations
// that use them, from TitleConfig::raw; listing them here keeps a misspelt key an error.
struct TitleSection {
  std::string_view key;
  void (*parse)(const TitleReader&, const Json&, const std::string& path, TitleConfig&);
};

void parseNews(const TitleReader& r, const Json& v, const std::string& path, TitleConfig& t) {
  const Json& items = r.array(v, path);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string at = path + "/" + std::to_string(i);
    const Json& item = r.object(items[i], at);
    auto news = std::make_shared<backend::TitleNewsItem>(titleRecord<backend::TitleNewsItem>(item, r.file, at));
    if (news->NewsId.empty()) r.fail(at, "a news item needs a NewsId");
    if (!item.contains("Timestamp")) r.fail(at, "a news item needs a Timestamp");
    t.news.push_back(std::move(news));
  }
  // Newest first, as the service answers; equal times keep the file's order.
  std::stable_sort(t.news.begin(), t.news.end(),
                   [](const auto& a, const auto& b) { return a->Timestamp > b->Timestamp; });
}

void parseClientAccess(const TitleReader& r, const Json& v, const std::string& path, TitleConfig& t) {
  for (const auto& [key, value] : r.object(v, path).items()) {
    bool* flag = key == "addVirtualCurrency" ? &t.clientAddsCurrency
                 : key == "postStatistics"   ? &t.clientPostsStatistics
                                             : nullptr;
    if (!flag) r.fail(path + "/" + key, "unknown switch (expected addVirtualCurrency or postStatistics)");
    if (!value.is_boolean()) r.fail(path + "/" + key, "expected true or false");
    *flag = value.get<bool>();
  }
}

void parseDataLimits(const TitleReader& r, const Json& v, const std::string& path, TitleConfig& t) {
  for (const auto& [key, value] : r.object(v, path).items()) {
    std::int64_t* limit = key == "keysPerStore"      ? &t.dataLimits.keysPerStore
                          : key == "bytesPerStore"   ? &t.dataLimits.bytesPerStore
                          : key == "groupsPerPlayer" ? &t.dataLimits.groupsPerPlayer
                                                     : nullptr;
    if (!limit) r.fail(path + "/" + key, "unknown limit (expected keysPerStore, bytesPerStore or groupsPerPlayer)");
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0)
      r.fail(path + "/" + key, "expected a whole number, 0 or more");
    *limit = value.get<std::int64_t>();
  }
}

// Sections that operations read for themselves later are still checked now, so that a bad value
// stops the service's start rather than the requests that use it.
void checkNames(const TitleReader& r, const Json& v, const std::string& path, TitleConfig&) {
  r.array(v, path);
  for (std::size_t i = 0; i < v.size(); ++i) r.string(v[i], path + "/" + std::to_string(i));
}

void checkRegions(const TitleReader& r, const Json& v, const std::string& path, TitleConfig&) {
  r.array(v, path);
  for (std::size_t i = 0; i < v.size(); ++i)
    titleRecord<backend::RegionInfo>(v[i], r.file, path + "/" + std::to_string(i));
}

constexpr TitleSection kTitleSections[] = {
    {"titleId", nullptr},  // read before the others
    {"titleData",
     [](const TitleReader& r, const Json& v, const std::string& p, TitleConfig& t) { t.titleData = r.strings(v, p); }},
    {"publisherData",
     [](const TitleReader& r, const Json& v, const std::string& p, TitleConfig& t) { t.publisherData = r.strings(v, p); }},
    {"news", parseNews},
    // Read by the economy, matchmaking and content operations.
    {"currencies", nullptr},
    {"catalogs", nullptr},
    {"defaultCatalog", nullptr},
    {"stores", nullptr},
    {"dropTables", nullptr},
    {"coupons", nullptr},
    {"statistics", nullptr},
    {"characterTypes", checkNames},
    {"regions", checkRegions},
    {"functions", checkNames},
    {"contentFolder", [](const TitleReader& r, const Json& v, const std::string& p, TitleConfig&) { r.string(v, p); }},
    {"clientAccess", parseClientAccess},
    {"dataLimits", parseDataLimits},
};

}  // namespace

std::string titleRecordError(const std::string& file, const std::string& path, const std::string& innerPath,
                             const std::string& reason) {
  return file + ": " + path + innerPath + ": " + reason;
}

TitleCatalog::TitleCatalog() : empty_(std::make_shared<TitleConfig>()) {}

TitleCatalog TitleCatalog::load(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::ifstream in(file, std::ios::binary);
  if (!in) throw TitleFileError(name + ": cannot open the file");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw TitleFileError(name + ": cannot read the file");
  return parse(text.str(), name);
}

TitleCatalog TitleCatalog::parse(std::string_view text, const std::string& name) {
  // Reading the sections copies and walks values level by level; refuse absurd nesting first.
  if (auto deep = engine::findExcessNesting(text))
    throw TitleFileError(name + ": " + engine::nestingReason(*deep));
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw TitleFileError(name + ": not valid JSON: " + e.what());
  } catch (const nlohmann::json::exception& e) {
    // Well-formed but beyond what the reader holds, such as a number past the range of a double.
    throw TitleFileError(name + ": cannot read the JSON: " + e.what());
  }
  const TitleReader r{name};
  r.object(doc, "/");
  for (const auto& [key, value] : doc.items())
    if (key != "titles") r.fail("/" + key, "unknown section (expected \"titles\")");
  if (!doc.contains("titles")) r.fail("/", "missing \"titles\"");

  TitleCatalog catalog;
  catalog.fromFile_ = true;
  const Json& titles = r.array(doc["titles"], "/titles");
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const std::string at = "/titles/" + std::to_string(i);
    const Json& entry = r.object(titles[i], at);
    auto title = std::make_shared<TitleConfig>();
    if (!entry.contains("titleId")) r.fail(at, "missing \"titleId\"");
    title->titleId = r.string(entry["titleId"], at + "/titleId");
    if (title->titleId.empty()) r.fail(at + "/titleId", "must not be empty");
    if (catalog.byId_.count(title->titleId)) r.fail(at + "/titleId", "title \"" + title->titleId + "\" appears twice");
    for (const auto& [name, value] : entry.items()) {
      const std::string& key = name;  // a lambda may not capture a structured binding in clang 14
      auto section =
          std::find_if(std::begin(kTitleSections), std::end(kTitleSections), [&](const TitleSection& s) { return s.key == key; });
      if (section == std::end(kTitleSections)) r.fail(at + "/" + key, "unknown section of a title");
      if (section->parse) section->parse(r, value, at + "/" + key, *title);
    }
    title->raw = entry;
    catalog.byId_.emplace(title->titleId, title);
    catalog.titles_.push_back(std::move(title));
  }
  return catalog;
}

const TitleConfig* TitleCatalog::find(std::string_view titleId) const {
  if (!fromFile_) return empty_.get();
  auto it = byId_.find(titleId);
  return it == byId_.end() ? nullptr : it->second.get();
}

}  // namespace korvel::emulator
