#pragma once
// What reaches a World from outside its documents, kept in arrival order so that a later run
// can be fed the same. Every platform stand-in writes its happenings on a channel of its own
// ("backend.send", "backend.answer", "net.receive", …) through this one type, and reads them
// back from the same channel when replaying, so a new stand-in needs nothing new here.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvel::engine {

class World;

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

// A replay that has left its recording: the documents or the program no longer do what they
// did when it was made. The message names the frame and what differs.
class ReplayMismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A whole number read from a recording, which is a file from elsewhere: `j[key]` must be an
// integer from `lo` to `hi`, else std::runtime_error names the key and the range.
long long recordedInt(const nlohmann::json& j, std::string_view key, long long lo, long long hi);

// Hex SHA-256, for what a recording must recognise but not hold (request bodies, documents).
std::string sha256Hex(std::string_view bytes);
std::string toBase64(std::string_view bytes);
// Throws std::runtime_error on a character outside the alphabet.
std::string fromBase64(std::string_view text);

// A World's side of its run's recording: present (World::state<Recorder>) only in a run that
// records or replays. Stand-ins ask Recorder::of(world) and either write what reached them or,
// when replaying, take it from here instead of from their platform.
class Recorder {
 public:
  enum class Mode { Record, Replay };

  explicit Recorder(World& world);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Null unless the World's run records or replays.
  static Recorder* of(const World& world);
  // The Recorder of the World being stepped on this thread: for parts that do not hold their
  // World (device-service deliveries, scripted input).
  static Recorder* current();

  void start(Mode mode, std::shared_ptr<Recording> recording);
  bool recording() const { return tape_ && mode_ == Mode::Record; }
  bool replaying() const { return tape_ && mode_ == Mode::Replay; }
  const std::shared_ptr<Recording>& tape() const { return tape_; }
  long long frame() const;

  // For what the documents already decide, kept as a check that a replay follows the same
  // course: written when recording; when replaying, it must be the channel's next entry, on
  // this frame, or the replay stops. `what` names it in the message.
  void check(std::string_view channel, const nlohmann::json& data, std::string_view what);

  // For what the machine itself gives (its clock): `live` is written and returned when
  // recording; when replaying, the channel's next entry, which must be on this frame, stands
  // in for it.
  nlohmann::json outside(std::string_view channel, nlohmann::json live, std::string_view what);

  // Runs `f` and returns the lines the World's log got meanwhile, written as ever: a platform's
  // own lines (a transport's complaint), which its replay writes again with writeLines where
  // the run wrote them. An empty list when there were none.
  nlohmann::json linesDuring(const std::function<void()>& f);
  void writeLines(const nlohmann::json& lines);

  // Stops the replay: remembers the first mismatch (a callback that catches the exception must
  // not let the run carry on) and throws it.
  [[noreturn]] void mismatch(const std::string& message);
  // The first mismatch, or empty.
  const std::string& failure() const { return failure_; }

 private:
  World& world_;
  Mode mode_ = Mode::Record;
  std::shared_ptr<Recording> tape_;
  std::string failure_;
};

}  // namespace korvel::engine
