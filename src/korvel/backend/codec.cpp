#include "korvel/backend/codec.hpp"

#include <simdjson.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace korvel::backend::codec {

namespace od = simdjson::ondemand;

// A value of the text being decoded, read on demand: each reader parses exactly what it takes,
// straight into the record, and the text is never built into a tree first. Laziness must not
// let bad text through, so everything a record does not read (unknown fields, the rest of the
// envelope) is still checked, and the text must end where the value does.
struct In {
  od::value* v;          // the parser's own: copying one per member costs more than the read
  std::uint32_t depth;  // containers around this value
};

namespace {

// The readers of free-form values recurse per level. The parser keeps a start position per
// level in a table of DEFAULT_MAX_DEPTH entries and does not check it in release builds: the
// bound leaves room for the document's root and for the array a lone scalar is read in.
constexpr std::uint32_t kMaxDepth = simdjson::DEFAULT_MAX_DEPTH - 2;
constexpr std::string_view kMalformed = "malformed JSON: ";

bool fail(DecodeError& err, std::string reason) {
  err.path.clear();
  err.reason = std::move(reason);
  return false;
}

// Broken text, found wherever the reading reached it. Reported without a path (decodeRoot drops
// what the unwinding readers add), as when the whole text was checked up front.
bool failJson(DecodeError& err, simdjson::error_code code) {
  return fail(err, std::string(kMalformed) + simdjson::error_message(code));
}

bool failJson(DecodeError& err, const char* reason) { return fail(err, std::string(kMalformed) + reason); }

bool tooDeep(DecodeError& err) {
  return failJson(err, ("nested deeper than " + std::to_string(kMaxDepth) + " levels").c_str());
}

const char* typeName(od::json_type t) {
  switch (t) {
    case od::json_type::object: return "object";
    case od::json_type::array: return "array";
    case od::json_type::string: return "string";
    case od::json_type::number: return "number";
    case od::json_type::boolean: return "boolean";
    case od::json_type::null: return "null";
  }
  return "value";
}

// A read of the wrong kind failed with `code`: names the kind the text has, or reports broken
// text when that is what stopped the read.
bool wrongType(In& in, DecodeError& err, const char* expected, simdjson::error_code code) {
  od::json_type t{};
  if (code != simdjson::INCORRECT_TYPE || in.v->type().get(t) != simdjson::SUCCESS) return failJson(err, code);
  return fail(err, std::string("expected ") + expected + ", got " + typeName(t));
}

// Text of an offending number, for messages.
std::string numberText(od::number n) {
  switch (n.get_number_type()) {
    case od::number_type::signed_integer: return std::to_string(n.get_int64());
    case od::number_type::unsigned_integer: return std::to_string(n.get_uint64());
    default: {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, n.get_double());
      return std::string(buf, r.ptr);
    }
  }
}

void appendEscapedSegment(std::string& out, std::string_view key) {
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
  err.path.insert(0, p);
}

void prependIndex(DecodeError& err, std::size_t index) {
  char buf[24];
  buf[0] = '/';
  auto r = std::to_chars(buf + 1, buf + sizeof buf, index);
  err.path.insert(0, buf, static_cast<std::size_t>(r.ptr - buf));
}

// The key of a member. Keys without escapes (nearly all) are viewed in the text itself; the
// rest are unescaped into the parser's buffer. Either stays valid until the next parse.
bool keyOf(od::field& f, std::string_view& key, DecodeError& err) {
  const char* raw = f.key().raw();
  const char* p = raw;
  while (*p != '"' && *p != '\\') ++p;  // the text was indexed: the closing quote is there
  if (*p == '"') {
    key = std::string_view(raw, static_cast<std::size_t>(p - raw));
    return true;
  }
  if (auto e = f.unescaped_key().get(key)) return failJson(err, e);
  return true;
}

