/*
 * Turns values into JSON text and JSON text back into records. Writing appends straight to one
 * output string. Reading starts at decodeRoot, which parses and validates the whole text,
 * optionally steps into one envelope member, and passes the element to a callback; that callback
 * can use the readers for objects, arrays, records and single values. Readers return false on a
 * mismatch, and each enclosing level then puts its key or index in front of the error path, so the
 * path is built from the inside out. Parsed elements refer to storage owned by a per-thread parser
 * and must not outlive the decode.
 */
#include "platform/backend/codec.hpp"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace korvel::backend::codec {

namespace dom = simdjson::dom;

// A value of the parsed document. The DOM parser runs simdjson's best kernel for this CPU
// (chosen at run time) and validates the whole text before any record is touched.
struct In {
  // A small handle into the parser's document, cheap to copy. It is valid only until the same
  // parser reads another text.
  dom::element e;
};

namespace {

bool fail(DecodeError& err, std::string reason) {
  // The reason is recorded where the error occurs, with an empty path; callers add their segments
  // as they return. Clearing also removes what an earlier failure left in a reused error object.
  err.path.clear();
  err.reason = std::move(reason);
  return false;
}

bool failJson(DecodeError& err, simdjson::error_code code) {
  return fail(err, std::string("malformed JSON: ") + simdjson::error_message(code));
}

const char* typeName(dom::element_type t) {
  switch (t) {
    case dom::element_type::OBJECT: return "object";
    case dom::element_type::ARRAY: return "array";
    case dom::element_type::STRING: return "string";
    // The parser keeps three number types apart, but JSON knows only one, so messages use a single
    // word for them.
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE: return "number";
    case dom::element_type::BOOL: return "boolean";
    case dom::element_type::NULL_VALUE: return "null";
  }
  return "value";
}

bool wrongType(DecodeError& err, const char* expected, dom::element_type got) {
  return fail(err, std::string("expected ") + expected + ", got " + typeName(got));
}

bool isNumber(dom::element_type t) {
  return t == dom::element_type::INT64 || t == dom::element_type::UINT64 ||
         t == dom::element_type::DOUBLE;
}

// Text of the offending number, for messages.
std::string numberText(dom::element e) {
  switch (e.type()) {
    case dom::element_type::INT64: return std::to_string(int64_t(e));
    case dom::element_type::UINT64: return std::to_string(uint64_t(e));
    // Reached by doubles only, as callers check that the element is a number first. The conversion
    // would throw for another type. 32 characters are enough for the shortest exact form of a
    // double.
    default: {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, double(e));
      return std::string(buf, r.ptr);
    }
  }
}

void appendEscapedSegment(std::string& out, std::string_view key) {
  // Follows JSON Pointer, where '/' separates segments and '~' starts an escape: the key "a/b~c"
  // becomes "a~1b~0c". Working character by character keeps the '~' of a new escape from being
  // escaped again.
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out.push_back(c);
  }
}

void prependKey(DecodeError& err, std::string_view key) {
  std::string p = "/";
  appendEscapedSegment(p, key);
  // Inserted at the front because the innermost level reports first: a path "/name" inside "items"
  // becomes "/items/name".
  err.path.insert(0, p);
}

void prependIndex(DecodeError& err, std::size_t index) {
  // Room for the slash and the 20 digits of the largest 64-bit index. No terminator is needed,
  // since the length is passed explicitly.
  char buf[24];
  buf[0] = '/';
  auto r = std::to_chars(buf + 1, buf + sizeof buf, index);
  err.path.insert(0, buf, static_cast<std::size_t>(r.ptr - buf));
}

