#pragma once
// JSON codec of the back-end records. Each record type states its fields once, right after the
// struct, with KORVEL_RECORD(Type, Field...); encoding and decoding both derive from that list.
// Enumerations state their value names once with KORVEL_ENUM(Type, Name...).
//
//   struct StatisticValue { std::string StatisticName; std::int32_t Value = 0; ... };
//   KORVEL_RECORD(StatisticValue, StatisticName, Value, Version)
//
//   std::string text = encode(value);                        // compact JSON
//   Result<StatisticValue> r = decode<StatisticValue>(text);  // r.ok(), r.value(), r.error()
//
// Decoding runs on simdjson's On-Demand parser (one per thread, reused); simdjson itself stays
// inside codec.cpp so that the many files including the records do not pay for its header.
// Wire rules (optionals, maps, enums, dates, shared records) are described in docs/wire.md.

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "korvel/engine/enums.hpp"
#include "korvel/backend/datetime.hpp"

namespace korvel::backend {

// Any JSON value, for fields the service leaves free-form (custom data, script arguments and
// results, event bodies). Objects keep their member order. Such fields are held by
// std::shared_ptr<JsonValue>, so this header needs only the forward declaration.
using JsonValue = nlohmann::ordered_json;

struct DecodeError {
  std::string path;    // JSON Pointer into the decoded text, e.g. "/Inventory/3/ItemId"; "" = root
  std::string reason;  // e.g. "expected a string, got number"
  std::string message() const { return path.empty() ? reason : path + ": " + reason; }
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(DecodeError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Calling value() on an error (or error() on a value) throws std::bad_variant_access.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const DecodeError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, DecodeError> state_;
};

// A map from text to V that keeps its entries in insertion order: decoded maps keep the order
// of the JSON text, which is the "enumeration order" actions hand out as parallel arrays.
// Small maps are searched in place; from kIndexedFrom entries on, a hash index of positions
// finds keys, so a map built from n keys costs O(n), not O(n^2) (an answer or a request can
// carry a hundred thousand keys). Keys must not be changed through iterators.
template <class V>
class OrderedMap {
 public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = std::pair<std::string, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> init) {
    for (const auto& kv : init) insert_or_assign(kv.first, kv.second);
  }

  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  void clear() noexcept {
    items_.clear();
    slots_.clear();
  }
  // Room for n entries, and for their index, so that building a map of known size moves and
  // re-indexes nothing.
  void reserve(std::size_t n) {
    items_.reserve(n);
    if (n >= kIndexedFrom && slots_.size() < 2 * n) rebuild(n);
  }
  const std::vector<value_type>& entries() const noexcept { return items_; }

  iterator find(std::string_view key) { return items_.begin() + static_cast<std::ptrdiff_t>(position(key)); }
  const_iterator find(std::string_view key) const {
    return items_.begin() + static_cast<std::ptrdiff_t>(position(key));
  }
  bool contains(std::string_view key) const { return position(key) != items_.size(); }
  // The value under key, or nullptr.
  V* get(std::string_view key) {
    const std::size_t i = position(key);
    return i == items_.size() ? nullptr : &items_[i].second;
  }
  const V* get(std::string_view key) const {
    const std::size_t i = position(key);
    return i == items_.size() ? nullptr : &items_[i].second;
  }
  V& at(std::string_view key) {
    if (V* v = get(key)) return *v;
    throw std::out_of_range("OrderedMap: no key '" + std::string(key) + "'");
  }
  const V& at(std::string_view key) const {
    if (const V* v = get(key)) return *v;
    throw std::out_of_range("OrderedMap: no key '" + std::string(key) + "'");
  }
  // Inserts a default value at the end when the key is new.
  V& operator[](std::string_view key) {
    const std::size_t n = items_.size();
    if (n < kIndexedFrom && slots_.empty()) {
      for (std::size_t i = 0; i < n; ++i)
        if (items_[i].first == key) return items_[i].second;
      return append(std::string(key), V{}).second;
    }
    // One hash serves the search and the new entry's slot.
    const std::uint64_t h = hashOf(key);
    const std::size_t i = position(key, h);
    if (i != n) return items_[i].second;
    return appendHashed(std::string(key), V{}, h).second;
  }
  // A new key goes to the end; an existing key keeps its place and takes the new value.
  std::pair<iterator, bool> insert_or_assign(std::string key, V value) {
    auto it = find(key);
    if (it != end()) {
      it->second = std::move(value);
      return {it, false};
    }
    append(std::move(key), std::move(value));
    return {std::prev(items_.end()), true};
  }
  // Inserts only when the key is new.
  std::pair<iterator, bool> emplace(std::string key, V value) {
    auto it = find(key);
    if (it != end()) return {it, false};
    append(std::move(key), std::move(value));
    return {std::prev(items_.end()), true};
  }
  bool erase(std::string_view key) {
    const std::size_t i = position(key);
    if (i == items_.size()) return false;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    slots_.clear();  // positions after i moved; rebuilt on the next indexed lookup
    return true;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(items_.size());
    for (const auto& kv : items_) out.push_back(kv.first);
    return out;
  }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.items_ == b.items_; }

