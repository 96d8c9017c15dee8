/*
 * Keeps a queue of frame-stamped JSON entries per channel and uses it in two modes. When
 * recording, check() and outside() append to the tape; when replaying, they take the channel's
 * front entry, which must carry the current frame. A failed comparison goes through mismatch(),
 * which throws. toJson() and fromJson() convert a tape to and from its stored form, and the hash
 * and base64 helpers turn bytes into text that JSON can hold. start() has to supply a tape before
 * of() or current() returns a Recorder.
 */
#include "korvel/engine/recording.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>

#include "korvel/engine/world.hpp"

namespace korvel::engine {

namespace {
constexpr int kVersion = 1;
// Far past any run's length, and far from where a frame count could overflow.
constexpr long long kMaxRecordedFrame = 1ll << 40;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

void Recording::add(std::string_view channel, long long frame, nlohmann::json data) {
  auto it = channels_.find(channel);
  if (it == channels_.end()) it = channels_.emplace(std::string(channel), std::deque<Entry>{}).first;
  it->second.push_back({frame, std::move(data)});
}

// The pointer refers to the entry inside the queue, so it must not be used after pop() removes
// that entry.
const Recording::Entry* Recording::peek(std::string_view channel) const {
  auto it = channels_.find(channel);
  return it == channels_.end() || it->second.empty() ? nullptr : &it->second.front();
}

bool Recording::pop(std::string_view channel) {
  auto it = channels_.find(channel);
  if (it == channels_.end() || it->second.empty()) return false;
  it->second.pop_front();
  return true;
}

std::size_t Recording::size(std::string_view channel) const {
  auto it = channels_.find(channel);
  return it == channels_.end() ? 0 : it->second.size();
}

// Writes only what is still queued: entries already popped by a replay are gone from the result.
nlohmann::json Recording::toJson() const {
  nlohmann::json channels = nlohmann::json::object();
  for (auto& [name, entries] : channels_) {
    auto& list = channels[name] = nlohmann::json::array();
    for (auto& e : entries) list.push_back({{"frame", e.frame}, {"data", e.data}});
  }
  return {{"version", kVersion}, {"channels", std::move(channels)}};
}

Recording Recording::fromJson(const nlohmann::json& j) {
  if (!j.is_object() || !j.contains("version") || j["version"] != kVersion)
    throw std::runtime_error("not a recording of version " + std::to_string(kVersion));
  Recording r;
  if (!j.contains("channels") || !j["channels"].is_object()) throw std::runtime_error("recording without channels");
  for (auto& [name, list] : j["channels"].items()) {
    if (!list.is_array()) throw std::runtime_error("recording channel '" + name + "' is not a list");
    for (auto& e : list) {
      if (!e.is_object() || !e.contains("data"))
        throw std::runtime_error("recording channel '" + name + "' holds an entry without frame and data");
      // A missing or negative frame is refused by recordedInt(), since the test above looks only
      // for the data.
      r.add(name, recordedInt(e, "frame", 0, kMaxRecordedFrame), e["data"]);
    }
  }
  return r;
}

long long recordedInt(const nlohmann::json& j, std::string_view key, long long lo, long long hi) {
  const auto it = j.is_object() ? j.find(key) : j.end();
  // Integers only: a double such as 1e300 has no integer to convert to.
  if (it != j.end() && it->is_number_integer()) {
    // An unsigned value can exceed the long long range, so it is compared as unsigned before the
    // cast. Read directly as signed, 2^63 would turn negative and could slip under `hi`.
    if (it->is_number_unsigned()) {
      const auto u = it->get<unsigned long long>();
      if (hi >= 0 && u <= static_cast<unsigned long long>(hi) && static_cast<long long>(u) >= lo) return static_cast<long long>(u);
    } else if (const auto v = it->get<long long>(); v >= lo && v <= hi) {
      return v;
    }
  }
  throw std::runtime_error("the recording's \"" + std::string(key) + "\" is not a whole number from " + std::to_string(lo) +
                           " to " + std::to_string(hi));
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    // High half first: the byte 0xaf gives "a", then "f".
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex;
}

std::string toBase64(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts stop bytes of 0x80 and above from being sign-extended over the other bits where
    // char is signed.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters and "==", two bytes give three and "=". For "M" (77), 77 >>
  // 2 is 19, "T", and its low two bits shifted up give 16, "Q", so the result is "TQ==".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string fromBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned v = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const char* p = c ? std::char_traits<char>::find(kAlphabet, 64, c) : nullptr;
    if (!p) throw std::runtime_error("not base64: unexpected character");
    // `bits` counts the low bits of v not yet written. For "TQ==", T (19) and Q (16) make 1232
    // with 12 bits; shifting right by 4 gives 77, "M", and the 4 bits left over are dropped at the
    // "=". Older bits may overflow out of v, as they have already been written.
    v = (v << 6) | static_cast<unsigned>(p - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xff);
    }
  }
  return out;
}

