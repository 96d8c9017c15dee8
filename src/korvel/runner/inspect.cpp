#include "korvel/runner/inspect.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <functional>
#include <map>
#include <random>
#include <cctype>
#include <iostream>
#include <stdexcept>
#include <unordered_set>

#include "korvel/runner/graph.hpp"
#include "korvel/backend/client.hpp"
#include "korvel/engine/log.hpp"
#include "korvel/engine/recording.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/net/client.hpp"
#include "korvel/net/codec.hpp"
#include "korvel/net/protocol.hpp"

namespace korvel::runner {

using nlohmann::json;
namespace proto = net::proto;

namespace {

constexpr std::size_t kMaxAnswer = 16 * 1024;  // longer answers are cut for the page
// Shortest gap between the routine publishes of afterFrame, so about 20 a second; a stop, a
// finished step or a command publishes without waiting for it.
constexpr auto kPublishEvery = std::chrono::milliseconds(50);

std::string lower(std::string_view text) {
  std::string k(text);
  // The lambda takes an unsigned char because tolower is undefined for the negative values a plain
  // char can have.
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
  return k;
}

// The last word of a name in any of the casings documents and the wire use: "Ticket" of
// SessionTicket and sessionTicket, "ticket" of session_ticket and ticket.
std::string_view lastWord(std::string_view name) {
  std::size_t at = name.size();
  while (at > 0) {
    const char c = name[at - 1];
    // Stops before stepping over the separator, so the word starts after it; a name that ends in a
    // separator gives an empty word.
    if (c == '_' || c == '-' || c == '.') break;
    --at;
    // A capital starts the word when the character before it is not a capital, so a run of
    // capitals stays whole: userID gives "ID", not "D".
    if (std::isupper(static_cast<unsigned char>(c)) && at > 0 && !std::isupper(static_cast<unsigned char>(name[at - 1])))
      break;
  }
  return name.substr(at);
}

// Parses a body for display: JSON when it is JSON, otherwise the text itself (cut).
json readable(std::string_view text) {
  // The last argument turns a syntax error into a discarded value instead of an exception, which
  // is how plain text is told from JSON.
  json j = json::parse(text, nullptr, false);
  if (!j.is_discarded()) return redactSecrets(std::move(j));
  if (text.size() > kMaxAnswer) return std::string(text.substr(0, kMaxAnswer)) + "…";
  return std::string(text);
}

// Empty for a code without a case, so that summarizeMessage can show the number instead.
std::string_view opName(std::uint8_t code) {
  using proto::Op;
  switch (static_cast<Op>(code)) {
    case Op::Connect: return "Connect";
    case Op::Disconnect: return "Disconnect";
    case Op::JoinLobby: return "JoinLobby";
    case Op::LeaveLobby: return "LeaveLobby";
    case Op::CreateRoom: return "CreateRoom";
    case Op::JoinRoom: return "JoinRoom";
    case Op::JoinRandomRoom: return "JoinRandomRoom";
    case Op::LeaveRoom: return "LeaveRoom";
    case Op::FindFriends: return "FindFriends";
    case Op::Rpc: return "Rpc";
    case Op::Serialize: return "Serialize";
    case Op::Instantiate: return "Instantiate";
    case Op::Destroy: return "Destroy";
    case Op::RequestOwnership: return "RequestOwnership";
    case Op::TransferOwnership: return "TransferOwnership";
    case Op::SetRoomProperties: return "SetRoomProperties";
    case Op::SetPlayerProperties: return "SetPlayerProperties";
  }
  return {};
}

// The counterpart for messages that came in. The code byte does not say which way a message went,
// so the caller picks the table by direction.
std::string_view evName(std::uint8_t code) {
  using proto::Ev;
  switch (static_cast<Ev>(code)) {
    case Ev::Connected: return "Connected";
    case Ev::ConnectFailed: return "ConnectFailed";
    case Ev::CustomAuthFailed: return "CustomAuthFailed";
    case Ev::Disconnected: return "Disconnected";
    case Ev::JoinedLobby: return "JoinedLobby";
    case Ev::LeftLobby: return "LeftLobby";
    case Ev::RoomList: return "RoomList";
    case Ev::RoomListUpdate: return "RoomListUpdate";
    case Ev::Joined: return "Joined";
    case Ev::CreateFailed: return "CreateFailed";
    case Ev::JoinFailed: return "JoinFailed";
    case Ev::RandomJoinFailed: return "RandomJoinFailed";
    case Ev::LeftRoom: return "LeftRoom";
    case Ev::PlayerEntered: return "PlayerEntered";
    case Ev::PlayerLeft: return "PlayerLeft";
    case Ev::MasterSwitched: return "MasterSwitched";
    case Ev::Rpc: return "Rpc";
    case Ev::Serialize: return "Serialize";
    case Ev::Instantiate: return "Instantiate";
    case Ev::Destroy: return "Destroy";
    case Ev::OwnershipRequest: return "OwnershipRequest";
    case Ev::OwnershipChanged: return "OwnershipChanged";
    case Ev::RoomPropertiesChanged: return "RoomPropertiesChanged";
    case Ev::PlayerPropertiesChanged: return "PlayerPropertiesChanged";
    case Ev::FriendList: return "FriendList";
  }
  return {};
}

std::string targetName(std::uint8_t t) {
  // Tested before the range check, so this value gets its own name whatever its number is; other
  // values past the last enumerator are printed as numbers and not cast.
  if (t == proto::kToPlayer) return "player";
  if (t > static_cast<std::uint8_t>(net::NetworkTarget::AllBufferedViaServer)) return "target " + std::to_string(t);
  return std::string(net::networkTargetName(static_cast<net::NetworkTarget>(t)));
}

// Expects the reader to stand just after the method name. A result such as Hit(3, 4) shows decoded
// arguments and Hit() a call without any; the bare name Hit means that the arguments could not be
// read.
std::string callText(std::string_view method, net::Reader& r) {
  std::string out(method);
  std::vector<engine::Value> args;
  if (!net::readValues(r, args)) return out;
  out += '(';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    out += engine::toJson(args[i]).dump();
  }
  return out + ')';
}

}  // namespace

// Judges by the name alone, in two steps. The last word catches compounds: SessionTicket ends in
// "ticket" and is hidden, while ticketCount ends in "count" and is not.
bool holdsSecret(std::string_view name) {
  const std::string word = lower(lastWord(name));
  if (word == "password" || word == "ticket" || word == "token" || word == "secret") return true;
  // What a device logs in with is as good as a password for its account.
  static const std::unordered_set<std::string> identities = {
      "androiddeviceid", "deviceid", "iosdeviceid", "customid", "servercustomid", "nintendoswitchdeviceid",
      "serverauthcode", "secretkey"};
  // These names are compared whole. Their last word is often just "id", as in DeviceId, and hiding
  // by that word would hide harmless ids too.
  return identities.count(lower(name)) > 0;
}

// Walks objects and arrays to any depth and hands the same value back, moving each child out and
// in again rather than copying it.
json redactSecrets(json value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      // Strings and numbers under a secret name are replaced. An object or array there is walked
      // like any other, and a null stays visible, so the page can still tell that nothing is set.
      if (holdsSecret(it.key()) && (it->is_string() || it->is_number())) *it = "<hidden>";
      else *it = redactSecrets(std::move(*it));
    }
  } else if (value.is_array()) {
    for (auto& e : value) e = redactSecrets(std::move(e));
  }
  return value;
}