  static constexpr std::size_t kIndexedFrom = 16;

 private:
  // Open addressing, at most half full. A slot holds the entry's position + 1 (0 = empty) in
  // its low half and the high half of the key's hash in its high half, so a probe compares
  // keys only when the hashes agree. A key's first slot comes from that half too, so a larger
  // index is built from the slots alone, without hashing a key again. Mutable: a const lookup
  // may build the index it lacks. While there is an index, it holds every entry.
  static std::uint64_t hashOf(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }
  static std::uint64_t tagOf(std::uint64_t hash) noexcept { return hash & 0xFFFFFFFF00000000ull; }
  static std::size_t homeOf(std::uint64_t hashOrSlot, std::size_t mask) noexcept {
    return static_cast<std::size_t>(hashOrSlot >> 32) & mask;
  }

  std::size_t position(std::string_view key) const {
    const std::size_t n = items_.size();
    if (n < kIndexedFrom && slots_.empty()) {
      for (std::size_t i = 0; i < n; ++i)
        if (items_[i].first == key) return i;
      return n;
    }
    return position(key, hashOf(key));
  }
  std::size_t position(std::string_view key, std::uint64_t h) const {
    const std::size_t n = items_.size();
    if (slots_.size() < 2 * n) rebuild(n);
    const std::uint64_t tag = tagOf(h);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = homeOf(h, mask);; s = (s + 1) & mask) {
      const std::uint64_t slot = slots_[s];
      if (slot == 0) return n;
      const std::size_t p = static_cast<std::uint32_t>(slot) - 1;
      if (tagOf(slot) == tag && items_[p].first == key) return p;
    }
  }
  static void placeSlot(std::vector<std::uint64_t>& slots, std::uint64_t slot) {
    const std::size_t mask = slots.size() - 1;
    std::size_t s = homeOf(slot, mask);
    while (slots[s] != 0) s = (s + 1) & mask;
    slots[s] = slot;
  }
  void place(std::size_t i, std::uint64_t h) const {
    placeSlot(slots_, tagOf(h) | static_cast<std::uint32_t>(i + 1));
  }
  // An index for at least `room` entries (twice the slots), indexing those there are: from the
  // old index when there is one, else from the keys.
  void rebuild(std::size_t room) const {
    std::size_t cap = 64;
    while (cap < 2 * room) cap *= 2;
    if (!slots_.empty()) {
      std::vector<std::uint64_t> old(cap, 0);
      old.swap(slots_);
      for (const std::uint64_t slot : old)
        if (slot != 0) placeSlot(slots_, slot);
      return;
    }
    slots_.assign(cap, 0);
    for (std::size_t i = 0; i < items_.size(); ++i) place(i, hashOf(items_[i].first));
  }
  value_type& append(std::string key, V value) {
    if (slots_.empty() && items_.size() + 1 < kIndexedFrom) {
      items_.emplace_back(std::move(key), std::move(value));
      return items_.back();
    }
    const std::uint64_t h = hashOf(key);
    return appendHashed(std::move(key), std::move(value), h);
  }
  value_type& appendHashed(std::string key, V value, std::uint64_t h) {
    const std::size_t n = items_.size() + 1;
    if (slots_.size() < 2 * n) rebuild(2 * n);  // room doubles, so appends stay amortised O(1)
    items_.emplace_back(std::move(key), std::move(value));
    place(n - 1, h);
    return items_.back();
  }

  std::vector<value_type> items_;
  mutable std::vector<std::uint64_t> slots_;
};

