#pragma once
// The live inspector of `fsmrun run --inspect PORT`: an HTTP server on 127.0.0.1 that serves one
// self-contained page and what it shows — every device of the run, its state machines as laid-out
// graphs with the active state and the last transition, the variables (records expanded to their
// fields), the log, the back-end calls with their answers and the network traffic — and takes
// pause, resume, step, "run to frame N", a pace (game speed, slower, faster, as fast as possible)
// and breakpoints. Control requests carry the run's token, which only the page's address holds.
//
// Threads: the frame loop owns the devices; it alone reads them (publishing a state text) and it
// alone applies the page's commands, between frames. The server's threads only read the
// published texts and queue commands. With no page connected and no command waiting, a frame
// costs the loop a few relaxed atomic loads; log lines, back-end calls and network messages
// are kept (the latest few thousand) so that a page that connects later sees them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}
namespace korvel::engine {
class World;
struct LogEntry;
struct Value;
struct EnumInfo;
}  // namespace korvel::engine
namespace korvel::fsm {
class Fsm;
}

namespace korvel::runner {

// The page, compiled in from inspector/index.html.
std::string_view inspectorPage();

// True for a field or variable that holds a credential: one whose name's last word is Password,
// Ticket, Token or Secret (SessionTicket, EntityToken, pushToken, but not TokenExpiration, a
// date), or one of the identities a device logs in with (AndroidDeviceId, CustomId, …).
bool holdsSecret(std::string_view name);
// Text and numbers under such keys become "<hidden>", at any depth, so back-end requests and
// answers can be shown without the session or the login. Variables are hidden the same way.
nlohmann::json redactSecrets(nlohmann::json value);

// A variable's value for the page: as the dump writes it, except that objects that carry a
// record (or a game object) expand to {"class", "name", "fields"}, secrets hidden.
nlohmann::json readableValue(const engine::Value& value, const engine::EnumInfo* enumInfo);

// An edit of a live run from the page: {"object": PATH, "fsm": NAME, "set": VARIABLE, "value": V}
// or {"object": PATH, "fsm": NAME, "event": EVENT}. It is an input of the run: the inspector
// applies it before a frame and writes it on the device's recording (channel kEditChannel), and
// the replay applies it from there before the same frame. Throws std::invalid_argument naming
// what does not fit (no such machine or variable, a value of another kind).
inline constexpr std::string_view kEditChannel = "inspector.edit";
void applyEdit(engine::World& world, const nlohmann::json& edit);

// Where a run pauses by itself, as `--break` and the page give it:
//   state:NAME or state:MACHINE/NAME   on entering that state
//   event:NAME or event:MACHINE/NAME   on that event reaching a machine
//   var:NAME                           on the variable changing
//   var:NAME<10 (<, <=, >, >=, ==, !=)  on the variable coming to meet the condition
//   call-error                         on a back-end call returning an error
//   log:warning or log:error           on a log line at that level or worse
//   net:NAME                           on a network message of that kind (Rpc, Joined, …)
// Throws std::invalid_argument with the reason for a malformed one.
struct Breakpoint {
  enum class Kind { State, Event, Variable, CallError, Log, Net } kind;
  std::string text;               // as given
  std::string machine, name;      // machine empty: any
  std::string op;                 // variables: empty (any change) or the comparison
  double operand = 0;
  int level = 0;                  // log: 1 warning, 2 error
  static Breakpoint parse(std::string_view text);
};

// One network message in words: its name and a short detail. `outgoing` selects the client's
// operation codes, otherwise the hub's event codes. Never throws on bad bytes.
struct TrafficSummary {
  std::string name;
  std::string detail;
  int sender = 0;  // the stamped sender of a forwarded message, 0 when none
};
TrafficSummary summarizeMessage(bool outgoing, const std::uint8_t* data, std::size_t size);

class Inspector {
 public:
  struct Options {
    int port = 0;  // 0: the system picks one
    bool startPaused = false;
    std::size_t keepEntries = 5000;  // log lines, back-end calls and messages kept for the page
    double fps = 60;                 // the run's frame rate, for the pace
    double speed = 0;                // times game speed; 0: as fast as the machine goes
    std::vector<std::string> breakpoints;  // Breakpoint texts; a bad one throws from the constructor
    std::string token;               // for control requests; empty: a random one per run
    // A replay of a recording: the page gets a timeline, and seeking back throws SeekBack out
    // of the frame loop so that the replay starts again (replay() in record.hpp).
    bool timeline = false;
    long long frames = -1;  // the recorded run's length, when known
  };
  // Thrown from the frame loop's hooks (beforeFrame, finish) when the page asks for a frame
  // already passed: the caller replays from the start to `frame` (beginSession).
  struct SeekBack {
    long long frame;
  };
  // Paces the page can choose besides as fast as possible.
  static constexpr double kMinSpeed = 0.25, kMaxSpeed = 8;
  // Bounds for what a client can make the server hold.
  static constexpr std::size_t kMaxRequestBytes = 64 * 1024;
  static constexpr int kMaxStreams = 8;