// Shows a live object by class, name and fields. A null or destroyed reference fails the first
// test and falls through to the plain conversion at the end.
json readableValue(const engine::Value& value, const engine::EnumInfo* enumInfo) {
  if (const auto* o = value.as<engine::ObjectRef>(); o && *o && (*o)->alive()) {
    json out{{"class", (*o)->className()}, {"name", (*o)->objectName()}};
    const std::string text = (*o)->fieldsJson();
    // The fields are an extra: when the text is empty or does not parse, the object is still shown
    // by class and name.
    if (!text.empty()) {
      json fields = json::parse(text, nullptr, false);
      if (!fields.is_discarded()) out["fields"] = redactSecrets(std::move(fields));
    }
    return out;
  }
  // One object among the items is enough to convert the array item by item, so that each object
  // gets its own class and name; other arrays are converted in one go.
  if (const auto* a = value.as<engine::ArrayValue>();
      a && std::any_of(a->items.begin(), a->items.end(), [](auto& v) { return v.template as<engine::ObjectRef>(); })) {
    json items = json::array();
    for (auto& item : a->items) items.push_back(readableValue(item, enumInfo));
    return items;
  }
  return engine::toJson(value, enumInfo);
}

// Applies one edit, either {"event"} or {"set", "value"}, to the machine named by "object" and
// "fsm". Each refusal is an invalid_argument whose text applyCommands shows on the page.
void applyEdit(engine::World& world, const json& edit) {
  const auto object = edit.value("object", std::string()), name = edit.value("fsm", std::string());
  fsm::Fsm* target = nullptr;
  // Looks the machine up by path and name, not by index, since that is what a recorded edit
  // carries. If two live machines share both, the first one in the live list is taken.
  for (auto* f : fsm::FsmSystem::of(world).live())
    if (f && f->name == name && f->gameObject().path() == object) {
      target = f;
      break;
    }
  if (!target) throw std::invalid_argument("no machine " + name + " on " + object);
  // An event is looked at first: an edit that held both an event and a variable would send the
  // event and leave the variable alone.
  if (edit.contains("event")) {
    target->sendEvent(std::string_view(edit.value("event", std::string())));
    return;
  }
  const auto variable = edit.value("set", std::string());
  auto* v = target->findVariable(variable);
  if (!v) throw std::invalid_argument(name + " has no variable " + variable);
  // A missing value becomes null, which none of the branches below accepts, so it ends in their
  // error.
  const json& j = edit.contains("value") ? edit["value"] : json();
  engine::Value value;
  // Integers are tried before numbers in general, because is_number is true for both. So 3 becomes
  // an int, while 1.5 and 3000000000, which does not fit an int, become floats.
  if (j.is_string()) value = j.get<std::string>();
  else if (j.is_boolean()) value = j.get<bool>();
  else if (j.is_number_integer() && j.get<long long>() >= INT_MIN && j.get<long long>() <= INT_MAX) value = static_cast<int>(j.get<long long>());
  else if (j.is_number() && std::isfinite(j.get<double>())) value = static_cast<float>(j.get<double>());
  else throw std::invalid_argument("a variable is set to text, a number or true/false");
  // The variable has the last word on the type: set returns false when it cannot take the value,
  // and the message names the type it has.
  if (!v->set(value))
    throw std::invalid_argument(variable + " is " + std::string(engine::varTypeName(v->type)) + ": " + j.dump() + " does not convert");
}

// Splits the text at the first colon into a kind and the rest. For "state:Door/Open" that gives
// the kind "state", the machine "Door" and the name "Open"; without a slash the machine stays
// empty and any machine matches.
Breakpoint Breakpoint::parse(std::string_view text) {
  Breakpoint b{};
  // Kept as typed: break and unbreak compare this text, and errors, hits and the page's list show
  // it.
  b.text = std::string(text);
  const auto colon = text.find(':');
  // Without a colon, find gives npos and the whole text is the kind, as with call-error.
  const std::string kind(text.substr(0, colon));
  const std::string rest(colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1));
  auto machineAndName = [&](std::string_view what) {
    if (rest.empty()) throw std::invalid_argument("'" + b.text + "': " + std::string(what) + " needs a name, e.g. " + kind + ":Name");
    // The last slash separates, so a machine's name may itself hold slashes: A/B/Open is the state
    // Open of the machine A/B.
    const auto slash = rest.rfind('/');
    if (slash != std::string::npos) b.machine = rest.substr(0, slash);
    b.name = slash == std::string::npos ? rest : rest.substr(slash + 1);
    // Catches a text that ends in its slash, such as state:Door/, which passes the check for an
    // empty rest.
    if (b.name.empty()) throw std::invalid_argument("'" + b.text + "': " + std::string(what) + " needs a name");
  };
  if (kind == "state") {
    b.kind = Kind::State;
    machineAndName("a state breakpoint");
  } else if (kind == "event") {
    b.kind = Kind::Event;
    machineAndName("an event breakpoint");
  } else if (kind == "var") {
    b.kind = Kind::Variable;
    // For hp<10 the operator starts at 2 and the number at 3, giving the name "hp", the operator
    // "<" and the operand 10. Without an operator the breakpoint stands for any change of the
    // variable.
    const auto at = rest.find_first_of("<>=!");
    b.name = rest.substr(0, at);
    if (b.name.empty()) throw std::invalid_argument("'" + b.text + "': a variable breakpoint needs a name, e.g. var:hp<10");
    if (at != std::string::npos) {
      const auto end = rest.find_first_not_of("<>=!", at);
      // Takes the whole run of operator characters, so a misspelt one such as => is refused as a
      // unit instead of being read as = and a bad number.
      b.op = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (b.op != "<" && b.op != "<=" && b.op != ">" && b.op != ">=" && b.op != "==" && b.op != "!=")
        throw std::invalid_argument("'" + b.text + "': the comparison is one of < <= > >= == !=");
      const std::string number = end == std::string::npos ? "" : rest.substr(end);
      char* stop = nullptr;
      // strtod stops at the first character it cannot use, so text left over, as in 10abc, is
      // refused; it also accepts "inf" and "nan", which the isfinite test turns away.
      b.operand = std::strtod(number.c_str(), &stop);
      if (number.empty() || *stop || !std::isfinite(b.operand))
        throw std::invalid_argument("'" + b.text + "': a variable is compared with a number");
    }
  } else if (kind == "call-error" && colon == std::string_view::npos) {
    b.kind = Kind::CallError;
  } else if (kind == "log") {
    b.kind = Kind::Log;
    // Levels are ordered, warning 1 and error 2, so that noteHappening can compare them; 0 marks a
    // word that is neither.
    b.level = rest == "warning" ? 1 : rest == "error" ? 2 : 0;
    if (!b.level) throw std::invalid_argument("'" + b.text + "': log:warning or log:error");
  } else if (kind == "net") {
    b.kind = Kind::Net;
    // The kind is not checked against the known names. It is compared with the name from
    // summarizeMessage, so a message without a name can be caught as well, as in net:code 200.
    b.name = rest;
    if (b.name.empty()) throw std::invalid_argument("'" + b.text + "': a network breakpoint needs a message kind, e.g. net:Rpc");
  } else {
    throw std::invalid_argument("'" + b.text +
                                "' is not a breakpoint (state:NAME, event:NAME, var:NAME, var:NAME<10, call-error, "
                                "log:warning, log:error, net:KIND)");
  }
  return b;
}