Recorder::Recorder(World& world) : world_(world) {}
Recorder::~Recorder() = default;

Recorder* Recorder::of(const World& world) {
  auto* r = world.findState<Recorder>();
  // A Recorder that has not been started has no tape and counts as absent.
  return r && r->tape_ ? r : nullptr;
}

Recorder* Recorder::current() {
  auto* w = World::stepping();
  return w ? of(*w) : nullptr;
}

void Recorder::start(Mode mode, std::shared_ptr<Recording> recording) {
  mode_ = mode;
  tape_ = std::move(recording);
}

long long Recorder::frame() const { return world_.time.frameCount; }

void Recorder::check(std::string_view channel, const nlohmann::json& data, std::string_view what) {
  if (!tape_) return;
  const long long now = frame();
  if (mode_ == Mode::Record) {
    tape_->add(channel, now, data);
    return;
  }
  const auto* next = tape_->peek(channel);
  // Frame and data must both match. The entry is popped only after that, so on a mismatch it is
  // still there for the message to quote.
  if (next && next->frame == now && next->data == data) {
    tape_->pop(channel);
    return;
  }
  std::string message = "frame " + std::to_string(now) + ": the recording holds no " + std::string(what) + " " +
                        data.dump() + " here (";
  message += next ? "its next is " + next->data.dump() + " on frame " + std::to_string(next->frame) : "it holds no more";
  mismatch(message + ")");
}

nlohmann::json Recorder::outside(std::string_view channel, nlohmann::json live, std::string_view what) {
  if (!tape_) return live;
  const long long now = frame();
  if (mode_ == Mode::Record) {
    tape_->add(channel, now, live);
    return live;
  }
  // Only the frame is compared here: the live value may differ from the recorded one, which
  // replaces it.
  const auto* next = tape_->peek(channel);
  if (!next || next->frame != now)
    mismatch("frame " + std::to_string(now) + ": the recording holds no " + std::string(what) + " here (" +
             (next ? "its next is on frame " + std::to_string(next->frame) : std::string("it holds no more")) + ")");
  // Reached only with an entry, because mismatch() does not return. The data is copied before
  // pop() destroys the entry.
  auto data = next->data;
  tape_->pop(channel);
  return data;
}

nlohmann::json Recorder::linesDuring(const std::function<void()>& f) {
  auto lines = nlohmann::json::array();
  // A copy is needed, as sink() returns a reference to the member that setSink() is about to
  // overwrite.
  const auto previous = world_.log.sink();
  world_.log.setSink([&lines, &previous](const LogEntry& e) {
    lines.push_back({{"level", logLevelName(e.level)}, {"text", e.text}});
    if (previous) previous(e);
  });
  // Puts the old sink back even when f() throws. Otherwise the log would keep a sink that refers
  // to locals of this call.
  struct Restore {
    Log& log;
    const std::function<void(const LogEntry&)>& sink;
    ~Restore() { log.setSink(sink); }
  } restore{world_.log, previous};
  f();
  return lines;
}

void Recorder::writeLines(const nlohmann::json& lines) {
  if (!lines.is_array()) return;
  for (auto& l : lines) {
    const auto level = l.value("level", std::string("info"));
    const auto text = l.value("text", std::string());
    // Any level other than "error" or "warning" is written as info, as is a line without a level.
    world_.log.write(level == "error" ? LogLevel::Error : level == "warning" ? LogLevel::Warning : LogLevel::Info, text);
  }
}

void Recorder::mismatch(const std::string& message) {
  // Later mismatches still throw, but the first message is the one kept.
  if (failure_.empty()) failure_ = message;
  throw ReplayMismatch(message);
}

}  // namespace korvel::engine