  explicit Inspector(Options options);
  ~Inspector();
  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  // Before start(), once per device, right after its platforms are attached: observes its
  // back-end calls and network traffic.
  void addDevice(engine::World& world, std::string file);
  // Lays out the machines and starts listening; throws std::runtime_error when it cannot. On a
  // later session, lays out the new devices' machines on the same server.
  void start();
  // Before a replay starts again to reach `frame`: forgets the devices (which are gone), the
  // entries, and runs the new session as fast as it goes to `frame`, where it pauses.
  void beginSession(long long frame);
  int port() const { return port_; }
  long long furthestFrame() const { return furthest_; }
  const std::string& token() const { return options_.token; }
  // The page's address, with the token.
  std::string url() const;

  // The device's log sink passes every entry here.
  void onLog(std::size_t device, const engine::LogEntry& entry);

  // The frame loop: before frame `frame` (frames done so far) and after it. beforeFrame waits
  // while the run is paused.
  void beforeFrame(long long frame);
  void afterFrame(long long framesDone);
  // The run is over: the page hears it. Unless `keepServing`, the server stops; otherwise it
  // goes on serving the last picture until the page closes it or the process gets SIGINT or
  // SIGTERM, and only then returns.
  void finish(bool keepServing = false);

  // What the page reads; also for tests.
  std::string modelJson() const;
  std::string stateJson() const;
  // Entries with a sequence number of at least `since`, as a JSON array; `next` gets the number
  // to ask for next time.
  std::string entriesJson(std::uint64_t since, std::uint64_t* next = nullptr) const;
  // A command as the page sends it: {"command": "pause|resume|step|runTo|speed|break|unbreak|close|
  // seek|set|send", "frame": N, "speed": X, "breakpoint": TEXT, "device": D, "machine": M (the
  // model's indexes), "variable": NAME, "value": V, "event": NAME}. Returns an error text for a bad one, nothing
  // when it was queued.
  std::optional<std::string> command(const nlohmann::json& request);
  bool paused() const { return paused_.load(); }

 private:
  struct Device;
  struct Command {
    enum Kind { Pause, Resume, Step, RunTo, Speed, Break, Unbreak, Close, Seek, Edit } kind;
    long long frame = -1;
    std::size_t device = 0, machine = 0;
    nlohmann::json edit;  // the edit without its machine, which the loop names
    double speed = 0;
    std::string breakpoint;
  };
  struct Watch;  // a breakpoint and what it last saw

  void addEntry(nlohmann::json entry);
  void addMachine(std::size_t device, fsm::Fsm& machine);
  // Machines that started since the last look (copies of templates, networked creations) join
  // the model, which gets a new version.
  void discoverMachines();
  void publish();
  nlohmann::json buildState() const;
  void applyCommands();
  // After a frame: the first breakpoint met, as the page shows it, or null.
  nlohmann::json checkBreakpoints();
  void noteHappening(Breakpoint::Kind kind, std::size_t device, const std::string& name, int level, std::string detail);
  void pace(long long frame);
  void serve();
  void stop();

  Options options_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool started_ = false;

  // The frame loop's own control state.
  long long frame_ = 0;
  long long runTo_ = -1;
  int steps_ = 0;
  bool ended_ = false;
  std::chrono::steady_clock::time_point lastPublish_{};
  nlohmann::json model_;  // the devices and their machines, laid out
  std::uint64_t modelVersion_ = 0;
  double speed_ = 0;
  std::chrono::steady_clock::time_point paceStart_{};
  long long paceFrame_ = -1;  // -1: the pace starts again on the next frame
  std::vector<std::unique_ptr<Watch>> watches_;
  nlohmann::json happened_ = nlohmann::json::array();  // this frame's calls, lines, messages met
  nlohmann::json stoppedAt_;  // why the run paused itself, for the page
  std::string editError_;     // the last edit that did not fit, for the page

  // Shared with the server's threads.
  mutable std::mutex mutex_;
  std::condition_variable changed_;   // a new state or entry, or the end
  std::condition_variable commands_;  // a command for the frame loop
  std::string modelText_;
  std::string state_;
  std::uint64_t stateVersion_ = 0;
  std::deque<std::pair<std::uint64_t, std::string>> entries_;
  std::uint64_t nextSeq_ = 1;
  std::vector<Command> pending_;
  bool stopping_ = false;
  bool closeAsked_ = false;
  bool seeking_ = false;      // running to a seek's frame: no pace, no breakpoints
  long long furthest_ = 0;    // the furthest frame any session reached
  std::uint64_t epoch_ = 0;   // sessions so far: the page drops its rows when it changes
  bool runOver_ = false;
  std::atomic<bool> attention_{false};  // a command is pending, or a page just connected
  std::atomic<int> watchers_{0};        // pages connected to the stream
  std::atomic<bool> paused_{false};
};

}  // namespace korvel::runner