// Reads the code byte, then just the leading fields worth showing, in the order they have on the
// wire. Each chain of reads stops at the first that fails, so a short message keeps its name and
// has an empty detail.
TrafficSummary summarizeMessage(bool outgoing, const std::uint8_t* data, std::size_t size) {
  TrafficSummary s;
  net::Reader r(net::ByteView(data, size));
  std::uint8_t code = 0;
  if (!r.u8(code)) {
    s.name = "(empty)";
    return s;
  }
  const std::string_view name = outgoing ? opName(code) : evName(code);
  s.name = name.empty() ? "code " + std::to_string(code) : std::string(name);
  std::string a, b;
  std::string_view method;
  std::uint8_t u = 0;
  std::int32_t x = 0, y = 0, view = 0;
  if (outgoing) {
    switch (static_cast<proto::Op>(code)) {
      case proto::Op::Connect:
        // The game comes first on the wire although the text names the user first; swapping the
        // reads would swap the two.
        if (r.str(a) && r.str(b)) s.detail = "user " + b + ", game " + a;
        break;
      case proto::Op::CreateRoom:
        if (r.str(a)) s.detail = a.empty() ? "any room" : "room " + a;
        break;
      case proto::Op::JoinRoom:
        if (r.str(a)) s.detail = "room " + a;
        break;
      case proto::Op::Rpc:
        // The player number is read whatever the target is, because the view and the method come
        // after it; it is shown only when the call goes to one player.
        if (r.u8(u) && r.i32(x) && r.i32(view) && r.str(method)) {
          s.detail = callText(method, r) + " to " + targetName(u);
          if (u == proto::kToPlayer) s.detail += " #" + std::to_string(x);
          s.detail += ", view " + std::to_string(view);
        }
        break;
      case proto::Op::Serialize:
        if (r.u8(u) && r.i32(view)) s.detail = "view " + std::to_string(view) + (u ? ", reliable" : "");
        break;
      case proto::Op::Destroy:
      case proto::Op::RequestOwnership:
        if (r.i32(view)) s.detail = "view " + std::to_string(view);
        break;
      case proto::Op::TransferOwnership:
        if (r.i32(view) && r.i32(x)) s.detail = "view " + std::to_string(view) + " to #" + std::to_string(x);
        break;
      default:
        break;
    }
  } else {
    switch (static_cast<proto::Ev>(code)) {
      case proto::Ev::Rpc:
        // The second number is read just to get past it to the view and the method.
        if (r.i32(x) && r.i32(y) && r.i32(view) && r.str(method)) {
          s.sender = x;
          s.detail = callText(method, r) + ", view " + std::to_string(view);
        }
        break;
      case proto::Ev::Serialize:
        if (r.i32(x) && r.i32(y) && r.i32(view)) {
          s.sender = x;
          s.detail = "view " + std::to_string(view);
        }
        break;
      case proto::Ev::Instantiate:
        // No detail here, but the sender lets addDevice work out which device of this run it came
        // from.
        if (r.i32(x)) s.sender = x;
        break;
      case proto::Ev::PlayerLeft:
      case proto::Ev::MasterSwitched:
        // This number goes into the detail and not into the sender, so the entry gets no
        // originating device.
        if (r.i32(x)) s.detail = "#" + std::to_string(x);
        break;
      case proto::Ev::CreateFailed:
      case proto::Ev::JoinFailed:
      case proto::Ev::RandomJoinFailed:
        if (r.i32(x) && r.str(a)) s.detail = std::to_string(x) + " " + a;
        break;
      case proto::Ev::OwnershipChanged:
        if (r.i32(view) && r.i32(x)) s.detail = "view " + std::to_string(view) + " to #" + std::to_string(x);
        break;
      default:
        break;
    }
  }
  return s;
}

// A breakpoint together with the memory that tells a change from a value that was there before.
// State, event, log, call and network breakpoints leave the map empty.
struct Inspector::Watch {
  Breakpoint b;
  // Variables: per machine, the value last seen and whether the condition held then.
  std::map<const fsm::Fsm*, std::pair<json, bool>> seen;
};

// Passes state entries on to the observer that was there (coverage) and to the breakpoints.
class InspectorObserver final : public fsm::FsmObserver {
 public:
  // Does not own the next observer, which must stay valid for as long as this one is installed.
  InspectorObserver(std::function<void(const fsm::Fsm&, const fsm::State&, fsm::EventId)> f, fsm::FsmObserver* next)
      : f_(std::move(f)), next_(next) {}
  void entered(const fsm::Fsm& fsm, const fsm::State& state, const fsm::State* from, fsm::EventId event,
               bool global) override {
    // The earlier observer hears the entry first and with all its arguments; it may be null when
    // none was installed.
    if (next_) next_->entered(fsm, state, from, event, global);
    f_(fsm, state, event);
  }

 private:
  std::function<void(const fsm::Fsm&, const fsm::State&, fsm::EventId)> f_;
  fsm::FsmObserver* next_;
};

// What the inspector keeps for one world. The world itself is borrowed and has to outlive the
// session's frames.
struct Inspector::Device {
  engine::World* world = nullptr;
  std::string name, file;
  // The machine system holds this as a bare pointer, so it has to live as long as that world still
  // enters states.
  std::unique_ptr<InspectorObserver> observer;
  struct Machine {
    // May be followed only while ref has not expired.
    fsm::Fsm* f;
    std::weak_ptr<engine::Object> ref;  // expired once the machine is gone
  };
  // The index here is the number the page uses for a machine, in the model, in the state and in
  // edits. Entries of machines that are gone therefore stay in place; removing one would shift all
  // those after it.
  std::vector<Machine> machines;  // the model's order: the scene's, then as they appeared
};

namespace {

// Makes 64 hex digits: 8 draws, 4 bytes taken from each, 2 digits a byte with the low half first.
std::string randomToken() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    const unsigned v = device();
    for (int k = 0; k < 4; ++k) {
      token += kHex[(v >> (k * 8)) & 15];
      token += kHex[(v >> (k * 8 + 4)) & 15];
    }
  }
  return token;
}

// Compares in time that does not depend on where the texts differ.
bool sameToken(std::string_view a, std::string_view b) {
  // An empty token matches nothing, not even another empty one.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char d = 0;
  // Gathers the differing bits of all positions instead of returning at the first difference,
  // which is what keeps the time even.
  for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

// Zero is a pace of its own, meaning no waiting at all. NaN fails each of these comparisons and is
// refused.
bool validSpeed(double v) { return v == 0 || (v >= Inspector::kMinSpeed && v <= Inspector::kMaxSpeed); }

// A signal handler may do very little, so it just sets this flag, and the wait in finish looks at
// it every 100 ms.
std::atomic<bool> signalled{false};
void onSignal(int) { signalled = true; }

}  // namespace

// Bad options throw here, before a port is opened or a thread started. That includes a breakpoint
// text that Breakpoint::parse refuses.
Inspector::Inspector(Options options) : options_(std::move(options)) {
  paused_ = options_.startPaused;
  if (!validSpeed(options_.speed)) throw std::invalid_argument("the pace is 0 (as fast as possible) or 0.25 to 8 times game speed");
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(options_.fps >= 1 && options_.fps <= 1000)) throw std::invalid_argument("the frame rate is from 1 to 1000");
  speed_ = options_.speed;
  for (auto& text : options_.breakpoints) watches_.push_back(std::make_unique<Watch>(Watch{Breakpoint::parse(text), {}}));
  if (options_.token.empty()) options_.token = randomToken();
}

// Resets what belongs to one session and leaves the server, the breakpoints and the pace alone.
// With frame 120 the session runs unpaused and unpaced until 120 frames are done and pauses there;
// with 0 it waits before its first frame.
void Inspector::beginSession(long long frame) {
  // Drops the observers too, so the earlier session's worlds must not run any more.
  devices_.clear();
  happened_ = json::array();
  // The values are kept by machine address. A new machine at an old address would otherwise be
  // compared with what its predecessor held.
  for (auto& w : watches_) w->seen.clear();
  {
    std::lock_guard lock(mutex_);
    // The entries go but nextSeq_ keeps counting, so the position that an open stream remembers
    // stays valid across sessions.
    entries_.clear();
    runOver_ = false;
  }
  // Goes into each entry and into the state, so the page can tell what belongs to which session.
  ++epoch_;
  ended_ = false;
  stoppedAt_ = nullptr;
  frame_ = 0;
  steps_ = 0;
  paceFrame_ = -1;
  seeking_ = frame > 0;
  runTo_ = frame > 0 ? frame : -1;
  paused_ = frame <= 0;
}

