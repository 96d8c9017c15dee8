#pragma once
// What every record reader of trades, regions, log entries, friends and characters does first:
// find the one holder it reads, in an object variable or at an index of a holder array. A
// variable without a holder of the expected class (empty, another class, an empty holder, an
// index outside the array) is a misconfigured state machine: the reader reports it as an action
// error naming the parameter and writes nothing.

#include <memory>
#include <string>
#include <string_view>

#include "korvel/actions/foundation/conversions.hpp"
#include "korvel/fsm/action.hpp"

namespace korvel::actions::reading {

namespace detail {
template <class H>
std::shared_ptr<H> holderOf(const engine::Value& v) {
  const auto* ref = v.as<engine::ObjectRef>();
  if (!ref || !*ref || !(*ref)->alive()) return nullptr;
  auto h = std::dynamic_pointer_cast<H>(*ref);
  return h && h->record() ? h : nullptr;
}
}  // namespace detail

// The holder of class H in `in`, carrying a record; nullptr (after an action error) otherwise.
template <class H>
std::shared_ptr<H> holderFrom(const fsm::Action& reader, const FsmObject& in, std::string_view param) {
  auto h = detail::holderOf<H>(engine::Value(in.value()));
  if (!h) reader.actionError(std::string(param) + " holds no " + std::string(H::kClassName) + " with a record");
  return h;
}

// The holder of class H at `index` of `in`, carrying a record; nullptr (after an action error)
// when the index is outside the array or the element is no such holder.
template <class H>
std::shared_ptr<H> holderAt(const fsm::Action& reader, const FsmArray& in, int index, std::string_view param) {
  const auto& items = in.value().items;
  if (index < 0 || static_cast<std::size_t>(index) >= items.size()) {
    reader.actionError("index " + std::to_string(index) + " is outside " + std::string(param) + " (length " +
                       std::to_string(items.size()) + ")");
    return nullptr;
  }
  auto h = detail::holderOf<H>(items[static_cast<std::size_t>(index)]);
  if (!h)
    reader.actionError(std::string(param) + "[" + std::to_string(index) + "] is no " + std::string(H::kClassName) +
                       " with a record");
  return h;
}

}  // namespace korvel::actions::reading