void toJson(dom::element e, JsonValue& out) {
  switch (e.type()) {
    case dom::element_type::OBJECT: {
      // The ordered object's own lookup is linear, so members are appended straight onto it;
      // a repeated key (rare) keeps its first place and takes the last value, as everywhere.
      out = JsonValue::object();
      auto& members = out.get_ref<JsonValue::object_t&>();
      const dom::object obj(e);
      std::unordered_map<std::string_view, std::size_t> seen;
      // Small objects are searched by a plain scan, which avoids building a hash table; from 16
      // members on, the table keeps the search for repeated keys from growing quadratically. Its
      // keys are views into the parsed document, so they stay valid while `members` grows.
      const bool indexed = obj.size() >= 16;
      if (indexed) seen.reserve(obj.size());
      members.reserve(obj.size());
      for (dom::key_value_pair kv : obj) {
        // `at` starts one past the end, meaning a new member, and is moved back if the key was
        // seen before. For {"a":1,"b":2,"a":3} the third pair gets 0, so the result is a = 3, then
        // b = 2.
        std::size_t at = members.size();
        if (indexed) {
          auto [it, fresh] = seen.try_emplace(kv.key, at);
          if (!fresh) at = it->second;
        } else {
          for (std::size_t i = 0; i < members.size(); ++i)
            if (members.begin()[static_cast<std::ptrdiff_t>(i)].first == kv.key) at = i;
        }
        if (at == members.size()) members.emplace_back(std::string(kv.key), nullptr);
        // Members are reached by position through begin(), because the ordered object's own
        // operator[] looks up by key.
        toJson(kv.value, members.begin()[static_cast<std::ptrdiff_t>(at)].second);
      }
      return;
    }
    case dom::element_type::ARRAY: {
      out = JsonValue::array();
      for (dom::element child : dom::array(e)) {
        // A placeholder is added first and then filled where it stands, so a nested value is not
        // built elsewhere and moved in.
        out.push_back(nullptr);
        toJson(child, out.back());
      }
      return;
    }
    case dom::element_type::STRING: out = std::string(std::string_view(e)); return;
    case dom::element_type::INT64: out = int64_t(e); return;
    case dom::element_type::UINT64: out = uint64_t(e); return;
    case dom::element_type::DOUBLE: out = double(e); return;
    case dom::element_type::BOOL: out = bool(e); return;
    case dom::element_type::NULL_VALUE: out = nullptr; return;
  }
}

// Invalid UTF-8 would make the whole text invalid JSON; such bytes become U+FFFD.
std::size_t utf8Length(const unsigned char* p, std::size_t n) {
  // Returns the length of the valid sequence starting at p[0], or 0 if there is none. `n` is the
  // number of bytes left, and `cont` checks it before reading, so a sequence cut off at the end
  // also gives 0. ASCII is handled by the caller and would give 0 here.
  const unsigned char c = p[0];
  auto cont = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 2) return 0;
    const unsigned char c1 = p[1];
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    // ED A0 80 would decode to U+D800, the first surrogate, which UTF-8 does not allow.
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogates
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 2) return 0;
    const unsigned char c1 = p[1];
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0;  // beyond U+10FFFF
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  // Stray continuation bytes, C0 and C1 (always overlong), and F5 and above cannot start a
  // sequence.
  return 0;
}

}  // namespace

// ---- writer ----------------------------------------------------------------------------------

void Writer::string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  // Start of the bytes that need no change and have not been copied yet. Plain characters only
  // move `i`, so a long run is appended in one piece when a special byte or the end is reached.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: {
          const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(esc, 6);
        }
      }
      ++i;
    } else if (const std::size_t len = utf8Length(p + i, n - i); len != 0) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      // Only one byte is skipped, so that the next one is examined afresh. E2 82 41 gives two
      // replacement characters, one for E2 and one for 82, and then a plain "A".
      out.append("\\ufffd");
      ++i;
    }
    // Whatever was just handled is already in the output, so the next run starts after it.
    run = i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

