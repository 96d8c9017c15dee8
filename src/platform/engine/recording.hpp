#pragma once
// What reaches a World from outside its documents, kept in arrival order so that a later run
// can be fed the same. Every platform stand-in writes its happenings on a channel of its own
// ("backend.send", "backend.answer", …) through this one type, and reads them back from the
// same channel when replaying, so a new stand-in needs nothing new here.

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvel::engine {

class Recording {
 public:
  struct Entry {
    long long frame;  // the World's frame count when it happened
    nlohmann::json data;
  };

  void add(std::string_view channel, long long frame, nlohmann::json data);
  // The oldest entry of the channel not yet taken, or null.
  const Entry* peek(std::string_view channel) const;
  // Removes the oldest entry; false when the channel is empty.
  bool pop(std::string_view channel);
  std::size_t size(std::string_view channel) const;

  // {"version":1,"channels":{"<name>":[{"frame":n,"data":…}…]}}
  nlohmann::json toJson() const;
  // Throws std::runtime_error naming what is wrong.
  static Recording fromJson(const nlohmann::json& j);

 private:
  std::map<std::string, std::deque<Entry>, std::less<>> channels_;
};

}  // namespace korvel::engine