// Reads a value nothing will keep, only to refuse it when it is not valid JSON.
bool check(od::value v, std::uint32_t depth, DecodeError& err) {
  od::json_type t{};
  if (auto e = v.type().get(t)) return failJson(err, e);
  switch (t) {
    case od::json_type::object: {
      if (depth >= kMaxDepth) return tooDeep(err);
      od::object obj;
      if (auto e = v.get_object().get(obj)) return failJson(err, e);
      for (auto member : obj) {
        if (auto e = member.error()) return failJson(err, e);
        od::field& f = member.value_unsafe();  // in place: a copy per member costs more than its read
        std::string_view key;
        if (!keyOf(f, key, err) || !check(f.value(), depth + 1, err)) return false;
      }
      return true;
    }
    case od::json_type::array: {
      if (depth >= kMaxDepth) return tooDeep(err);
      od::array arr;
      if (auto e = v.get_array().get(arr)) return failJson(err, e);
      for (auto element : arr) {
        od::value child;
        if (auto e = std::move(element).get(child)) return failJson(err, e);
        if (!check(child, depth + 1, err)) return false;
      }
      return true;
    }
    case od::json_type::string: {
      std::string_view s;
      if (auto e = v.get_string().get(s)) return failJson(err, e);
      return true;
    }
    case od::json_type::number: {
      od::number n;
      if (auto e = v.get_number().get(n)) return failJson(err, e);
      return true;
    }
    case od::json_type::boolean: {
      bool b;
      if (auto e = v.get_bool().get(b)) return failJson(err, e);
      return true;
    }
    case od::json_type::null: {
      bool isNull = false;
      if (auto e = v.is_null().get(isNull)) return failJson(err, e);
      return isNull || failJson(err, "not a literal");
    }
  }
  return failJson(err, "unknown value");
}

bool toJson(od::value v, JsonValue& out, std::uint32_t depth, DecodeError& err) {
  od::json_type t{};
  if (auto e = v.type().get(t)) return failJson(err, e);
  switch (t) {
    case od::json_type::object: {
      if (depth >= kMaxDepth) return tooDeep(err);
      od::object obj;
      if (auto e = v.get_object().get(obj)) return failJson(err, e);
      // The ordered object's own lookup is linear, so members are appended straight onto it;
      // a repeated key (rare) keeps its first place and takes the last value, as everywhere.
      // Past a few members an index finds repeats.
      out = JsonValue::object();
      auto& members = out.get_ref<JsonValue::object_t&>();
      std::unordered_map<std::string, std::size_t> seen;
      constexpr std::size_t kIndexFrom = 16;
      for (auto member : obj) {
        if (auto e = member.error()) return failJson(err, e);
        od::field& f = member.value_unsafe();  // in place: a copy per member costs more than its read
        std::string_view key;
        if (!keyOf(f, key, err)) return false;
        std::size_t at = members.size();
        if (members.size() < kIndexFrom) {
          for (std::size_t i = 0; i < members.size(); ++i)
            if (members.begin()[static_cast<std::ptrdiff_t>(i)].first == key) at = i;
        } else {
          if (seen.empty())
            for (std::size_t i = 0; i < members.size(); ++i) seen.try_emplace(members.begin()[static_cast<std::ptrdiff_t>(i)].first, i);
          auto [it, fresh] = seen.try_emplace(std::string(key), at);
          if (!fresh) at = it->second;
        }
        if (at == members.size()) members.emplace_back(std::string(key), nullptr);
        if (!toJson(f.value(), members.begin()[static_cast<std::ptrdiff_t>(at)].second, depth + 1, err)) return false;
      }
      return true;
    }
    case od::json_type::array: {
      if (depth >= kMaxDepth) return tooDeep(err);
      od::array arr;
      if (auto e = v.get_array().get(arr)) return failJson(err, e);
      out = JsonValue::array();
      for (auto element : arr) {
        od::value child;
        if (auto e = std::move(element).get(child)) return failJson(err, e);
        out.push_back(nullptr);
        if (!toJson(child, out.back(), depth + 1, err)) return false;
      }
      return true;
    }
    case od::json_type::string: {
      std::string_view s;
      if (auto e = v.get_string().get(s)) return failJson(err, e);
      out = std::string(s);
      return true;
    }
    case od::json_type::number: {
      od::number n;
      if (auto e = v.get_number().get(n)) return failJson(err, e);
      switch (n.get_number_type()) {
        case od::number_type::signed_integer: out = n.get_int64(); break;
        case od::number_type::unsigned_integer: out = n.get_uint64(); break;
        default: out = n.get_double(); break;
      }
      return true;
    }
    case od::json_type::boolean: {
      bool b = false;
      if (auto e = v.get_bool().get(b)) return failJson(err, e);
      out = b;
      return true;
    }
    case od::json_type::null: {
      bool isNull = false;
      if (auto e = v.is_null().get(isNull)) return failJson(err, e);
      if (!isNull) return failJson(err, "not a literal");
      out = nullptr;
      return true;
    }
  }
  return failJson(err, "unknown value");
}