// Meaningful once start has bound the port, as the port may have been left to the system to
// choose.
std::string Inspector::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + options_.token; }

// Queues a hit for the breakpoints that are not tied to a machine. Nothing stops here: the frame
// runs to its end, and afterFrame then takes the queue up.
void Inspector::noteHappening(Breakpoint::Kind kind, std::size_t device, const std::string& name, int level,
                              std::string detail) {
  for (auto& w : watches_) {
    const auto& b = w->b;
    if (b.kind != kind) continue;
    // A call error needs no further match. Levels count upwards, so log:warning also stops at an
    // error (2 >= 1), while a network name must be equal.
    const bool hit = kind == Breakpoint::Kind::CallError || (kind == Breakpoint::Kind::Log && level >= b.level) ||
                     (kind == Breakpoint::Kind::Net && name == b.name);
    if (hit) happened_.push_back({{"breakpoint", b.text}, {"device", device}, {"detail", detail}});
  }
}

// Without finish() (a run that failed): the devices may be gone already, so only the server
// stops.
Inspector::~Inspector() { stop(); }

void Inspector::addDevice(engine::World& world, std::string file) {
  auto d = std::make_unique<Device>();
  d->world = &world;
  d->name = world.device.sceneName;
  d->file = std::move(file);
  // Taken before the device is appended, so it equals the place the device will have. The
  // callbacks below keep this number rather than a pointer.
  const std::size_t index = devices_.size();
  auto& machines = fsm::FsmSystem::of(world);
  d->observer = std::make_unique<InspectorObserver>(
      [this, index](const fsm::Fsm& f, const fsm::State& state, fsm::EventId event) {
        // One entry can hit several watches: a state breakpoint looks at the state reached, an
        // event breakpoint at the event that led there. An entry without an event cannot hit the
        // latter.
        for (auto& w : watches_) {
          const auto& b = w->b;
          if (b.kind == Breakpoint::Kind::State && b.name == state.name && (b.machine.empty() || b.machine == f.name))
            happened_.push_back({{"breakpoint", b.text}, {"device", index}, {"machine", f.name},
                                 {"object", f.gameObject().path()}, {"detail", "entered " + state.name}});
          else if (b.kind == Breakpoint::Kind::Event && event != fsm::kNoEvent && fsm::eventName(event) == b.name &&
                   (b.machine.empty() || b.machine == f.name))
            happened_.push_back({{"breakpoint", b.text}, {"device", index}, {"machine", f.name},
                                 {"object", f.gameObject().path()},
                                 {"detail", b.name + " took it to " + state.name}});
        }
      },
      machines.observer);
  // Installed after the previous observer was passed on as the next one, so both go on hearing
  // entries.
  machines.observer = d->observer.get();
  if (auto* client = world.service<backend::Client>()) {
    client->setObserver([this, index, &world](std::string_view op, std::string_view request, const backend::Reply& r) {
      // The operation and the error's name make up the detail; the request and the error's message
      // are left to the entry below.
      if (!r.ok() && !watches_.empty())
        noteHappening(Breakpoint::Kind::CallError, index, {}, 0, std::string(op) + " answered " + r.error().name);
      json e{{"kind", "call"},     {"frame", world.time.frameCount}, {"device", index},
             {"operation", op},    {"request", readable(request)},   {"ok", r.ok()},
             {"status", r.httpCode()}};
      if (r.ok()) {
        e["answer"] = r.data().size() > kMaxAnswer ? json(std::string(r.data().substr(0, kMaxAnswer)) + "…")
                                                   : readable(r.data());
      } else {
        e["error"] = r.error().name;
        e["errorMessage"] = r.error().message;
      }
      addEntry(std::move(e));
    });
  }
  if (auto* client = world.service<net::Client>()) {
    client->setTrafficObserver([this, index, &world](bool outgoing, net::ByteView m) {
      auto s = summarizeMessage(outgoing, m.data(), m.size());
      if (!watches_.empty())
        noteHappening(Breakpoint::Kind::Net, index, s.name, 0, std::string(outgoing ? "sent " : "received ") + s.name);
      json e{{"kind", "net"}, {"frame", world.time.frameCount}, {"device", index}, {"dir", outgoing ? "out" : "in"},
             {"name", s.name}, {"detail", s.detail}, {"bytes", m.size()}};
      // Holds only for a message whose summary found a sender, so the search below is skipped for
      // the others.
      if (s.sender > 0) {
        e["sender"] = s.sender;
        // Which device that actor is, when it is one of this run's.
        for (std::size_t i = 0; i < devices_.size(); ++i) {
          // Null for a device without a network service. The actor number is compared only while
          // that device is in a room, with a local player to compare.
          auto* c = devices_[i]->world->service<net::Client>();
          if (c && c->inRoom() && c->localPlayer() && c->localPlayer()->actorNumber == s.sender)
            e["from"] = i;
        }
      }
      addEntry(std::move(e));
    });
  }
  devices_.push_back(std::move(d));
}

// Appends the machine to the device and to the model in one go, which keeps both lists at the same
// length and the indices equal.
void Inspector::addMachine(std::size_t di, fsm::Fsm& f) {
  auto& d = *devices_[di];
  const std::size_t mi = d.machines.size();
  // The third machine of the first device gets d0m2_. The prefix differs for each machine and goes
  // both to the drawing and into the model, so several drawings can share a page.
  const std::string prefix = "d" + std::to_string(di) + "m" + std::to_string(mi) + "_";
  json states = json::array(), vars = json::array();
  // Stays -1 when the machine's start state is not among its states, or when it has none.
  int start = -1;
  for (std::size_t i = 0; i < f.states().size(); ++i) {
    states.push_back(f.states()[i]->name);
    if (f.states()[i].get() == f.startState) start = static_cast<int>(i);
  }
  for (auto& v : f.variables()) vars.push_back({{"name", v->name}, {"type", engine::varTypeName(v->type)}});
  std::string svg;
  // A machine that cannot be drawn is still listed, with its states and variables and an empty
  // drawing.
  try {
    svg = renderMachine(f, GraphFormat::Svg, prefix);
  } catch (const std::exception& e) {
    std::cerr << "fsmrun: inspector: " << e.what() << '\n';
  }
  d.machines.push_back({&f, f.weak_from_this()});
  model_["devices"][di]["fsms"].push_back({{"object", f.gameObject().path()}, {"name", f.name}, {"prefix", prefix},
                                           {"start", start}, {"states", std::move(states)},
                                           {"variables", std::move(vars)}, {"svg", std::move(svg)}});
}

// Adds machines that appeared since the last publish and renews the model's text when there were
// any. It looks at the live machines only, so one that is gone keeps its place in the model.
void Inspector::discoverMachines() {
  bool added = false;
  for (std::size_t di = 0; di < devices_.size(); ++di) {
    auto& d = *devices_[di];
    // Known by a weak reference, not by address: a new machine where a destroyed one was is new.
    std::unordered_set<const fsm::Fsm*> known;
    for (auto& m : d.machines)
      if (!m.ref.expired()) known.insert(m.f);
    for (auto* f : fsm::FsmSystem::of(*d.world).live())
      if (f && !known.count(f)) {
        addMachine(di, *f);
        added = true;
      }
  }
  // An empty text means that start asked for a new model; otherwise the version stays, and the
  // page has no reason to fetch the model again.
  if (!added && !modelText_.empty()) return;
  model_["version"] = ++modelVersion_;
  std::string text = model_.dump(-1, ' ', false, json::error_handler_t::replace);
  // The text is built before the lock is taken, so a request for the model waits just for the
  // move.
  std::lock_guard lock(mutex_);
  modelText_ = std::move(text);
}

