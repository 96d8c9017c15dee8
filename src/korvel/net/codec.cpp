/*
 * Turns engine values into tagged bytes and back, including the argument lists of remote calls.
 * Writing visits the value's current kind and recurses into arrays; reading peeks at the tag and
 * hands over to the typed reader, which checks and consumes that tag itself. A failed read clears
 * ok_ and later reads then fail too, so a caller can test the result at the end of a chain. The
 * trip is not symmetric: references come back as Null, and an enumeration outside a typed array
 * comes back as an int.
 */
#include "korvel/net/codec.hpp"

#include <array>

namespace korvel::net {

using engine::Value;
using engine::VarType;

namespace {
// Indexed by the number of the Tag, so the order must follow the enumeration: Tag::Float is 3 and
// finds "float".
constexpr std::array<std::string_view, kTagCount> kTagNames = {
    "null", "bool", "int", "float", "string", "vector2", "vector3", "quaternion", "rect", "color", "bytes", "array"};
// Limits how deep a message can drive readValue's recursion: arrays are accepted at depths 0 to 7,
// so eight nested arrays are read and a ninth fails.
constexpr int kMaxDepth = 8;
constexpr std::uint8_t kVarTypeCount = 16;

// The shifts fix the byte order whatever the host uses: 1.0f has the bits 0x3F800000 and becomes
// 00 00 80 3F.
void putF32(std::uint8_t* p, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
  p[3] = static_cast<std::uint8_t>(u >> 24);
}
float getF32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before the shift; as a promoted int, a byte of 0x80 or more
  // would reach the sign bit at 24.
  const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
}  // namespace

std::string_view tagName(Tag t) {
  const auto i = static_cast<std::size_t>(t);
  return i < kTagNames.size() ? kTagNames[i] : "unknown";
}

void encodeColor16(const engine::Color& c, std::uint8_t out[16]) {
  putF32(out, c.r);
  putF32(out + 4, c.g);
  putF32(out + 8, c.b);
  putF32(out + 12, c.a);
}

engine::Color decodeColor16(const std::uint8_t in[16]) {
  return {getF32(in), getF32(in + 4), getF32(in + 8), getF32(in + 12)};
}

// ---- Writer ----

void Writer::writeVector2(const engine::Vector2& v) { tagged(Tag::Vector2, {bits(v.x), bits(v.y)}); }

void Writer::writeVector3(const engine::Vector3& v) { tagged(Tag::Vector3, {bits(v.x), bits(v.y), bits(v.z)}); }

void Writer::writeQuaternion(const engine::Quaternion& q) {
  tagged(Tag::Quaternion, {bits(q.x), bits(q.y), bits(q.z), bits(q.w)});
}

void Writer::writeRect(const engine::Rect& r) {
  tagged(Tag::Rect, {bits(r.x), bits(r.y), bits(r.width), bits(r.height)});
}

void Writer::writeColor(const engine::Color& c) { tagged(Tag::Color, {bits(c.r), bits(c.g), bits(c.b), bits(c.a)}); }

void Writer::writeValue(const Value& v) {
  struct Visitor {
    Writer& w;
    void operator()(std::monostate) const { w.writeNull(); }
    void operator()(const std::string& s) const { w.writeString(s); }
    void operator()(int i) const { w.writeInt(i); }
    void operator()(float f) const { w.writeFloat(f); }
    void operator()(bool b) const { w.writeBool(b); }
    void operator()(const engine::Color& c) const { w.writeColor(c); }
    void operator()(const engine::Vector2& p) const { w.writeVector2(p); }
    void operator()(const engine::Vector3& p) const { w.writeVector3(p); }
    void operator()(const engine::Quaternion& q) const { w.writeQuaternion(q); }
    void operator()(const engine::Rect& r) const { w.writeRect(r); }
    // Null still takes the reference's place, so the arguments or items after it keep their
    // positions.
    void operator()(const engine::GameObjectRef&) const { w.writeNull(); }
    void operator()(const engine::ObjectRef&) const { w.writeNull(); }
    void operator()(const engine::EnumValue& e) const { w.writeInt(e.value); }
    void operator()(const engine::ArrayValue& a) const {
      // The declared element kind goes out even where the items travel as another one; readValue
      // uses it to convert them back. Two ints take 6 bytes of header and 2 * 5 of items.
      w.beginArray(a.elementType, static_cast<std::uint32_t>(a.items.size()));
      for (auto& item : a.items) w.writeValue(item);
    }
  };
  std::visit(Visitor{*this}, static_cast<const engine::ValueStorage&>(v));
}

void writeValues(Writer& w, std::span<const Value> values) {
  // None declares no common kind, so arguments may be mixed; an empty list still writes its 6-byte
  // header.
  w.beginArray(VarType::None, static_cast<std::uint32_t>(values.size()));
  for (auto& v : values) w.writeValue(v);
}

// ---- Reader ----

bool Reader::readBool(bool& v) {
  std::uint8_t b;
  if (!tag(Tag::Bool) || !u8(b)) return false;
  if (b > 1) {
    ok_ = false;
    return false;
  }
  v = b == 1;
  return true;
}

bool Reader::readColor(engine::Color& c) {
  // The whole payload is checked here because decodeColor16 reads its 16 bytes unchecked; on
  // failure `c` keeps its value.
  if (!tag(Tag::Color) || !need(16)) return false;
  c = decodeColor16(in_.data() + pos_);
  pos_ += 16;
  return true;
}

bool Reader::readBytes(ByteView& b) {
  std::uint32_t n;
  if (!tag(Tag::Bytes) || !u32(n) || !need(n)) return false;
  b = in_.subspan(pos_, n);
  pos_ += n;
  return true;
}

bool Reader::beginArray(VarType& elementType, std::uint32_t& count) {
  std::uint8_t e;
  if (!tag(Tag::Array) || !u8(e) || !u32(count)) return false;
  // Every element takes at least one byte: a count the message cannot hold is a lie.
  if (e >= kVarTypeCount || count > remaining()) {
    ok_ = false;
    return false;
  }
  elementType = static_cast<VarType>(e);
  return true;
}

// `depth` counts the enclosing arrays. `v` is assigned after the reads of its case have succeeded,
// so a failure leaves it unchanged.
bool Reader::readValue(Value& v, int depth) {
  auto t = peekTag();
  if (!t) {
    ok_ = false;
    return false;
  }
  switch (*t) {
    case Tag::Null: ++pos_; v = Value{}; return true;
    case Tag::Bool: { bool b; if (!readBool(b)) return false; v = b; return true; }
    case Tag::Int: { std::int32_t i; if (!readInt(i)) return false; v = static_cast<int>(i); return true; }
    case Tag::Float: { float f; if (!readFloat(f)) return false; v = f; return true; }
    case Tag::String: {
      std::string_view s;
      if (!readString(s)) return false;
      v = std::string(s);
      return true;
    }
    case Tag::Vector2: { engine::Vector2 x; if (!readVector2(x)) return false; v = x; return true; }
    case Tag::Vector3: { engine::Vector3 x; if (!readVector3(x)) return false; v = x; return true; }
    case Tag::Quaternion: { engine::Quaternion x; if (!readQuaternion(x)) return false; v = x; return true; }
    case Tag::Rect: { engine::Rect x; if (!readRect(x)) return false; v = x; return true; }
    case Tag::Color: { engine::Color x; if (!readColor(x)) return false; v = x; return true; }
    case Tag::Bytes: {
      // Raw bytes have no value kind of their own: they only appear in serialisation streams.
      ok_ = false;
      return false;
    }
    case Tag::Array: {
      if (depth >= kMaxDepth) {
        ok_ = false;
        return false;
      }
      VarType element;
      std::uint32_t n;
      if (!beginArray(element, n)) return false;
      engine::ArrayValue a{element, {}};
      // beginArray has checked `n` against the bytes left, so this makes at most one Value per
      // remaining byte.
      a.items.resize(n);
      for (auto& item : a.items) {
        if (!readValue(item, depth + 1)) return false;
        if (element == VarType::None) continue;
        // Keep the array's promise about its elements (objects arrive as Null, enums as ints).
        auto c = engine::convert(item, element);
        if (!c) {
          ok_ = false;
          return false;
        }
        item = std::move(*c);
      }
      v = std::move(a);
      return true;
    }
  }
  ok_ = false;
  return false;
}

// After a failure `out` can hold the values read before the bad one, followed by default ones, so
// check the result before using `out`.
bool readValues(Reader& r, std::vector<Value>& out) {
  out.clear();
  VarType element;
  std::uint32_t n;
  if (!r.beginArray(element, n)) return false;
  out.resize(n);
  for (auto& v : out)
    if (!r.readValue(v)) return false;
  return true;
}

}  // namespace korvel::net
