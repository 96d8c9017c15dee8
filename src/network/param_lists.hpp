#pragma once
// Lists set in the editor whose elements are variables of one kind: a list of string variables
// (room property keys, plug-in names) or of array variables (outputs per property). In a
// document: a JSON array whose elements are written as a parameter of that kind would be
// (`{"var": name}`, a constant, or null).

#include <vector>

#include "platform/fsm/param_traits.hpp"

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

template <class P>
struct ParamTraits<network::VarList<P>> {
  static std::string kind() { return "list of " + ParamTraits<P>::kind(); }
  static void load(network::VarList<P>& list, const nlohmann::json& j, LoadScope& s, const ParamDesc& d) {
    if (!j.is_array()) s.ctx.fail("'" + d.name + "' expects a list");
    // Sized first: bindings resolved later point into the elements.
    list.items.assign(j.size(), P{});
    for (std::size_t i = 0; i < j.size(); ++i) {
      auto _ = s.ctx.at(i);
      ParamTraits<P>::load(list.items[i], j[i], s, d);
    }
  }
  static nlohmann::json toJson(const network::VarList<P>& list) {
    auto out = nlohmann::json::array();
    for (auto& p : list.items) out.push_back(ParamTraits<P>::toJson(p));
    return out;
  }
  static bool isUnset(const network::VarList<P>&) { return false; }
};

}  // namespace korvel::fsm