void Inspector::start() {
  model_ = {{"devices", json::array()}};
  for (std::size_t di = 0; di < devices_.size(); ++di) {
    auto& d = *devices_[di];
    model_["devices"].push_back({{"name", d.name}, {"file", d.file}, {"fsms", json::array()}});
    // These come in the order of machinesOf and may include some that do not run yet. They get
    // their index now, and the state shows null for them until they are live.
    for (auto* f : machinesOf(*d.world)) addMachine(di, *f);
  }
  modelText_.clear();  // a new session's model is new, even with the same machines
  // Before the server starts, so the first request already finds a model and a state.
  publish();
  if (server_) return;  // a later session of the same page

  server_ = std::make_unique<httplib::Server>();
  serve();
  // Port 0 lets the system choose. Either way a failure ends up as -1 and is reported below.
  port_ = options_.port == 0 ? server_->bind_to_any_port("127.0.0.1")
                             : (server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
  if (port_ <= 0) {
    // Dropped again, because start takes an existing server_ as one that is already listening.
    server_.reset();
    throw std::runtime_error("inspector: cannot listen on 127.0.0.1:" + std::to_string(options_.port));
  }
  // Shared with the thread, so the flag exists for as long as either side uses it.
  auto listening = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, listening] {
    server_->listen_after_bind();
    *listening = true;  // also when it could not: nobody waits for a server that never ran
  });
  // A stop() that comes before the server's loop runs would be missed, and the loop would
  // never end: wait for it.
  while (!server_->is_running() && !*listening) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  started_ = true;
}

// Sets up the limits and the routes and must run before the server listens. The handlers run on
// the server's threads, so they go through the locked texts and command(), not through the
// devices.
void Inspector::serve() {
  auto& s = *server_;
  // Each open stream holds a thread: at most kMaxStreams of them, so that the rest serve the
  // pages' other requests. Silent clients are dropped after 2 s, clients that read nothing after
  // 5 s; no body is held beyond kMaxRequestBytes.
  s.new_task_queue = [] { return new httplib::ThreadPool(2 * kMaxStreams); };
  s.set_payload_max_length(kMaxRequestBytes);
  s.set_read_timeout(2, 0);  // a page's requests are a few hundred bytes on this machine
  s.set_write_timeout(5, 0);
  s.set_keep_alive_timeout(2);  // also how long a new connection may wait before its request
  s.set_keep_alive_max_count(1000);
  // Only this machine's own pages: a Host other than ours is a page on another name (DNS
  // rebinding), an Origin other than ours is another site's script.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    const std::string p = std::to_string(port_);
    const bool ourHost = host == "127.0.0.1:" + p || host == "localhost:" + p;
    const std::string origin = req.get_header_value("Origin");
    // An absent Origin passes, because browsers leave it out of ordinary page loads and
    // same-origin reads.
    const bool ourOrigin = origin.empty() || origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
    if (ourHost && ourOrigin) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("forbidden\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  s.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    // The answers change from frame to frame, so a cached one would show an old state.
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
  });
  s.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(inspectorPage()), "text/html; charset=utf-8");
  });
  s.Get("/api/model", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(modelJson(), "application/json");
  });
  s.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(stateJson(), "application/json");
  });
  s.Get("/api/entries", [this](const httplib::Request& req, httplib::Response& res) {
    std::uint64_t since = 0;
    try {
      // stoull throws both for text that is no number and for one too large; either gives a 400
      // instead of an exception inside the server.
      if (req.has_param("since")) since = std::stoull(req.get_param_value("since"));
    } catch (const std::exception&) {
      res.status = 400;
      res.set_content(R"({"error":"since is a number"})", "application/json");
      return;
    }
    res.set_content(entriesJson(since), "application/json");
  });
  s.Post("/api/control", [this](const httplib::Request& req, httplib::Response& res) {
    // Only the page this run printed can drive it: another local program knows no token.
    const std::string token =
        req.has_param("token") ? req.get_param_value("token") : req.get_header_value("X-Inspector-Token");
    if (!sameToken(token, options_.token)) {
      res.status = 403;
      res.set_content(R"({"error":"open the page at the address the run printed: it carries the run's token"})",
                      "application/json");
      return;
    }
    // A JSON body: a cross-site form cannot send one without asking first.
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
      res.status = 415;
      res.set_content(R"({"error":"send application/json"})", "application/json");
      return;
    }
    json body = json::parse(req.body, nullptr, false);
    // command() checks and queues. A 200 thus means accepted, not done: an edit that fails later
    // shows up as editError in the state.
    auto error = body.is_discarded() ? std::optional<std::string>("the body is not JSON") : command(body);
    res.status = error ? 400 : 200;
    res.set_content(error ? json{{"error", *error}}.dump() : R"({"ok":true})", "application/json");
  });
  // Server-sent events: the state whenever it changes, the new entries, and "end" at the end.
  s.Get("/api/stream", [this](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);  // with the lock, so the waiting frame loop cannot miss it
      if (watchers_.load() >= kMaxStreams) {
        res.status = 503;
        res.set_content("too many open pages: close one\n", "text/plain");
        return;
      }
      // Counted under the lock that covers the test above, so two pages cannot both take the last
      // place. The release function at the end of the provider gives the place back.
      ++watchers_;
      // Makes the frame loop publish even while it is paused, so the new page does not sit with an
      // old state.
      attention_ = true;
    }
    commands_.notify_all();
    struct Cursor {
      std::uint64_t version = 0, seq = 0;
    };
    // Starts at zero, so the first round sends the current state and the entries still kept. It is
    // shared because the provider is called again for each chunk.
    auto cursor = std::make_shared<Cursor>();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor](std::size_t, httplib::DataSink& sink) {
          std::string out;
          bool last = false;
          {
            std::unique_lock lock(mutex_);
            // nextSeq_ is the number the next entry will get. With the cursor at 5, a value of 6
            // means nothing new, and 7 means that entry 6 is waiting to be sent.
            changed_.wait_for(lock, std::chrono::seconds(10), [&] {
              return stopping_ || stateVersion_ != cursor->version || nextSeq_ > cursor->seq + 1;
            });
            const bool newState = stateVersion_ != cursor->version;
            std::string entries = "[";
            bool first = true;
            for (auto& [seq, text] : entries_) {
              if (seq <= cursor->seq) continue;
              if (!first) entries += ',';
              entries += text;
              first = false;
              // Advanced while the lock is held, so an entry added after this round is left for
              // the next one.
              cursor->seq = seq;
            }
            entries += ']';
            if (newState || !first) {
              // When only entries are new, the state is sent as null and the page keeps the one it
              // has.
              out = "data: {\"state\":" + (newState ? state_ : std::string("null")) + ",\"entries\":" + entries + "}\n\n";
              cursor->version = stateVersion_;
            }
            // The end is added to whatever this round already holds, so the last state and entries
            // still reach the page.
            if (stopping_) {
              out += "event: end\ndata: {}\n\n";
              last = true;
            }
          }
          // A comment line of the event stream, which the page ignores. Writing it shows whether
          // the page is still there; if not, the write fails and the thread is freed.
          if (out.empty()) out = ": still here\n\n";
          // Done without the lock: a page that reads slowly would otherwise hold up the frame
          // loop.
          if (!sink.write(out.data(), out.size())) return false;
          if (last) sink.done();
          return true;
        },
        [this](bool) { --watchers_; });
  });
}