void Writer::integer(long long v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void Writer::unsignedInteger(unsigned long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void Writer::real(double v) {
  if (!std::isfinite(v)) {
    null();  // JSON has no NaN or infinity
    return;
  }
  char buf[32];
  // Writes the shortest text that reads back as the same double. 3.0 comes out as 3, which
  // readDouble accepts because it converts integers.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void Writer::json(const JsonValue& v) {
  // Compact output with non-ASCII text left as it is. The `replace` handler substitutes invalid
  // UTF-8, where the library's default would throw.
  out.append(v.dump(-1, ' ', false, JsonValue::error_handler_t::replace));
}

// ---- readers ---------------------------------------------------------------------------------

bool isNull(In& in) { return in.e.type() == dom::element_type::NULL_VALUE; }

// Each reader has an always-inlined body (used by the record loop below) and a public
// entry point wrapping it (used by the templates in codec.hpp).
[[gnu::always_inline]] inline bool readStringImpl(In& in, std::string& out, DecodeError& err) {
  // `s` points into the parser's storage, so the text is copied into `out`. Null is accepted and
  // gives an empty string, in line with the other readers, which turn null into their type's zero
  // value.
  std::string_view s;
  if (in.e.get_string().get(s) == simdjson::SUCCESS) {
    // Rebuilt in place rather than assigned: cheaper for the usual fresh, empty member.
    std::destroy_at(&out);
    try {
      std::construct_at(&out, s);
    } catch (...) {
      std::construct_at(&out);  // leave a valid (empty) string behind
      throw;
    }
    return true;
  }
  if (isNull(in)) {
    out.clear();
    return true;
  }
  return wrongType(err, "a string", in.e.type());
}

bool readString(In& in, std::string& out, DecodeError& err) {
  return readStringImpl(in, out, err);
}

[[gnu::always_inline]] inline bool readBoolImpl(In& in, bool& out, DecodeError& err) {
  // Only true, false and null are accepted; 0, 1 or "true" in quotes is a type error.
  if (in.e.get_bool().get(out) == simdjson::SUCCESS) return true;
  if (isNull(in)) {
    out = false;
    return true;
  }
  return wrongType(err, "a boolean", in.e.type());
}

bool readBool(In& in, bool& out, DecodeError& err) {
  return readBoolImpl(in, out, err);
}

[[gnu::always_inline]] inline bool readSignedImpl(In& in, long long& out, long long min,
                                                  long long max, DecodeError& err) {
  const auto t = in.e.type();
  // The parser uses INT64 for every integer that fits, so a UINT64 is already too large and, like
  // a double, drops to the range error. For a 32-bit field, 3000000000 is an INT64 above
  // 2147483647 and fails there too.
  if (t == dom::element_type::INT64) {
    const std::int64_t v = int64_t(in.e);
    if (v >= min && v <= max) {
      out = v;
      return true;
    }
  } else if (t == dom::element_type::NULL_VALUE) {
    out = 0;
    return true;
  } else if (!isNumber(t)) {
    return wrongType(err, "an integer", t);
  }
  return fail(err, "expected an integer from " + std::to_string(min) + " to " +
                       std::to_string(max) + ", got " + numberText(in.e));
}

bool readSigned(In& in, long long& out, long long min, long long max, DecodeError& err) {
  return readSignedImpl(in, out, min, max, err);
}

[[gnu::always_inline]] inline bool readUnsignedImpl(In& in, unsigned long long& out,
                                                    unsigned long long max, DecodeError& err) {
  const auto t = in.e.type();
  if (t == dom::element_type::INT64 || t == dom::element_type::UINT64) {
    std::uint64_t v = 0;
    // Non-negative integers normally arrive as INT64, so both integer types are admitted. For a
    // negative value get_uint64 fails, which leads to the range message below.
    if (in.e.get_uint64().get(v) == simdjson::SUCCESS && v <= max) {
      out = v;
      return true;
    }
  } else if (t == dom::element_type::NULL_VALUE) {
    out = 0;
    return true;
  } else if (!isNumber(t)) {
    return wrongType(err, "an integer", t);
  }
  return fail(err, "expected an integer from 0 to " + std::to_string(max) + ", got " +
                       numberText(in.e));
}

bool readUnsigned(In& in, unsigned long long& out, unsigned long long max, DecodeError& err) {
  return readUnsignedImpl(in, out, max, err);
}

bool readDouble(In& in, double& out, DecodeError& err) {
  if (in.e.get_double().get(out) == simdjson::SUCCESS) return true;  // integers convert too
  if (isNull(in)) {
    out = 0;
    return true;
  }
  return wrongType(err, "a number", in.e.type());
}

[[gnu::always_inline]] inline bool readDateImpl(In& in, DateTime& out, DecodeError& err) {
  std::string_view s;
  if (in.e.get_string().get(s) == simdjson::SUCCESS) {
    // At most 40 bytes of the text are quoted in the message, so a huge string cannot flood it.
    if (!DateTime::tryParse(s, out))
      return fail(err, "invalid date '" + std::string(s.substr(0, 40)) + "'");
    return true;
  }
  if (isNull(in)) {
    out = DateTime{};
    return true;
  }
  return wrongType(err, "a date string", in.e.type());
}

bool readDate(In& in, DateTime& out, DecodeError& err) {
  return readDateImpl(in, out, err);
}

bool readEnum(In& in, std::span<const std::string_view> names, std::size_t& out,
              DecodeError& err) {
  const auto t = in.e.type();
  if (t == dom::element_type::STRING) {
    const std::string_view s(in.e);
    // The result is the position in `names`, so the order of that list must match the
    // enumeration's values. With the names a, b, c, "b" gives 1, the number 2 gives 2, and the
    // number 3 is refused.
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == s) {
        out = i;
        return true;
      }
    }
    std::string reason = "unknown name '" + std::string(s.substr(0, 40)) + "'";
    // Longer lists are left out of the message to keep it readable.
    if (names.size() <= 24) {
      reason += " (expected one of";
      for (std::size_t i = 0; i < names.size(); ++i) {
        reason += i == 0 ? " " : ", ";
        reason += names[i];
      }
      reason += ")";
    }
    return fail(err, reason);
  }
  if (isNumber(t)) {
    // Value numbers are accepted too; names are what this side writes.
    std::uint64_t v = 0;
    if (in.e.get_uint64().get(v) == simdjson::SUCCESS && v < names.size()) {
      out = static_cast<std::size_t>(v);
      return true;
    }
    return fail(err, "unknown value " + numberText(in.e));
  }
  if (t == dom::element_type::NULL_VALUE) {
    out = 0;
    return true;
  }
  return wrongType(err, "a name", t);
}

