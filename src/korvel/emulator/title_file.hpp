#pragma once
// The title file: one JSON document with the configuration of every title the service serves
// (title data, publisher data, news; later catalogs, stores, currencies ...). docs/title-file.md
// describes it. Records inside it are written in their own wire form.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/backend/records_account.hpp"

namespace korvel::emulator {

// "title.json: /titles/0/titleData/motd: expected a string".
class TitleFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A map that keeps the order its entries were written in; answers enumerate it in that order.
using OrderedStrings = std::vector<std::pair<std::string, std::string>>;

struct TitleConfig {
  std::string titleId;
  OrderedStrings titleData;
  OrderedStrings publisherData;
  std::vector<std::shared_ptr<backend::TitleNewsItem>> news;  // newest first
  // What a game client may do by itself ("clientAccess"). Off unless the title turns them on:
  // a client that may do either can give itself any balance or top every leaderboard, so
  // grants and scores are left to trusted servers.
  bool clientAddsCurrency = false;     // AddUserVirtualCurrency
  bool clientPostsStatistics = false;  // UpdatePlayerStatistics, UpdateCharacterStatistics
  // How much one owner may keep ("dataLimits"): keys and bytes (keys and values) of each
  // key/value store, and shared groups a player may create. Bounded by default, as a free
  // account must not fill the disk, and so are the answers that read a store back.
  struct DataLimits {
    std::int64_t keysPerStore = 1000;
    std::int64_t bytesPerStore = 1 << 20;
    std::int64_t groupsPerPlayer = 100;
  } dataLimits;
  // The whole entry as written, for sections that later operations read for themselves.
  nlohmann::ordered_json raw = nlohmann::ordered_json::object();
};

// Decodes one record written in its wire form inside the title file; errors name the file and
// the record's JSON path. For the sections that later operations read from TitleConfig::raw.
template <class T>
T titleRecord(const nlohmann::ordered_json& value, const std::string& file, const std::string& path);
std::string titleRecordError(const std::string& file, const std::string& path, const std::string& innerPath,
                             const std::string& reason);

class TitleCatalog {
 public:
  // No title file: every title identifier is served, each with an empty configuration.
  TitleCatalog();
  // Throws TitleFileError naming the file, the JSON path and the problem.
  static TitleCatalog load(const std::filesystem::path& file);
  // Same, from text; `name` stands for the file in messages.
  static TitleCatalog parse(std::string_view text, const std::string& name);

  // The configuration of `titleId`, or null when a title file is loaded and does not name it.
  const TitleConfig* find(std::string_view titleId) const;
  bool fromFile() const { return fromFile_; }
  const std::vector<std::shared_ptr<const TitleConfig>>& titles() const { return titles_; }

 private:
  bool fromFile_ = false;
  std::vector<std::shared_ptr<const TitleConfig>> titles_;
  std::map<std::string, std::shared_ptr<const TitleConfig>, std::less<>> byId_;
  std::shared_ptr<const TitleConfig> empty_;
};

template <class T>
T titleRecord(const nlohmann::ordered_json& value, const std::string& file, const std::string& path) {
  auto decoded = backend::decode<T>(value.dump());
  if (!decoded) throw TitleFileError(titleRecordError(file, path, decoded.error().path, decoded.error().reason));
  return std::move(decoded).value();
}

}  // namespace korvel::emulator