std::string Inspector::modelJson() const {
  std::lock_guard lock(mutex_);
  return modelText_;
}

std::string Inspector::stateJson() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// Gives the entries from since on, that one included. next receives the number to ask with the
// next time, so two calls in a row neither overlap nor leave a gap, apart from entries already
// dropped for space.
std::string Inspector::entriesJson(std::uint64_t since, std::uint64_t* next) const {
  std::lock_guard lock(mutex_);
  std::string out = "[";
  bool first = true;
  for (auto& [seq, text] : entries_) {
    if (seq < since) continue;
    if (!first) out += ',';
    out += text;
    first = false;
  }
  if (next) *next = nextSeq_;
  return out + "]";
}

void Inspector::addEntry(json entry) {
  entry["epoch"] = epoch_;
  std::lock_guard lock(mutex_);
  // Number and place are given under one lock, so the list stays sorted by number.
  entry["seq"] = nextSeq_;
  // The error handler replaces invalid UTF-8, such as a character split where a long text was cut;
  // by default dump would throw on it.
  entries_.emplace_back(nextSeq_++, entry.dump(-1, ' ', false, json::error_handler_t::replace));
  while (entries_.size() > options_.keepEntries) entries_.pop_front();
  if (watchers_.load(std::memory_order_relaxed) > 0) changed_.notify_all();
}

void Inspector::onLog(std::size_t device, const engine::LogEntry& entry) {
  // A line logged for a device that has not been added yet is filed under frame 0.
  const long long frame = device < devices_.size() ? devices_[device]->world->time.frameCount : 0;
  if (!watches_.empty() && entry.level != engine::LogLevel::Info)
    noteHappening(Breakpoint::Kind::Log, device, {}, entry.level == engine::LogLevel::Error ? 2 : 1, entry.text);
  addEntry({{"kind", "log"},
            {"frame", frame},
            {"device", device},
            {"level", engine::logLevelName(entry.level)},
            {"text", entry.text}});
}

// Reads the worlds directly and so belongs on the frame loop. The fsms and variables come in the
// model's order, because the state gives no names for them and the page matches by position.
json Inspector::buildState() const {
  json devices = json::array();
  for (auto& d : devices_) {
    const auto& live = fsm::FsmSystem::of(*d->world).live();
    std::unordered_set<const fsm::Fsm*> alive(live.begin(), live.end());
    json fsms = json::array();
    for (auto& m : d->machines) {
      // Held for the whole pass, so the machine cannot be freed while it is read. It must also be
      // alive and in the live list to be shown.
      auto held = m.ref.lock();
      fsm::Fsm* f = m.f;
      if (!held || !held->alive() || !alive.count(f)) {
        fsms.push_back(nullptr);  // not started yet, or gone
        continue;
      }
      const auto& states = f->states();
      auto indexOf = [&](const fsm::State* s) -> int {
        for (std::size_t i = 0; i < states.size(); ++i)
          if (states[i].get() == s) return static_cast<int>(i);
        return -1;
      };
      const int active = indexOf(f->activeState()), previous = indexOf(f->previousState());
      // The transition last taken, as the id of its line: e1_0 is the first transition out of
      // state 1, g2 the third global one. It stays null when no event led here.
      json edge = nullptr;
      if (active >= 0 && f->lastEvent() != fsm::kNoEvent) {
        if (previous >= 0) {
          // The previous state's own transitions are searched before the global ones. Where
          // several share event and target, the first is marked.
          const auto& ts = states[previous]->transitions;
          for (std::size_t k = 0; k < ts.size() && edge.is_null(); ++k)
            if (ts[k].event == f->lastEvent() && ts[k].target == f->activeState())
              edge = "e" + std::to_string(previous) + "_" + std::to_string(k);
        }
        const auto& gs = f->globalTransitions();
        for (std::size_t k = 0; k < gs.size() && edge.is_null(); ++k)
          if (gs[k].event == f->lastEvent() && gs[k].target == f->activeState()) edge = "g" + std::to_string(k);
      }
      json vars = json::array();
      // A variable that holds a session ticket or a password is not shown either.
      for (auto& v : f->variables())
        vars.push_back(holdsSecret(v->name) ? json("<hidden>") : readableValue(v->value(), v->enumInfo));
      fsms.push_back({{"active", active},
                      {"previous", previous},
                      {"lastEvent", f->lastEvent() == fsm::kNoEvent ? json(nullptr) : json(fsm::eventName(f->lastEvent()))},
                      {"lastEdge", std::move(edge)},
                      {"variables", std::move(vars)}});
    }
    devices.push_back({{"quit", d->world->quitRequested()}, {"fsms", std::move(fsms)}});
  }
  json breakpoints = json::array();
  for (auto& w : watches_) breakpoints.push_back(w->b.text);
  // The timeline is as long as the frames asked for or the furthest frame reached, whichever is
  // more. Without a number asked for it grows with the run and counts as known once the run has
  // ended.
  return {{"frame", frame_},
          {"model", modelVersion_},
          {"paused", paused_.load()},
          {"runTo", runTo_ >= 0 ? json(runTo_) : json(nullptr)},
          {"ended", ended_},
          {"speed", speed_},
          {"fps", options_.fps},
          {"breakpoints", std::move(breakpoints)},
          {"stoppedAt", stoppedAt_},
          {"epoch", epoch_},
          {"editError", editError_.empty() ? json(nullptr) : json(editError_)},
          {"timeline", options_.timeline ? json{{"frames", options_.frames >= 0 ? json(std::max(options_.frames, furthest_))
                                                                                 : json(furthest_)},
                                                 {"known", options_.frames >= 0 || ended_}}
                                         : json(nullptr)},
          {"devices", std::move(devices)}};
}

void Inspector::publish() {
  // Comes before the state is built, so the state does not speak of a machine the model lacks; the
  // model version in the state tells the page when to fetch the model.
  discoverMachines();
  std::string text = buildState().dump(-1, ' ', false, json::error_handler_t::replace);
  {
    std::lock_guard lock(mutex_);
    state_ = std::move(text);
    // Raised with the new text under one lock; streams compare it with their cursor to see whether
    // to send.
    ++stateVersion_;
  }
  changed_.notify_all();
  lastPublish_ = std::chrono::steady_clock::now();
}

