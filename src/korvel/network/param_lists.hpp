#pragma once
// Lists set in the editor whose elements are variables of one kind: a list of string variables
// (room property keys, plug-in names) or of array variables (outputs per property). In a
// document: a JSON array whose elements are written as a parameter of that kind would be
// (`{"var": name}`, a constant, or null).

#include <vector>

#include "korvel/fsm/param_traits.hpp"

namespace korvel::network {

template <class P>
struct VarList {
  std::vector<P> items;
  std::size_t size() const { return items.size(); }
  P& operator[](std::size_t i) { return items[i]; }
  const P& operator[](std::size_t i) const { return items[i]; }
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }
  void clear() { items.clear(); }
};

using FsmStringList = VarList<fsm::FsmString>;
using FsmArrayList = VarList<fsm::FsmArray>;

}  // namespace korvel::network

namespace korvel::fsm {

// The tables of the two lists (param_lists.cpp): each element loads as its own kind would.
template <>
const ParamKind& paramKind<network::FsmStringList>();
template <>
const ParamKind& paramKind<network::FsmArrayList>();

}  // namespace korvel::fsm