bool readJson(In& in, std::shared_ptr<JsonValue>& out, DecodeError&) {
  if (isNull(in)) {
    out.reset();
    return true;
  }
  // The tree is completed before `out` is replaced, so an exception while building it leaves the
  // old value in place. Null gives an empty pointer, not a pointer to a JSON null.
  auto value = std::make_shared<JsonValue>();
  toJson(in.e, *value);
  out = std::move(value);
  return true;
}

std::size_t sizeHint(In& in) {
  // The tape stores the count (saturating at 0xFFFFFF, where size() counts by walking).
  switch (in.e.type()) {
    // Only a hint for reserving space: anything that is not a container counts as 0, and the
    // reader proper reports the wrong type later.
    case dom::element_type::ARRAY: return dom::array(in.e).size();
    case dom::element_type::OBJECT: return dom::object(in.e).size();
    default: return 0;
  }
}

bool readObject(In& in, FieldFn fn, void* ctx, DecodeError& err) {
  dom::object obj;
  if (in.e.get_object().get(obj) != simdjson::SUCCESS) {
    // Null counts as success without a call to `fn`, so the target keeps whatever it held.
    if (isNull(in)) return true;
    return wrongType(err, "an object", in.e.type());
  }
  for (dom::key_value_pair kv : obj) {
    In child{kv.value};
    // Members are passed on in document order, repeated keys included, and the first failure stops
    // the loop.
    if (!fn(ctx, kv.key, child, err)) {
      prependKey(err, kv.key);
      return false;
    }
  }
  return true;
}