// Runs on a server thread: it checks the request in full, queues it for the frame loop and returns
// the text of the refusal, or nothing when it was accepted.
std::optional<std::string> Inspector::command(const json& request) {
  if (!request.is_object() || !request.contains("command") || !request["command"].is_string())
    return "a command is {\"command\": \"pause|resume|step|runTo|speed|break|unbreak|close\"}";
  const std::string name = request["command"];
  Command c{};
  if (name == "pause") c.kind = Command::Pause;
  else if (name == "resume") c.kind = Command::Resume;
  else if (name == "step") c.kind = Command::Step;
  else if (name == "runTo") {
    c.kind = Command::RunTo;
    if (!request.contains("frame") || !request["frame"].is_number_integer() || request["frame"].get<long long>() < 0)
      return "runTo needs a frame number (0 or more)";
    c.frame = request["frame"].get<long long>();
  } else if (name == "speed") {
    c.kind = Command::Speed;
    if (!request.contains("speed") || !request["speed"].is_number() || !validSpeed(request["speed"].get<double>()))
      return "speed needs a pace: 0 (as fast as possible) or 0.25 to 8 times game speed";
    c.speed = request["speed"].get<double>();
  } else if (name == "break" || name == "unbreak") {
    c.kind = name == "break" ? Command::Break : Command::Unbreak;
    if (!request.contains("breakpoint") || !request["breakpoint"].is_string()) return name + " needs a breakpoint text";
    c.breakpoint = request["breakpoint"].get<std::string>();
    if (c.breakpoint.size() > 200) return "a breakpoint is at most 200 characters";
    try {
      // The result is dropped; this just lets the page hear of a bad text at once. applyCommands
      // parses the same text again when it adds the watch.
      Breakpoint::parse(c.breakpoint);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
  } else if (name == "seek") {
    c.kind = Command::Seek;
    if (!request.contains("frame") || !request["frame"].is_number_integer() || request["frame"].get<long long>() < 0)
      return "seek needs a frame number (0 or more)";
    c.frame = request["frame"].get<long long>();
    // A live run goes only forward: there, a frame already passed just pauses, as with runTo.
    std::lock_guard lock(mutex_);
    // Queued here and not at the end of the function, so that the refusal for a finished run does
    // not apply.
    pending_.push_back(c);
    attention_ = true;
    commands_.notify_all();
    return std::nullopt;  // also after the end of a replay, which can start again
  } else if (name == "set" || name == "send") {
    c.kind = Command::Edit;
    if (options_.timeline) return "a replay shows the recorded run: edits are for live runs";
    // Unsigned also rules out negative numbers, which would turn into huge indices. Whether the
    // index exists is checked by the frame loop, which owns the devices.
    for (const char* key : {"device", "machine"})
      if (!request.contains(key) || !request[key].is_number_unsigned()) return name + " needs the device and machine it is for";
    c.device = request["device"].get<std::size_t>();
    c.machine = request["machine"].get<std::size_t>();
    if (name == "set") {
      if (!request.contains("variable") || !request["variable"].is_string() || !request.contains("value"))
        return "set needs a variable and its value";
      c.edit = {{"set", request["variable"]}, {"value", request["value"]}};
    } else {
      if (!request.contains("event") || !request["event"].is_string() || request["event"].get<std::string>().empty())
        return "send needs an event";
      c.edit = {{"event", request["event"]}};
    }
  } else if (name == "close") {
    std::lock_guard lock(mutex_);
    // Looked at by the wait in finish, so a close sent during the run takes effect once the run is
    // over.
    closeAsked_ = true;
    commands_.notify_all();
    return std::nullopt;
  } else {
    return "unknown command '" + name + "'";
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || runOver_) return "the run is over";
    pending_.push_back(c);
  }
  // Lets beforeFrame see with a single atomic read, and without the lock, that there is something
  // to do.
  attention_ = true;
  commands_.notify_all();
  return std::nullopt;
}

// Runs the queued commands on the frame loop, in the order they came. It takes mutex_ itself, so
// callers must have let go of it.
void Inspector::applyCommands() {
  std::vector<Command> todo;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so the commands run without the lock; those arriving meanwhile wait for the next
    // call.
    todo.swap(pending_);
    attention_ = false;
  }
  for (auto& c : todo) {
    // Pausing or changing breakpoints leaves the reason for the stop on the page; the other
    // commands move on and clear it.
    if (c.kind != Command::Pause && c.kind != Command::Break && c.kind != Command::Unbreak) stoppedAt_ = nullptr;
    if (c.kind != Command::Break && c.kind != Command::Unbreak) paceFrame_ = -1;  // the pace starts again from here
    switch (c.kind) {
      case Command::Speed:
        speed_ = c.speed;
        break;
      case Command::Break:
        // The text is the identity of a breakpoint, so setting the same one twice keeps one watch
        // and its memory.
        if (std::none_of(watches_.begin(), watches_.end(), [&](auto& w) { return w->b.text == c.breakpoint; }))
          watches_.push_back(std::make_unique<Watch>(Watch{Breakpoint::parse(c.breakpoint), {}}));
        break;
      case Command::Unbreak:
        std::erase_if(watches_, [&](auto& w) { return w->b.text == c.breakpoint; });
        break;
      case Command::Close:
        break;
      case Command::Edit: {
        editError_.clear();
        Device* d = c.device < devices_.size() ? devices_[c.device].get() : nullptr;
        // Null when either index is out of range or the machine is gone, which can happen between
        // the page's request and this frame.
        auto* m = d && c.machine < d->machines.size() && !d->machines[c.machine].ref.expired() ? &d->machines[c.machine] : nullptr;
        if (!m) {
          editError_ = "that machine is not running";
          break;
        }
        json edit = c.edit;
        // The page's indices are replaced by path and name before the edit is applied and
        // recorded, because a replay finds the machine by those.
        edit["object"] = m->f->gameObject().path();
        edit["fsm"] = m->f->name;
        try {
          applyEdit(*d->world, edit);
          // An input of the run like any other: its replay makes the same edit before this frame.
          if (auto* recorder = engine::Recorder::of(*d->world); recorder && recorder->recording())
            recorder->tape()->add(kEditChannel, d->world->time.frameCount, std::move(edit));
        } catch (const std::invalid_argument& e) {
          // applyEdit throws before the recording step, so an edit that was refused does not get
          // onto the tape.
          editError_ = e.what();
        }
        break;
      }
      case Command::Seek:
        // A world cannot run backwards, so the exception leaves the frame loop, and whoever runs
        // the replay starts it again up to this frame.
        if (c.frame < frame_ && options_.timeline) throw SeekBack{c.frame};
        steps_ = 0;
        stoppedAt_ = nullptr;
        if (c.frame > frame_ && !ended_) {
          runTo_ = c.frame;
          paused_ = false;
          // Switches off both the pace and the breakpoints until the frame is reached; runTo, in
          // contrast, keeps both.
          seeking_ = true;
        } else {
          runTo_ = -1;
          paused_ = true;
        }
        break;
      case Command::Pause:
        paused_ = true;
        runTo_ = -1;
        steps_ = 0;
        break;
      case Command::Resume:
        paused_ = false;
        runTo_ = -1;
        steps_ = 0;
        break;
      case Command::Step:
        paused_ = true;
        runTo_ = -1;
        // Counted, not just set: two steps sent before the next frame run two frames. paused_
        // stays true, and beforeFrame lets a frame through while steps are left.
        ++steps_;
        break;
      case Command::RunTo:
        steps_ = 0;
        if (c.frame > frame_) {
          runTo_ = c.frame;
          paused_ = false;
        } else {
          runTo_ = -1;
          paused_ = true;  // already there
        }
        break;
    }
  }
  // A page that just connected, or a command: the page hears the outcome at once.
  publish();
}

// Called ahead of each frame with its number. It returns when the frame may run, which can take as
// long as the user leaves the run paused.
void Inspector::beforeFrame(long long frame) {
  frame_ = frame;
  // A request that this read just misses is picked up before the next frame.
  if (attention_.load(std::memory_order_relaxed)) applyCommands();
  while (paused_.load(std::memory_order_relaxed) && steps_ == 0) {
    std::unique_lock lock(mutex_);
    // attention_ is part of the condition so that a page that connects during a pause, without
    // sending a command, still wakes the loop and gets a state.
    commands_.wait(lock, [&] { return stopping_ || !pending_.empty() || attention_.load(); });
    // The run is being shut down, so the frame loop must not be held here any longer.
    if (stopping_) return;
    lock.unlock();
    applyCommands();
  }
  pace(frame);
}

