/*
 * Builds, from one template, the tables by which a VarList of string or array variables is
 * described, loaded from JSON and written back, handing each element to the paramKind of its own
 * type.
 */
#include "korvel/network/param_lists.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace korvel::fsm {

namespace {

template <class P>
const ParamKind& listKind() {
  // One static table per element type, built on first use, so the returned reference stays valid.
  static const ParamKind k{
      [](const ParamDesc& d) { return "list of " + paramKind<P>().kind(d); },
      [](void* m, const nlohmann::json& j, LoadScope& s, const ParamDesc& d) {
        auto& list = *static_cast<network::VarList<P>*>(m);
        if (!j.is_array()) s.ctx.fail("'" + d.name + "' expects a list");
        // Sized first: bindings resolved later point into the elements.
        list.items.assign(j.size(), P{});
        for (std::size_t i = 0; i < j.size(); ++i) {
          auto _ = s.ctx.at(i);
          paramKind<P>().load(&list.items[i], j[i], s, d);
        }
      },
      [](const void* m, const ParamDesc& d, nlohmann::json& out) {
        // Set first, so that an empty list is written as [] and not null.
        out = nlohmann::json::array();
        for (auto& p : static_cast<const network::VarList<P>*>(m)->items) {
          nlohmann::json element;
          paramKind<P>().toJson(&p, d, element);
          out.push_back(std::move(element));
        }
      },
      [](const void*) { return false; }, nullptr};
  return k;
}

}  // namespace

template <>
const ParamKind& paramKind<network::FsmStringList>() {
  return listKind<FsmString>();
}
template <>
const ParamKind& paramKind<network::FsmArrayList>() {
  return listKind<FsmArray>();
}

}  // namespace korvel::fsm