namespace {

// Field names are short: an inline compare beats a call to memcmp on the hot path.
inline bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  std::size_t n = a.size();
  // Compares eight bytes at a time, then the rest singly. Copying through memcpy avoids unaligned
  // reads; the lengths are already equal, so neither side is read past its end.
  for (; n >= 8; n -= 8, p += 8, q += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, p, 8);
    std::memcpy(&y, q, 8);
    if (x != y) return false;
  }
  for (; n > 0; --n)
    if (*p++ != *q++) return false;
  return true;
}

template <class V, class ReadFn>
bool readOptional(void* member, In& in, DecodeError& err, ReadFn read) {
  auto& opt = *static_cast<std::optional<V>*>(member);
  // Null is dealt with here, so it empties the optional and never reaches `read`, which would turn
  // it into a zero value. A key that is missing altogether does not get this far and leaves the
  // optional as it was.
  if (isNull(in)) {
    opt.reset();
    return true;
  }
  if (!opt) opt.emplace();
  return read(in, *opt, err);
}

template <class Int>
bool readInt32(In& in, Int& out, DecodeError& err) {
  if constexpr (std::is_signed_v<Int>) {
    long long v = 0;
    // The limits of `Int` are passed down as the range, so the narrowing cast afterwards cannot
    // change the value.
    if (!readSignedImpl(in, v, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(),
                        err))
      return false;
    out = static_cast<Int>(v);
  } else {
    unsigned long long v = 0;
    if (!readUnsignedImpl(in, v, std::numeric_limits<Int>::max(), err)) return false;
    out = static_cast<Int>(v);
  }
  return true;
}

bool readField(const FieldEntry& f, void* member, In& in, DecodeError& err) {
  // `member` is untyped, so `kind` must name the real type of the field; a wrong pairing would
  // write through a pointer of the wrong type. Common kinds are read directly here, while Other
  // goes through the entry's own function.
  switch (f.kind) {
    case FieldKind::String: return readStringImpl(in, *static_cast<std::string*>(member), err);
    case FieldKind::Bool: return readBoolImpl(in, *static_cast<bool*>(member), err);
    case FieldKind::Int32: return readInt32(in, *static_cast<std::int32_t*>(member), err);
    case FieldKind::UInt32: return readInt32(in, *static_cast<std::uint32_t*>(member), err);
    case FieldKind::Double: return readDouble(in, *static_cast<double*>(member), err);
    case FieldKind::Date: return readDateImpl(in, *static_cast<DateTime*>(member), err);
    case FieldKind::OptionalString:
      return readOptional<std::string>(member, in, err, readStringImpl);
    case FieldKind::OptionalBool: return readOptional<bool>(member, in, err, readBoolImpl);
    case FieldKind::OptionalInt32:
      return readOptional<std::int32_t>(member, in, err, readInt32<std::int32_t>);
    case FieldKind::OptionalUInt32:
      return readOptional<std::uint32_t>(member, in, err, readInt32<std::uint32_t>);
    case FieldKind::OptionalDate: return readOptional<DateTime>(member, in, err, readDateImpl);
    case FieldKind::Other: break;
  }
  return f.read(member, in, err);
}

}  // namespace