// Invalid UTF-8 would make the whole text invalid JSON; such bytes become U+FFFD.
std::size_t utf8Length(const unsigned char* p, std::size_t n) {
  const unsigned char c = p[0];
  auto cont = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 2) return 0;
    const unsigned char c1 = p[1];
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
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
  return 0;
}

}  // namespace

// ---- writer ----------------------------------------------------------------------------------

void Writer::string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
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
      out.append("\\ufffd");
      ++i;
    }
    run = i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

void Writer::integer(long long v) {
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
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void Writer::json(const JsonValue& v) {
  out.append(v.dump(-1, ' ', false, JsonValue::error_handler_t::replace));
}

// ---- readers ---------------------------------------------------------------------------------

[[gnu::always_inline]] inline bool isNullImpl(In& in) {
  // The type first: asking a document's root container whether it is null is not allowed.
  od::json_type type{};
  if (in.v->type().get(type) != simdjson::SUCCESS || type != od::json_type::null) return false;
  bool null = false;
  return in.v->is_null().get(null) == simdjson::SUCCESS && null;  // consumes only a null
}

bool isNull(In& in) { return isNullImpl(in); }

namespace {

// The first quote or backslash from p on. The text is padded and a string in it is closed,
// so reading in words is safe; the first byte the word test flags is exact.
[[gnu::always_inline]] inline const char* quoteOrBackslash(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  for (;; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t q = w ^ (kOnes * '"'), b = w ^ (kOnes * '\\');
    const std::uint64_t hit = ((q - kOnes) & ~q & kHigh) | ((b - kOnes) & ~b & kHigh);
    if (hit != 0) return p + (std::countr_zero(hit) >> 3);
  }
}

// A string's text. One without escapes (nearly all) is viewed where it stands, sparing the
// parser's unescaping copy; the rest are unescaped into the parser's buffer. The text was
// checked for bad UTF-8 and raw control characters when it was indexed.
[[gnu::always_inline]] inline simdjson::error_code takeString(In& in, std::string_view& out) {
  const char* start = in.v->raw_json_token().data();
  if (*start == '"') {
    const char* end = quoteOrBackslash(start + 1);
    if (*end == '"') {
      od::raw_json_string raw;
      if (auto e = in.v->get_raw_json_string().get(raw)) return e;  // moves past it
      out = std::string_view(start + 1, static_cast<std::size_t>(end - start - 1));
      return simdjson::SUCCESS;
    }
  }
  return in.v->get_string().get(out);
}

}  // namespace

// Each reader has an always-inlined body (used by the record loop below) and a public
// entry point wrapping it (used by the templates in codec.hpp). A reader tries the kind it
// expects first; null, the wrong kind and broken text are told apart only when that fails.
[[gnu::always_inline]] inline bool readStringImpl(In& in, std::string& out, DecodeError& err) {
  std::string_view s;
  const auto e = takeString(in, s);
  if (e == simdjson::SUCCESS) {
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
  if (isNullImpl(in)) {
    out.clear();
    return true;
  }
  return wrongType(in, err, "a string", e);
}

bool readString(In& in, std::string& out, DecodeError& err) {
  return readStringImpl(in, out, err);
}

[[gnu::always_inline]] inline bool readBoolImpl(In& in, bool& out, DecodeError& err) {
  const auto e = in.v->get_bool().get(out);
  if (e == simdjson::SUCCESS) return true;
  if (isNullImpl(in)) {
    out = false;
    return true;
  }
  return wrongType(in, err, "a boolean", e);
}

bool readBool(In& in, bool& out, DecodeError& err) {
  return readBoolImpl(in, out, err);
}

namespace {

// After a failed integer read: null, the wrong kind, broken text, or a number outside
// [min, max] (a fraction, or too large for the type).
bool integerFailure(In& in, DecodeError& err, simdjson::error_code e, const std::string& range) {
  od::json_type t{};
  if (in.v->type().get(t) != simdjson::SUCCESS) return failJson(err, e);
  if (t != od::json_type::number) return wrongType(in, err, "an integer", e);
  od::number n;
  if (auto ne = in.v->get_number().get(n)) return failJson(err, ne);
  return fail(err, "expected an integer from " + range + ", got " + numberText(n));
}

}  // namespace

[[gnu::always_inline]] inline bool readSignedImpl(In& in, long long& out, long long min,
                                                  long long max, DecodeError& err) {
  std::int64_t v = 0;
  auto e = in.v->get_int64().get(v);
  if (e == simdjson::SUCCESS) {
    if (v >= min && v <= max) {
      out = v;
      return true;
    }
    e = simdjson::NUMBER_OUT_OF_RANGE;
  } else if (isNullImpl(in)) {
    out = 0;
    return true;
  }
  return integerFailure(in, err, e, std::to_string(min) + " to " + std::to_string(max));
}

bool readSigned(In& in, long long& out, long long min, long long max, DecodeError& err) {
  return readSignedImpl(in, out, min, max, err);
}

[[gnu::always_inline]] inline bool readUnsignedImpl(In& in, unsigned long long& out,
                                                    unsigned long long max, DecodeError& err) {
  std::uint64_t v = 0;
  auto e = in.v->get_uint64().get(v);
  if (e == simdjson::SUCCESS) {
    if (v <= max) {
      out = v;
      return true;
    }
    e = simdjson::NUMBER_OUT_OF_RANGE;
  } else if (isNullImpl(in)) {
    out = 0;
    return true;
  }
  return integerFailure(in, err, e, "0 to " + std::to_string(max));
}

bool readUnsigned(In& in, unsigned long long& out, unsigned long long max, DecodeError& err) {
  return readUnsignedImpl(in, out, max, err);
}

bool readDouble(In& in, double& out, DecodeError& err) {
  const auto e = in.v->get_double().get(out);  // integers convert too
  if (e == simdjson::SUCCESS) return true;
  if (isNullImpl(in)) {
    out = 0;
    return true;
  }
  return wrongType(in, err, "a number", e);
}

[[gnu::always_inline]] inline bool readDateImpl(In& in, DateTime& out, DecodeError& err) {
  std::string_view s;
  const auto e = takeString(in, s);
  if (e == simdjson::SUCCESS) {
    if (!DateTime::tryParse(s, out))
      return fail(err, "invalid date '" + std::string(s.substr(0, 40)) + "'");
    return true;
  }
  if (isNullImpl(in)) {
    out = DateTime{};
    return true;
  }
  return wrongType(in, err, "a date string", e);
}

bool readDate(In& in, DateTime& out, DecodeError& err) {
  return readDateImpl(in, out, err);
}

bool readEnum(In& in, std::span<const std::string_view> names, std::size_t& out,
              DecodeError& err) {
  od::json_type t{};
  if (auto e = in.v->type().get(t)) return failJson(err, e);
  if (t == od::json_type::string) {
    std::string_view s;
    if (auto e = in.v->get_string().get(s)) return failJson(err, e);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == s) {
        out = i;
        return true;
      }
    }
    std::string reason = "unknown name '" + std::string(s.substr(0, 40)) + "'";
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
  if (t == od::json_type::number) {
    // Value numbers are accepted too; names are what this side writes.
    od::number n;
    if (auto e = in.v->get_number().get(n)) return failJson(err, e);
    if (n.get_number_type() == od::number_type::signed_integer && n.get_int64() >= 0 &&
        static_cast<std::uint64_t>(n.get_int64()) < names.size()) {
      out = static_cast<std::size_t>(n.get_int64());
      return true;
    }
    return fail(err, "unknown value " + numberText(n));
  }
  if (isNullImpl(in)) {
    out = 0;
    return true;
  }
  return wrongType(in, err, "a name", simdjson::INCORRECT_TYPE);
}

bool readJson(In& in, std::shared_ptr<JsonValue>& out, DecodeError& err) {
  if (isNullImpl(in)) {
    out.reset();
    return true;
  }
  auto value = std::make_shared<JsonValue>();
  if (!toJson(*in.v, *value, in.depth, err)) return false;
  out = std::move(value);
  return true;
}

// Counting first would walk every container twice; containers grow as they are read instead.
std::size_t sizeHint(In&) { return 0; }

bool readObject(In& in, FieldFn fn, void* ctx, DecodeError& err, ReserveFn reserve) {
  od::object obj;
  if (const auto e = in.v->get_object().get(obj)) {
    if (isNullImpl(in)) return true;
    return wrongType(in, err, "an object", e);
  }
  if (in.depth >= kMaxDepth) return tooDeep(err);
  if (reserve) {
    // Counting walks the members' structure only (values are skipped), then starts over.
    std::size_t members = 0;
    for (auto member : obj) {
      if (auto e = member.error()) return failJson(err, e);
      ++members;
    }
    if (auto e = obj.reset().error()) return failJson(err, e);
    reserve(ctx, members);
  }
  for (auto member : obj) {
    if (auto e = member.error()) return failJson(err, e);
    od::field& f = member.value_unsafe();  // in place: a copy per member costs more than its read
    std::string_view key;
    if (!keyOf(f, key, err)) return false;
    In child{&f.value(), in.depth + 1};
    if (!fn(ctx, key, child, err)) {
      prependKey(err, key);
      return false;
    }
  }
  return true;
}

namespace {

// Field names are short: an inline compare beats a call to memcmp on the hot path. `raw` is
// a key as it stands in the text, just after its opening quote; the name matches when the key
// ends right after it. The text is padded, so reading past a short key is safe, and a name (an
// identifier: no quote, no backslash) differs from the text at its closing quote. The byte
// after the name is looked at first: most names of another length fail there. Then the name
// is compared in (overlapping) words, without a loop for names up to 16 bytes.
inline bool sameKey(std::string_view name, const char* raw) {
  const std::size_t n = name.size();
  if (raw[n] != '"') return false;
  const char* p = name.data();
  auto word8 = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  auto word4 = [](const char* at) {
    std::uint32_t w;
    std::memcpy(&w, at, 4);
    return w;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (word8(p + i) != word8(raw + i)) return false;
    return word8(p + n - 8) == word8(raw + n - 8);
  }
  if (n >= 4) return word4(p) == word4(raw) && word4(p + n - 4) == word4(raw + n - 4);
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != raw[i]) return false;
  return true;
}

template <class V, class ReadFn>
bool readOptional(void* member, In& in, DecodeError& err, ReadFn read) {
  auto& opt = *static_cast<std::optional<V>*>(member);
  if (isNullImpl(in)) {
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

// The entry of `key` (as it stands in the text), starting at the one after the last match;
// `next` moves past a match. Null for a field this side does not know.
const FieldEntry* findField(const FieldEntry* table, std::size_t count, const char* raw, std::size_t& next) {
  std::size_t i = next < count ? next : 0;
  for (std::size_t tries = 0; tries < count; ++tries) {
    if (sameKey(table[i].name, raw)) {
      next = i + 1;
      return &table[i];
    }
    if (++i == count) i = 0;
  }
  return nullptr;
}

}  // namespace

bool readRecord(In& in, const FieldEntry* table, std::size_t count, void* record,
                DecodeError& err) {
  od::object obj;
  if (const auto e = in.v->get_object().get(obj)) {
    if (isNullImpl(in)) return true;
    return wrongType(in, err, "an object", e);
  }
  if (in.depth >= kMaxDepth) return tooDeep(err);
  // Answers usually list fields in declaration order: try the one after the last match first.
  std::size_t next = 0;
  for (auto member : obj) {
    if (auto e = member.error()) return failJson(err, e);
    od::field& f = member.value_unsafe();  // in place: a copy per member costs more than its read
    const FieldEntry* field = findField(table, count, f.key().raw(), next);
    std::string_view key;
    if (field == nullptr) {
      // Unknown, or known but written with escapes.
      if (!keyOf(f, key, err)) return false;
      for (std::size_t i = 0; i < count && field == nullptr; ++i)
        if (table[i].name == key) field = &table[i];
      if (field == nullptr) {
        // A field this side does not know: ignored, but it must be valid JSON.
        if (!check(f.value(), in.depth + 1, err)) return false;
        continue;
      }
    }
    In child{&f.value(), in.depth + 1};
    if (!readField(*field, static_cast<char*>(record) + field->offset, child, err)) {
      prependKey(err, field->name);
      return false;
    }
  }
  return true;
}

bool readArray(In& in, ElementFn fn, void* ctx, DecodeError& err) {
  od::array arr;
  if (const auto e = in.v->get_array().get(arr)) {
    if (isNullImpl(in)) return true;
    return wrongType(in, err, "an array", e);
  }
  if (in.depth >= kMaxDepth) return tooDeep(err);
  std::size_t index = 0;
  for (auto element : arr) {
    od::value value;
    if (auto e = std::move(element).get(value)) return failJson(err, e);
    In child{&value, in.depth + 1};
    if (!fn(ctx, index, child, err)) {
      prependIndex(err, index);
      return false;
    }
    ++index;
  }
  return true;
}

namespace {

// Reads the root value, or the envelope's `member`, with fn; every other part of the envelope
// is checked.
bool decodeValue(od::value& root, std::string_view member, bool refuseNull, RootFn fn, void* ctx,
                 DecodeError& err) {
  In in{&root, 0};
  if (member.empty()) {
    if (refuseNull && isNullImpl(in)) return fail(err, "expected an object, got null");
    return fn(ctx, in, err);
  }
  od::object envelope;
  if (auto e = root.get_object().get(envelope)) return wrongType(in, err, "an envelope object", e);
  bool found = false;
  for (auto part : envelope) {
    if (auto e = part.error()) return failJson(err, e);
    od::field& f = part.value_unsafe();  // in place: a copy per member costs more than its read
    std::string_view key;
    if (!keyOf(f, key, err)) return false;
    if (found || key != member) {
      if (!check(f.value(), 1, err)) return false;
      continue;
    }
    found = true;
    In value{&f.value(), 1};
    const bool ok = refuseNull && isNull(value) ? fail(err, "expected an object, got null") : fn(ctx, value, err);
    if (!ok) {
      prependKey(err, member);
      return false;
    }
  }
  if (!found) return fail(err, "the envelope has no \"" + std::string(member) + "\" member");
  return true;
}

}  // namespace

bool decodeRoot(std::string_view json, std::size_t readable, std::string_view member,
                bool refuseNull, RootFn fn, void* ctx, DecodeError& err) {
  // One parser and one padded copy of the text per thread, reused: once they have grown to
  // the largest answer seen, parsing allocates nothing.
  thread_local od::parser parser;
  thread_local std::string padded;
  std::size_t start = 0;
  while (start < json.size() && (json[start] == ' ' || json[start] == '\t' || json[start] == '\n' || json[start] == '\r'))
    ++start;
  // The parser reads values only inside an array or object: a lone scalar (or nothing) is read
  // as the one element of an array around it.
  const bool wrapped = start == json.size() || (json[start] != '{' && json[start] != '[');
  const char* text = json.data();
  std::size_t length = json.size();
  if (wrapped) {
    length = json.size() + 2;
    padded.resize(length + simdjson::SIMDJSON_PADDING);
    padded[0] = '[';
    std::memcpy(padded.data() + 1, json.data(), json.size());
    padded[length - 1] = ']';
    std::memset(padded.data() + length, 0, simdjson::SIMDJSON_PADDING);
    text = padded.data();
  } else if (readable < json.size() + simdjson::SIMDJSON_PADDING) {
    padded.resize(json.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(padded.data(), json.data(), json.size());
    std::memset(padded.data() + json.size(), 0, simdjson::SIMDJSON_PADDING);
    text = padded.data();
  }
  od::document doc;
  bool ok = true;
  if (auto e = parser.iterate(text, length, length + simdjson::SIMDJSON_PADDING).get(doc)) {
    ok = failJson(err, e);
  } else if (!wrapped) {
    od::value root;
    if (auto ge = doc.get_value().get(root))
      ok = failJson(err, ge);
    else
      ok = decodeValue(root, member, refuseNull, fn, ctx, err);
  } else {
    od::array around;
    std::size_t values = 0;
    if (auto ae = doc.get_array().get(around)) {
      ok = failJson(err, ae);
    } else {
      for (auto element : around) {
        od::value root;
        if (auto ee = std::move(element).get(root)) {
          ok = failJson(err, ee);
          break;
        }
        if (++values > 1) {
          ok = failJson(err, "more than one value");
          break;
        }
        if (!(ok = decodeValue(root, member, refuseNull, fn, ctx, err))) break;
      }
      if (ok && values == 0) ok = failJson(err, "no value");
    }
  }
  // The value read must be the whole text.
  if (ok && doc.current_location().error() != simdjson::OUT_OF_BOUNDS) ok = failJson(err, "content after the value");
  if (!ok && std::string_view(err.reason).starts_with(kMalformed)) err.path.clear();
  return ok;
}

}  // namespace korvel::backend::codec