// ---------------------------------------------------------------------------------------------
// Field lists and enum name tables.

// A for-each over macro arguments, comma separated. KORVEL_PP_FOR_EACH takes up to 256
// arguments (enumerations with many names); KORVEL_PP_FOR_EACH_64 up to 64, and rescans less.
#define KORVEL_PP_PARENS ()
#define KORVEL_PP_EXPAND(...) \
  KORVEL_PP_EXPAND4(KORVEL_PP_EXPAND4(KORVEL_PP_EXPAND4(KORVEL_PP_EXPAND4(__VA_ARGS__))))
#define KORVEL_PP_EXPAND4(...) \
  KORVEL_PP_EXPAND3(KORVEL_PP_EXPAND3(KORVEL_PP_EXPAND3(KORVEL_PP_EXPAND3(__VA_ARGS__))))
#define KORVEL_PP_EXPAND3(...) \
  KORVEL_PP_EXPAND2(KORVEL_PP_EXPAND2(KORVEL_PP_EXPAND2(KORVEL_PP_EXPAND2(__VA_ARGS__))))
#define KORVEL_PP_EXPAND2(...) \
  KORVEL_PP_EXPAND1(KORVEL_PP_EXPAND1(KORVEL_PP_EXPAND1(KORVEL_PP_EXPAND1(__VA_ARGS__))))
#define KORVEL_PP_EXPAND1(...) __VA_ARGS__
#define KORVEL_PP_FOR_EACH(m, ...) \
  __VA_OPT__(KORVEL_PP_EXPAND(KORVEL_PP_FOR_EACH_HELPER(m, __VA_ARGS__)))
#define KORVEL_PP_FOR_EACH_64(m, ...) \
  __VA_OPT__(KORVEL_PP_EXPAND3(KORVEL_PP_FOR_EACH_HELPER(m, __VA_ARGS__)))
#define KORVEL_PP_FOR_EACH_HELPER(m, a, ...) \
  m(a) __VA_OPT__(, KORVEL_PP_FOR_EACH_AGAIN KORVEL_PP_PARENS(m, __VA_ARGS__))
#define KORVEL_PP_FOR_EACH_AGAIN() KORVEL_PP_FOR_EACH_HELPER

// The field list of a record: member name == wire name. Use in the record's namespace, after
// the struct. A record may list no fields (an empty request or answer), and up to 64.
#define KORVEL_RECORD(Type, ...)                                                        \
  [[maybe_unused]] constexpr auto korvelFields(const Type*) noexcept {                  \
    using KorvelRecordSelf [[maybe_unused]] = Type;                                     \
    return ::korvel::backend::codec::FieldList<KORVEL_PP_FOR_EACH_64(                   \
        KORVEL_RECORD_POINTER_, __VA_ARGS__)>{                                           \
        {KORVEL_PP_FOR_EACH_64(KORVEL_RECORD_NAME_, __VA_ARGS__)}};                     \
  }                                                                                      \
  KORVEL_RECORD_INSTANCES(Type)
#define KORVEL_RECORD_POINTER_(F) &KorvelRecordSelf::F
#define KORVEL_RECORD_NAME_(F) std::string_view{#F}

// The reader and writer of a record are compiled once, in the records file's own translation
// unit (records_*.cpp), and only declared everywhere else: a file that decodes a record then
// compiles a call, not the whole tree of its members. A records header sets
// KORVEL_RECORD_INSTANCES for its own records (see records_models.hpp); elsewhere (a record
// local to one file) it is empty and the record compiles where it is used.
#define KORVEL_RECORD_INSTANCES(Type)
#define KORVEL_RECORD_CODEC_(LINKAGE, Type)                                                        \
  LINKAGE bool ::korvel::backend::codec::readValue<Type>(::korvel::backend::codec::In&, Type&,     \
                                                         ::korvel::backend::DecodeError&);          \
  LINKAGE void ::korvel::backend::codec::writeValue<Type>(::korvel::backend::codec::Writer&, const Type&);

