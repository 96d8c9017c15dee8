#pragma once
// The byte form of everything the network carries: little-endian fixed-size numbers, length-
// prefixed text, and tagged values (remote-call arguments, properties, serialisation streams).
// Readers never trust the bytes: a truncated message or a value of another kind fails the read
// (sticky), and nothing is allocated from a length the bytes cannot back.

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/math.hpp"
#include "korvel/engine/value.hpp"

namespace korvel::net {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

enum class Tag : std::uint8_t {
  Null = 0, Bool, Int, Float, String, Vector2, Vector3, Quaternion, Rect, Color, Bytes, Array,
};
inline constexpr std::uint8_t kTagCount = 12;

std::string_view tagName(Tag t);

// A colour as 16 bytes: red, green, blue, alpha, each an IEEE 754 32-bit float, little-endian.
void encodeColor16(const engine::Color& c, std::uint8_t out[16]);
engine::Color decodeColor16(const std::uint8_t in[16]);

class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}

  // Fixed fields of message headers (no tag).
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u32(std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    raw(b, 4);
  }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void f32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(bits);
  }
  void str(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    raw(s.data(), s.size());
  }
  void raw(const void* data, std::size_t n) {
    if (n == 0) return;
    const std::size_t at = out_.size();
    if (out_.capacity() - at < n) out_.reserve(std::max(out_.capacity() * 2, at + n));
    out_.resize(at + n);
    std::memcpy(out_.data() + at, data, n);
  }
  void raw(ByteView b) { raw(b.data(), b.size()); }

  // Tagged values.
  void writeNull() { u8(static_cast<std::uint8_t>(Tag::Null)); }
  void writeBool(bool v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(Tag::Bool), static_cast<std::uint8_t>(v ? 1 : 0)};
    raw(b, 2);
  }
  void writeInt(std::int32_t v) { tagged(Tag::Int, {static_cast<std::uint32_t>(v)}); }
  void writeFloat(float v) { tagged(Tag::Float, {bits(v)}); }
  void writeString(std::string_view s) {
    u8(static_cast<std::uint8_t>(Tag::String));
    str(s);
  }
  void writeVector2(const engine::Vector2& v);
  void writeVector3(const engine::Vector3& v);
  void writeQuaternion(const engine::Quaternion& q);
  void writeRect(const engine::Rect& r);
  void writeColor(const engine::Color& c);
  void writeBytes(ByteView b) {
    u8(static_cast<std::uint8_t>(Tag::Bytes));
    u32(static_cast<std::uint32_t>(b.size()));
    raw(b);
  }
  // An array: its element kind (as a variable kind) and count, then that many tagged values.
  void beginArray(engine::VarType elementType, std::uint32_t count) {
    u8(static_cast<std::uint8_t>(Tag::Array));
    u8(static_cast<std::uint8_t>(elementType));
    u32(count);
  }
  // Any value. Object references cannot cross devices and travel as Null; an enumeration
  // travels as its number.
  void writeValue(const engine::Value& v);

  Bytes& bytes() { return out_; }

 private:
  static std::uint32_t bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  }
  // A tag and up to four 32-bit words, little-endian, in one append.
  void tagged(Tag t, std::initializer_list<std::uint32_t> words) {
    std::uint8_t b[17];
    b[0] = static_cast<std::uint8_t>(t);
    std::size_t n = 1;
    for (std::uint32_t w : words) {
      b[n] = static_cast<std::uint8_t>(w);
      b[n + 1] = static_cast<std::uint8_t>(w >> 8);
      b[n + 2] = static_cast<std::uint8_t>(w >> 16);
      b[n + 3] = static_cast<std::uint8_t>(w >> 24);
      n += 4;
    }
    raw(b, n);
  }
  Bytes& out_;
};

class Reader {
 public:
  explicit Reader(ByteView in) : in_(in) {}

  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ >= in_.size(); }
  std::size_t remaining() const { return ok_ ? in_.size() - pos_ : 0; }
  ByteView rest() const { return ok_ ? in_.subspan(pos_) : ByteView{}; }
  std::size_t position() const { return pos_; }
  void fail() { ok_ = false; }

  bool u8(std::uint8_t& v) {
    if (!need(1)) return false;
    v = in_[pos_++];
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (!need(4)) return false;
    const std::uint8_t* p = in_.data() + pos_;
    v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    pos_ += 4;
    return true;
  }
  bool i32(std::int32_t& v) {
    std::uint32_t u;
    if (!u32(u)) return false;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  bool f32(float& v) {
    std::uint32_t u;
    if (!u32(u)) return false;
    std::memcpy(&v, &u, 4);
    return true;
  }
  // Text that points into the message: valid as long as the message bytes are.
  bool str(std::string_view& s) {
    std::uint32_t n;
    if (!u32(n) || !need(n)) return false;
    s = std::string_view(reinterpret_cast<const char*>(in_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  bool str(std::string& s) {
    std::string_view v;
    if (!str(v)) return false;
    s.assign(v);
    return true;
  }

  // The kind of the next tagged value, without reading it.
  std::optional<Tag> peekTag() const {
    if (!ok_ || pos_ >= in_.size() || in_[pos_] >= kTagCount) return std::nullopt;
    return static_cast<Tag>(in_[pos_]);
  }

  // Tagged values: each fails (and stops the reader) when the next value is of another kind.
  bool readBool(bool& v);
  bool readInt(std::int32_t& v) { return tag(Tag::Int) && i32(v); }
  bool readFloat(float& v) { return tag(Tag::Float) && f32(v); }
  bool readString(std::string& s) { return tag(Tag::String) && str(s); }
  bool readString(std::string_view& s) { return tag(Tag::String) && str(s); }
  bool readVector2(engine::Vector2& v) { return tag(Tag::Vector2) && f32(v.x) && f32(v.y); }
  bool readVector3(engine::Vector3& v) { return tag(Tag::Vector3) && f32(v.x) && f32(v.y) && f32(v.z); }
  bool readQuaternion(engine::Quaternion& q) {
    return tag(Tag::Quaternion) && f32(q.x) && f32(q.y) && f32(q.z) && f32(q.w);
  }
  bool readRect(engine::Rect& r) { return tag(Tag::Rect) && f32(r.x) && f32(r.y) && f32(r.width) && f32(r.height); }
  bool readColor(engine::Color& c);
  bool readBytes(ByteView& b);
  bool beginArray(engine::VarType& elementType, std::uint32_t& count);
  // Any value; nested arrays up to a small depth.
  bool readValue(engine::Value& v) { return readValue(v, 0); }

 private:
  bool need(std::size_t n) {
    if (!ok_ || in_.size() - pos_ < n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  bool tag(Tag t) {
    if (!need(1) || in_[pos_] != static_cast<std::uint8_t>(t)) {
      ok_ = false;
      return false;
    }
    ++pos_;
    return true;
  }
  bool readValue(engine::Value& v, int depth);

  ByteView in_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Writes a whole list of values as one array (the arguments of a remote call).
void writeValues(Writer& w, std::span<const engine::Value> values);
// Reads an array of values into `out` (cleared first, capacity kept).
bool readValues(Reader& r, std::vector<engine::Value>& out);

}  // namespace korvel::net