bool readRecord(In& in, const FieldEntry* table, std::size_t count, void* record,
                DecodeError& err) {
  dom::object obj;
  if (in.e.get_object().get(obj) != simdjson::SUCCESS) {
    // Null leaves the record untouched, just as fields missing from the object keep their values.
    if (isNull(in)) return true;
    return wrongType(err, "an object", in.e.type());
  }
  // Answers usually list fields in declaration order: try the one after the last match first.
  std::size_t next = 0;
  for (dom::key_value_pair kv : obj) {
    // With fields a, b, c and keys a, c, the key a matches at 0, c is tried at 1 and found at 2,
    // and the next search wraps round to 0. An unknown key costs one full round and leaves `next`
    // alone. A repeated key is read again into the same field.
    std::size_t i = next < count ? next : 0;
    const FieldEntry* field = nullptr;
    for (std::size_t tries = 0; tries < count; ++tries) {
      if (sameKey(table[i].name, kv.key)) {
        field = &table[i];
        next = i + 1;
        break;
      }
      if (++i == count) i = 0;
    }
    if (field == nullptr) continue;  // a field this side does not know: ignored
    In child{kv.value};
    // The field's address is the record's start plus the stored byte offset, so the table has to
    // describe exactly the type that `record` points to.
    if (!readField(*field, static_cast<char*>(record) + field->offset, child, err)) {
      prependKey(err, kv.key);
      return false;
    }
  }
  return true;
}

bool readArray(In& in, ElementFn fn, void* ctx, DecodeError& err) {
  dom::array arr;
  if (in.e.get_array().get(arr) != simdjson::SUCCESS) {
    if (isNull(in)) return true;
    return wrongType(err, "an array", in.e.type());
  }
  std::size_t index = 0;
  for (dom::element element : arr) {
    In child{element};
    if (!fn(ctx, index, child, err)) {
      // A failing third element adds "/2", since positions count from zero.
      prependIndex(err, index);
      return false;
    }
    ++index;
  }
  return true;
}

bool decodeRoot(std::string_view json, std::size_t readable, std::string_view member,
                bool refuseNull, RootFn fn, void* ctx, DecodeError& err) {
  // One parser and one padded copy of the text per thread, reused: once they have grown to
  // the largest answer seen, parsing allocates nothing.
  thread_local dom::parser parser;
  // Shared by all decodes on this thread. `fn` must not start another decode on the same thread
  // while it still uses its element, and must copy what it wants to keep, because the next parse
  // overwrites the document.
  thread_local std::string padded;
  const char* text = json.data();
  // The parser may read up to SIMDJSON_PADDING bytes past the end of the text. `readable` says how
  // many bytes the caller's buffer really offers from the start of the text; only if that is too
  // few is the text copied and padded with zeros.
  if (readable < json.size() + simdjson::SIMDJSON_PADDING) {
    padded.resize(json.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(padded.data(), json.data(), json.size());
    std::memset(padded.data() + json.size(), 0, simdjson::SIMDJSON_PADDING);
    text = padded.data();
  }
  dom::element root;
  // `false` tells the parser not to make a padded copy of its own, which is why the padding had to
  // be ensured above.
  if (auto e = parser.parse(text, json.size(), false).get(root)) return failJson(err, e);

  In in{root};
  // An empty `member` means that the root itself is the value. Otherwise the root must be an
  // object with that member; the two errors here carry an empty path, since they concern the
  // envelope as a whole.
  if (!member.empty()) {
    dom::object envelope;
    if (root.get_object().get(envelope) != simdjson::SUCCESS)
      return wrongType(err, "an envelope object", root.type());
    dom::element value;
    if (envelope.at_key(member).get(value) != simdjson::SUCCESS)
      return fail(err, "the envelope has no \"" + std::string(member) + "\" member");
    in.e = value;
  }
  bool ok;
  // Most readers take null as an empty value, so a caller that needs a real answer has to have
  // null refused before `fn` runs.
  if (refuseNull && isNull(in))
    ok = fail(err, "expected an object, got null");
  else
    ok = fn(ctx, in, err);
  // Adds the outermost segment last: a failure at "/items/2/name" inside the member "data" is
  // reported as "/data/items/2/name".
  if (!ok && !member.empty()) prependKey(err, member);
  return ok;
}

}  // namespace korvel::backend::codec
