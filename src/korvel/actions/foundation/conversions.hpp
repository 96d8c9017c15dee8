#pragma once
// The conversions every back-end action uses between result records and state-machine
// variables, written once:
//
//   dates          -> text in the culture's general date-and-time form ("" when absent)
//   enumerations   -> the value's name ("" when absent)
//   unsigned       -> int
//   key/value maps -> two parallel arrays (keys as text; values as text, ints or holders), map order
//   records        -> a new holder / a new array of new holders, replacing the whole output
//
// and, for building requests, array variables -> lists and maps, holders -> records.
// Outputs are always written whole: an output array is replaced, never merged.

#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "korvel/models/client_models.hpp"
#include "korvel/backend/codec.hpp"
#include "korvel/backend/datetime.hpp"
#include "korvel/engine/culture.hpp"
#include "korvel/fsm/params.hpp"

namespace korvel::actions {

using backend::DateTime;
using backend::OrderedMap;
using fsm::FsmArray;
using fsm::FsmObject;

// ---- single values ----

std::string dateText(const engine::Culture& culture, const DateTime& when);
std::string dateText(const engine::Culture& culture, const std::optional<DateTime>& when);

template <backend::codec::NamedEnum E>
std::string enumText(E value) {
  return std::string(backend::enumName(value));
}
template <backend::codec::NamedEnum E>
std::string enumText(const std::optional<E>& value) {
  return value ? enumText(*value) : std::string();
}

// Unsigned counts and versions as ints. A value above the largest int stays at the largest int
// rather than turning negative.
template <std::unsigned_integral U>
int toInt(U value) {
  constexpr auto top = static_cast<std::make_unsigned_t<int>>(std::numeric_limits<int>::max());
  return value > top ? std::numeric_limits<int>::max() : static_cast<int>(value);
}
template <std::signed_integral S>
int toInt(S value) {
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}
template <std::integral I>
int toInt(const std::optional<I>& value) {
  return value ? toInt(*value) : 0;
}

// ---- holders ----

// A new holder wrapping `record` (which may be absent: an empty holder).
template <class R>
std::shared_ptr<models::HolderOf<R>> wrap(std::shared_ptr<R> record) {
  return models::HolderOf<R>::create(std::move(record));
}
template <class R>
engine::ObjectRef wrapObject(std::shared_ptr<R> record) {
  return engine::ObjectRef(wrap(std::move(record)));
}

// Sets `out` to a new holder of the record.
template <class R>
void wrapInto(FsmObject& out, std::shared_ptr<R> record) {
  out.setValue(wrapObject(std::move(record)));
}

// Replaces `out` with a new array of new holders, one per record, in list order.
template <class R>
void wrapAll(FsmArray& out, const std::vector<std::shared_ptr<R>>& records) {
  std::vector<engine::Value> items;
  items.reserve(records.size());
  for (const auto& r : records) items.emplace_back(wrapObject(r));
  out.assign(std::move(items));
}
template <class R>
void wrapAll(FsmArray& out, const std::optional<std::vector<std::shared_ptr<R>>>& records) {
  if (records) wrapAll(out, *records);
  else out.assign({});
}

// The holder of class H in an object value; nullptr when empty or of another class.
template <class H>
H* holderIn(const engine::ObjectRef& ref) {
  if (!ref || !ref->alive()) return nullptr;
  return dynamic_cast<H*>(ref.get());
}
template <class H>
H* holderIn(const engine::Value& v) {
  auto* ref = v.as<engine::ObjectRef>();
  return ref ? holderIn<H>(*ref) : nullptr;
}

// The record of the holder of class H in `in`; empty when the variable holds no such holder.
template <class H>
std::shared_ptr<typename H::Record> recordIn(const FsmObject& in) {
  auto* h = holderIn<H>(in.value());
  return h ? h->record() : nullptr;
}

// The records of the holders in `in`, in array order; an element that is no holder of class H
// gives an absent record in its place.
template <class H>
std::vector<std::shared_ptr<typename H::Record>> recordsIn(const FsmArray& in) {
  std::vector<std::shared_ptr<typename H::Record>> out;
  out.reserve(in.size());
  for (const auto& item : in.value().items) {
    auto* h = holderIn<H>(item);
    out.push_back(h ? h->record() : nullptr);
  }
  return out;
}

// ---- arrays ----

void setTexts(FsmArray& out, const std::vector<std::string>& texts);
void setTexts(FsmArray& out, const std::optional<std::vector<std::string>>& texts);

template <std::integral I>
void setInts(FsmArray& out, const std::vector<I>& values) {
  std::vector<engine::Value> items;
  items.reserve(values.size());
  for (auto v : values) items.emplace_back(toInt(v));
  out.assign(std::move(items));
}

namespace detail {
template <class V>
engine::Value mapValue(const V& v) {
  if constexpr (std::is_same_v<V, std::string>) {
    return engine::Value(v);
  } else if constexpr (std::integral<V> && !std::is_same_v<V, bool>) {
    return engine::Value(toInt(v));
  } else if constexpr (backend::codec::IsShared<V>::value) {
    return engine::Value(wrapObject(v));
  } else {
    static_assert(sizeof(V) == 0, "no conversion of this map value into an array element");
  }
}
}  // namespace detail

// Splits a map into parallel arrays in map order: keys as text, values as text (text values),
// ints (numbers) or new holders (records).
template <class V>
void splitMap(const OrderedMap<V>& map, FsmArray& keys, FsmArray& values) {
  std::vector<engine::Value> k, v;
  k.reserve(map.size());
  v.reserve(map.size());
  for (const auto& [key, value] : map) {
    k.emplace_back(key);
    v.push_back(detail::mapValue(value));
  }
  keys.assign(std::move(k));
  values.assign(std::move(v));
}
// An absent map empties both arrays.
template <class V>
void splitMap(const std::optional<OrderedMap<V>>& map, FsmArray& keys, FsmArray& values) {
  splitMap(map ? *map : OrderedMap<V>{}, keys, values);
}

// ---- requests ----

// Every element as text, in array order. An element that is not text has no text to give: it
// keeps its place as empty text (the list's element type cannot be absent).
std::vector<std::string> textList(const FsmArray& in);
// The elements when there is at least one; absent for an empty array.
std::optional<std::vector<std::string>> wholeOrAbsent(const FsmArray& in);
// keys[i] -> values[i] for every key; a value missing from a shorter values array is empty text.
OrderedMap<std::string> textMap(const FsmArray& keys, const FsmArray& values);

}  // namespace korvel::actions