// Enumerations travel by name: KORVEL_ENUM (platform/engine/enums.hpp) gives them korvelEnumNames.

namespace codec {

// The members of a record (as member pointers) with their wire names, in declaration order.
// One class template per record, so listing a record costs the compiler little.
template <auto... Ptrs>
struct FieldList {
  std::array<std::string_view, sizeof...(Ptrs)> names;
};

template <class T>
concept Record = std::is_class_v<T> && requires(const T* p) { korvelFields(p); };

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) { korvelEnumNames(e); };

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsShared : std::false_type {};
template <class T> struct IsShared<std::shared_ptr<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class T> struct IsMap<OrderedMap<T>> : std::true_type {};

}  // namespace codec

template <codec::NamedEnum E>
constexpr std::size_t enumCount() {
  return korvelEnumNames(E{}).size();
}

// The wire name of an enumeration value; empty for a value outside the name table.
template <codec::NamedEnum E>
constexpr std::string_view enumName(E value) {
  constexpr auto names = korvelEnumNames(E{});
  const auto i = static_cast<std::size_t>(value);
  return i < names.size() ? names[i] : std::string_view{};
}

template <codec::NamedEnum E>
constexpr std::optional<E> enumFromName(std::string_view name) {
  constexpr auto names = korvelEnumNames(E{});
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// The value numbered n (0-based), or nullopt.
template <codec::NamedEnum E>
constexpr std::optional<E> enumFromNumber(long long n) {
  if (n < 0 || static_cast<unsigned long long>(n) >= enumCount<E>()) return std::nullopt;
  return static_cast<E>(n);
}

// ---------------------------------------------------------------------------------------------
// Machinery. Not for direct use: call encode / decode / decodeData below.

namespace codec {

// Compact JSON writer.
class Writer {
 public:
  std::string out;

  void raw(std::string_view s) { out.append(s); }
  void raw(char c) { out.push_back(c); }
  void string(std::string_view s);  // quoted; escapes as JSON requires, repairs bad UTF-8
  void integer(long long v);
  void unsignedInteger(unsigned long long v);
  void real(double v);  // shortest text that reads back to the same double; NaN/inf -> null
  void boolean(bool v) { out.append(v ? "true" : "false"); }
  void null() { out.append("null"); }
  void json(const JsonValue& v);
};

// A cursor on one JSON value of the text being decoded (defined in codec.cpp). Each reader
// consumes the value; JSON null is read as the type's default (see docs/wire.md).
struct In;
using FieldFn = bool (*)(void* ctx, std::string_view key, In& value, DecodeError& err);
using ElementFn = bool (*)(void* ctx, std::size_t index, In& value, DecodeError& err);
using RootFn = bool (*)(void* ctx, In& value, DecodeError& err);

bool isNull(In& in);
bool readString(In& in, std::string& out, DecodeError& err);
bool readBool(In& in, bool& out, DecodeError& err);
bool readSigned(In& in, long long& out, long long min, long long max, DecodeError& err);
bool readUnsigned(In& in, unsigned long long& out, unsigned long long max, DecodeError& err);
bool readDouble(In& in, double& out, DecodeError& err);
bool readDate(In& in, DateTime& out, DecodeError& err);
bool readEnum(In& in, std::span<const std::string_view> names, std::size_t& out,
              DecodeError& err);
bool readJson(In& in, std::shared_ptr<JsonValue>& out, DecodeError& err);
// The number of members of an object or elements of an array, so containers can reserve
// before reading; 0 for anything else.
std::size_t sizeHint(In& in);
// Calls fn for every member of an object, in text order; a null value visits nothing. With
// `reserve`, first tells it how many members there are (a map then builds its index once).
using ReserveFn = void (*)(void* ctx, std::size_t members);
bool readObject(In& in, FieldFn fn, void* ctx, DecodeError& err, ReserveFn reserve = nullptr);
// Calls fn for every element of an array, in order; a null value visits nothing.
bool readArray(In& in, ElementFn fn, void* ctx, DecodeError& err);
// Parses json and hands fn its root value, or the value of the root object's member `member`
// when that is not empty. A null root (or member) is an error when it is refused. `readable`
// is how many bytes from json.data() may be read: with room for the parser's padding the text
// is parsed where it lies, otherwise it is first copied.
bool decodeRoot(std::string_view json, std::size_t readable, std::string_view member,
                bool refuseNull, RootFn fn, void* ctx, DecodeError& err);

template <class X>
void writeValue(Writer& w, const X& v);

template <auto Ptr, class T>
void writeField(Writer& w, const T& record, std::string_view name, bool& first) {
  const auto& member = record.*Ptr;
  using M = std::remove_cvref_t<decltype(member)>;
  if constexpr (IsOptional<M>::value || IsShared<M>::value) {
    if (!member) return;  // unset optionals stay off the wire
  }
  if (!first) w.raw(',');
  first = false;
  w.raw('"');
  w.raw(name);  // field names are identifiers: nothing to escape
  w.raw("\":");
  writeValue(w, member);
}

template <class X, auto... P>
void writeRecord(Writer& w, const X& v, const FieldList<P...>& fields) {
  w.raw('{');
  [[maybe_unused]] bool first = true;
  [[maybe_unused]] std::size_t i = 0;
  (writeField<P>(w, v, fields.names[i++], first), ...);
  w.raw('}');
}

template <class X>
void writeValue(Writer& w, const X& v) {
  if constexpr (std::is_same_v<X, std::string> || std::is_same_v<X, std::string_view>) {
    w.string(v);
  } else if constexpr (std::is_same_v<X, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<X> && std::is_signed_v<X>) {
    w.integer(v);
  } else if constexpr (std::is_integral_v<X>) {
    w.unsignedInteger(v);
  } else if constexpr (std::is_floating_point_v<X>) {
    w.real(static_cast<double>(v));
  } else if constexpr (std::is_same_v<X, DateTime>) {
    w.string(v.toIso());
  } else if constexpr (NamedEnum<X>) {
    const std::string_view name = enumName(v);
    if (name.empty())
      w.integer(static_cast<long long>(v));  // a value cast from outside the table
    else
      w.string(name);
  } else if constexpr (IsOptional<X>::value) {
    if (v) writeValue(w, *v); else w.null();
  } else if constexpr (IsShared<X>::value) {
    using Y = typename X::element_type;
    if (!v) {
      w.null();
    } else if constexpr (std::is_same_v<Y, JsonValue>) {
      w.json(*v);
    } else {
      writeValue(w, *v);
    }
  } else if constexpr (IsVector<X>::value) {
    w.raw('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) w.raw(',');
      first = false;
      writeValue(w, e);
    }
    w.raw(']');
  } else if constexpr (IsMap<X>::value) {
    w.raw('{');
    bool first = true;
    for (const auto& [key, value] : v) {
      if (!first) w.raw(',');
      first = false;
      w.string(key);
      w.raw(':');
      writeValue(w, value);
    }
    w.raw('}');
  } else if constexpr (Record<X>) {
    writeRecord(w, v, korvelFields(static_cast<const X*>(nullptr)));
  } else {
    static_assert(sizeof(X) == 0, "type has no wire form: add KORVEL_RECORD or KORVEL_ENUM");
  }
}

template <class X>
bool readValue(In& in, X& out, DecodeError& err);

// How a record's member is read. The common kinds are decoded by codec.cpp straight into the
// member (found by offset) inside its loop over the JSON object; the rest go through `read`.
enum class FieldKind : std::uint8_t {
  Other,
  String,
  Bool,
  Int32,
  UInt32,
  Double,
  Date,
  OptionalString,
  OptionalBool,
  OptionalInt32,
  OptionalUInt32,
  OptionalDate,
};

struct FieldEntry {
  std::string_view name;
  FieldKind kind = FieldKind::Other;
  std::ptrdiff_t offset = 0;                                   // of the member in the record
  bool (*read)(void* member, In& in, DecodeError& err) = nullptr;  // for FieldKind::Other
};

// Reads a JSON object into the record at `record`, member by member, by the table.
bool readRecord(In& in, const FieldEntry* table, std::size_t count, void* record,
                DecodeError& err);

template <class M>
constexpr FieldKind fieldKind() {
  if constexpr (std::is_same_v<M, std::string>) return FieldKind::String;
  else if constexpr (std::is_same_v<M, bool>) return FieldKind::Bool;
  else if constexpr (std::is_same_v<M, std::int32_t>) return FieldKind::Int32;
  else if constexpr (std::is_same_v<M, std::uint32_t>) return FieldKind::UInt32;
  else if constexpr (std::is_same_v<M, double>) return FieldKind::Double;
  else if constexpr (std::is_same_v<M, DateTime>) return FieldKind::Date;
  else if constexpr (std::is_same_v<M, std::optional<std::string>>)
    return FieldKind::OptionalString;
  else if constexpr (std::is_same_v<M, std::optional<bool>>) return FieldKind::OptionalBool;
  else if constexpr (std::is_same_v<M, std::optional<std::int32_t>>)
    return FieldKind::OptionalInt32;
  else if constexpr (std::is_same_v<M, std::optional<std::uint32_t>>)
    return FieldKind::OptionalUInt32;
  else if constexpr (std::is_same_v<M, std::optional<DateTime>>) return FieldKind::OptionalDate;
  else return FieldKind::Other;
}

template <class M>
bool readErased(void* member, In& in, DecodeError& err) {
  return readValue(in, *static_cast<M*>(member), err);
}

template <class C, class M>
M memberTypeOf(M C::*);

template <auto Ptr>
std::ptrdiff_t memberOffset() {
  // On the Itanium C++ ABI (GCC, Clang) a pointer to data member holds the member's offset.
  static_assert(sizeof(Ptr) == sizeof(std::ptrdiff_t));
  return std::bit_cast<std::ptrdiff_t>(Ptr);
}

template <class T, auto... P>
auto makeFieldTable(const FieldList<P...>& fields) {
  std::array<FieldEntry, sizeof...(P)> table{};
  [[maybe_unused]] std::size_t i = 0;
  ((table[i] = FieldEntry{fields.names[i], fieldKind<decltype(memberTypeOf(P))>(),
                          memberOffset<P>(), &readErased<decltype(memberTypeOf(P))>},
    ++i),
   ...);
  return table;
}

template <class T>
const auto& fieldTable() {
  static const auto table = makeFieldTable<T>(korvelFields(static_cast<const T*>(nullptr)));
  return table;
}

template <class Y>
bool visitElement(void* ctx, std::size_t, In& in, DecodeError& err) {
  auto& list = *static_cast<std::vector<Y>*>(ctx);
  list.emplace_back();
  return readValue(in, list.back(), err);
}

template <class Y>
void reserveMap(void* ctx, std::size_t members) {
  static_cast<OrderedMap<Y>*>(ctx)->reserve(members);
}

template <class Y>
bool visitMapEntry(void* ctx, std::string_view key, In& in, DecodeError& err) {
  auto& map = *static_cast<OrderedMap<Y>*>(ctx);
  return readValue(in, map[key], err);  // a repeated key keeps its first place, last value
}

template <class X>
bool readValue(In& in, X& out, DecodeError& err) {
  if constexpr (std::is_same_v<X, std::string>) {
    return readString(in, out, err);
  } else if constexpr (std::is_same_v<X, bool>) {
    return readBool(in, out, err);
  } else if constexpr (std::is_integral_v<X> && std::is_signed_v<X>) {
    long long v = 0;
    if (!readSigned(in, v, std::numeric_limits<X>::min(), std::numeric_limits<X>::max(), err))
      return false;
    out = static_cast<X>(v);
    return true;
  } else if constexpr (std::is_integral_v<X>) {
    unsigned long long v = 0;
    if (!readUnsigned(in, v, std::numeric_limits<X>::max(), err)) return false;
    out = static_cast<X>(v);
    return true;
  } else if constexpr (std::is_floating_point_v<X>) {
    double v = 0;
    if (!readDouble(in, v, err)) return false;
    out = static_cast<X>(v);
    return true;
  } else if constexpr (std::is_same_v<X, DateTime>) {
    return readDate(in, out, err);
  } else if constexpr (NamedEnum<X>) {
    static constexpr auto names = korvelEnumNames(X{});
    std::size_t i = 0;
    if (!readEnum(in, names, i, err)) return false;
    out = static_cast<X>(i);
    return true;
  } else if constexpr (IsOptional<X>::value) {
    if (isNull(in)) {
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return readValue(in, *out, err);
  } else if constexpr (IsShared<X>::value) {
    using Y = typename X::element_type;
    if constexpr (std::is_same_v<Y, JsonValue>) {
      return readJson(in, out, err);
    } else {
      if (isNull(in)) {
        out.reset();
        return true;
      }
      auto p = std::make_shared<Y>();
      if (!readValue(in, *p, err)) return false;
      out = std::move(p);
      return true;
    }
  } else if constexpr (IsVector<X>::value) {
    out.clear();
    out.reserve(sizeHint(in));
    return readArray(in, &visitElement<typename X::value_type>, &out, err);
  } else if constexpr (IsMap<X>::value) {
    out.clear();
    return readObject(in, &visitMapEntry<typename X::mapped_type>, &out, err,
                      &reserveMap<typename X::mapped_type>);
  } else if constexpr (Record<X>) {
    const auto& table = fieldTable<X>();
    return readRecord(in, table.data(), table.size(), &out, err);
  } else {
    static_assert(sizeof(X) == 0, "type has no wire form: add KORVEL_RECORD or KORVEL_ENUM");
  }
}

template <class T>
constexpr bool kRefuseNullRoot = Record<T> || IsVector<T>::value || IsMap<T>::value;

template <class T>
bool readRoot(void* ctx, In& in, DecodeError& err) {
  return readValue(in, *static_cast<T*>(ctx), err);
}

}  // namespace codec

// ---------------------------------------------------------------------------------------------
// The API.

template <class T>
void encodeTo(std::string& out, const T& record) {
  codec::Writer w;
  w.out = std::move(out);
  codec::writeValue(w, record);
  out = std::move(w.out);
}

template <class T>
std::string encode(const T& record) {
  codec::Writer w;
  codec::writeValue(w, record);
  return std::move(w.out);
}

// A success envelope around the record: {"code":200,"status":"OK","data":<record>}.
template <class T>
std::string encodeEnvelope(const T& record) {
  codec::Writer w;
  w.raw(R"({"code":200,"status":"OK","data":)");
  codec::writeValue(w, record);
  w.raw('}');
  return std::move(w.out);
}

template <class T>
Result<T> decode(std::string_view json) {
  T value{};
  DecodeError err;
  if (!codec::decodeRoot(json, json.size(), {}, codec::kRefuseNullRoot<T>, &codec::readRoot<T>,
                         &value, err))
    return err;
  return value;
}

// The same for text held in a std::string: its spare capacity often spares the copy.
template <class T, class S>
  requires std::same_as<S, std::string>
Result<T> decode(const S& json) {
  T value{};
  DecodeError err;
  if (!codec::decodeRoot(json, json.capacity(), {}, codec::kRefuseNullRoot<T>,
                         &codec::readRoot<T>, &value, err))
    return err;
  return value;
}

// Decodes the "data" member of a wire envelope {"code":200,"status":"OK","data":{...}}.
// Error paths start at the envelope ("/data/Inventory/3/ItemId").
template <class T>
Result<T> decodeData(std::string_view envelopeJson) {
  T value{};
  DecodeError err;
  if (!codec::decodeRoot(envelopeJson, envelopeJson.size(), "data", codec::kRefuseNullRoot<T>,
                         &codec::readRoot<T>, &value, err))
    return err;
  return value;
}

template <class T, class S>
  requires std::same_as<S, std::string>
Result<T> decodeData(const S& envelopeJson) {
  T value{};
  DecodeError err;
  if (!codec::decodeRoot(envelopeJson, envelopeJson.capacity(), "data",
                         codec::kRefuseNullRoot<T>, &codec::readRoot<T>, &value, err))
    return err;
  return value;
}

}  // namespace korvel::backend