// At a pace, frame N starts N frame times after the pace began (not after the last frame), so
// the run keeps to the clock; a command, which may change the pace, interrupts the wait.
void Inspector::pace(long long frame) {
  // No wait when the pace is unlimited, for a single step, or on the way to a sought frame.
  if (speed_ <= 0 || steps_ > 0 || seeking_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first frame after a reset becomes the origin of the clock and runs at once.
  if (paceFrame_ < 0) {
    paceStart_ = now;
    paceFrame_ = frame;
    return;
  }
  // At 60 frames a second and twice the speed, with the pace begun at frame 100, frame 160 is due
  // 60 / 120 = 0.5 s after the start.
  const auto due = paceStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>((frame - paceFrame_) / (options_.fps * speed_)));
  // A late frame runs at once. As the times count from the start, the frames after it wait less
  // until the run has caught up.
  if (due <= now) return;
  std::unique_lock lock(mutex_);
  commands_.wait_until(lock, due, [&] { return stopping_ || !pending_.empty(); });
  const bool interrupted = !pending_.empty();
  lock.unlock();
  if (interrupted) {
    applyCommands();
    // The command was a pause, so the frame goes back to waiting there instead of running.
    if (paused_.load() && steps_ == 0) return beforeFrame(frame);
    // Most commands have reset the origin, and the frame then runs at once; after a breakpoint was
    // set or removed, the rest of the wait goes on.
    pace(frame);
  }
}

// Compares variables once a frame, so a value that changes and changes back within the frame goes
// unseen. Returns the first happening of the frame, or null.
json Inspector::checkBreakpoints() {
  for (auto& w : watches_) {
    const auto& b = w->b;
    if (b.kind != Breakpoint::Kind::Variable) continue;
    for (std::size_t di = 0; di < devices_.size(); ++di)
      for (auto* f : fsm::FsmSystem::of(*devices_[di]->world).live()) {
        if (!f) continue;
        for (auto& v : f->variables()) {
          if (v->name != b.name) continue;
          json value = engine::toJson(v->value(), v->enumInfo);
          bool holds = true;
          if (!b.op.empty()) {
            // A value that is not a number becomes NaN, for which each comparison is false except
            // !=, which is true.
            const double x = value.is_number() ? value.get<double>() : std::nan("");
            holds = b.op == "<" ? x < b.operand : b.op == "<=" ? x <= b.operand : b.op == ">" ? x > b.operand
                  : b.op == ">=" ? x >= b.operand : b.op == "==" ? x == b.operand : x != b.operand;
          }
          // Inserts only when the machine is new to this watch, and first says which it was. A
          // first sight just sets the memory and is no hit.
          auto [it, first] = w->seen.try_emplace(f, value, holds);
          const bool changed = !first && it->second.first != value;
          // A condition already met when first seen (a breakpoint set mid-run) has not come to be.
          const bool hit = b.op.empty() ? changed : !first && holds && !it->second.second;
          it->second = {value, holds};
          // With var:hp<10, going from 12 to 9 hits; from 9 to 8 does not, as the condition held
          // already; after a rise to 11 a drop to 7 hits again. For a secret name the hit is told
          // without the value.
          if (hit && !holdsSecret(v->name))
            happened_.push_back({{"breakpoint", b.text}, {"device", di}, {"machine", f->name},
                                 {"object", f->gameObject().path()}, {"detail", v->name + " = " + value.dump()}});
          else if (hit)
            happened_.push_back({{"breakpoint", b.text}, {"device", di}, {"machine", f->name},
                                 {"object", f->gameObject().path()}, {"detail", v->name + " changed"}});
        }
      }
  }
  if (happened_.empty()) return nullptr;
  // One stop a frame: what the observers noted during the frame stands before the variables and so
  // wins, and the rest is dropped.
  json first = std::move(happened_[0]);
  happened_ = json::array();
  return first;
}

// Called after each frame with the number of frames done. A breakpoint comes first and ends the
// call, so it wins over a step or a target reached in the same frame.
void Inspector::afterFrame(long long framesDone) {
  frame_ = framesDone;
  furthest_ = std::max(furthest_, framesDone);
  if (seeking_) happened_ = json::array();  // a seek goes where it was asked, past any breakpoint
  if (!watches_.empty() && !seeking_) {
    json hit = checkBreakpoints();
    if (!hit.is_null()) {
      hit["frame"] = framesDone;
      if (hit["device"].get<std::size_t>() < devices_.size()) hit["deviceName"] = devices_[hit["device"].get<std::size_t>()]->name;
      stoppedAt_ = std::move(hit);
      // A stop also cancels a running runTo and any steps left; otherwise the run would go on past
      // it.
      paused_ = true;
      runTo_ = -1;
      steps_ = 0;
      publish();
      return;
    }
  }
  bool now = false;
  // With two steps queued, the first frame leaves one and publishes nothing special; the second
  // reaches zero and shows the result at once.
  if (steps_ > 0 && --steps_ == 0) now = true;  // paused_ is already set: the step is done
  if (runTo_ >= 0 && framesDone >= runTo_) {
    runTo_ = -1;
    paused_ = true;
    seeking_ = false;
    now = true;
  }
  if (now) {
    publish();
    return;
  }
  // With no page open, no state is built. A page that connects later sets attention_, which brings
  // the state up to date.
  if (watchers_.load(std::memory_order_relaxed) > 0 && std::chrono::steady_clock::now() - lastPublish_ >= kPublishEvery)
    publish();
}

// Ends the run for the page and, with keepServing, keeps the server up until the page is closed or
// a signal comes. Does nothing if start did not succeed.
void Inspector::finish(bool keepServing) {
  if (!started_) return;
  ended_ = true;
  paused_ = false;
  {
    std::lock_guard lock(mutex_);
    // From here on command() refuses what needs a running world; a seek and a close still get
    // through.
    runOver_ = true;
  }
  publish();
  if (keepServing) {
    // Until the page closes it or the user stops the program; only for this wait do the
    // signals end the wait rather than the process, so the run's files are all written.
    struct sigaction ours {}, oldInt {}, oldTerm {};
    ours.sa_handler = onSignal;
    sigemptyset(&ours.sa_mask);
    // A flag left from an earlier wait would end this one at once.
    signalled = false;
    ::sigaction(SIGINT, &ours, &oldInt);
    ::sigaction(SIGTERM, &ours, &oldTerm);
    // Puts the old handlers back on every way out, also when SeekBack is thrown from the loop
    // below.
    struct Restore {
      struct sigaction i, t;
      ~Restore() {
        ::sigaction(SIGINT, &i, nullptr);
        ::sigaction(SIGTERM, &t, nullptr);
      }
    } restore{oldInt, oldTerm};
    for (;;) {
      std::unique_lock lock(mutex_);
      // Wakes at least every 100 ms because the signal handler sets its flag without notifying
      // anyone.
      commands_.wait_for(lock, std::chrono::milliseconds(100), [&] { return closeAsked_ || !pending_.empty(); });
      if (closeAsked_ || signalled.load()) break;
      if (pending_.empty()) continue;
      lock.unlock();
      applyCommands();  // a replay's seek back throws SeekBack: the replay starts again
    }
  }
  // Not reached when SeekBack leaves the loop, so the server and its open streams carry over to
  // the next session.
  stop();
}

// Shuts the server down once; the second call, from the destructor after finish, returns at the
// first line. It touches no device, so it also works when the worlds are gone.
void Inspector::stop() {
  if (!started_) return;
  started_ = false;
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a thread between testing its condition and falling asleep cannot miss
    // the notice below.
    stopping_ = true;
  }
  changed_.notify_all();
  commands_.notify_all();
  // Let open streams send "end" before the server closes them.
  for (int i = 0; i < 50 && watchers_.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The streams had up to 50 x 10 ms = 0.5 s to say goodbye. Stopping comes before the join,
  // because the thread returns only once listening ends.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace korvel::runner
