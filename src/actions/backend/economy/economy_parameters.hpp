#pragma once
// Small pieces the economy actions share when they declare parameters: array variables of
// text, ints or holders, and the holder class a parameter declares.

#include <string>

#include "actions/foundation/backend_action.hpp"

namespace korvel::actions::economy {

namespace cm = KorvelAssets::ClientModels;

inline FsmArray texts() { return FsmArray(VarType::String); }
inline FsmArray ints() { return FsmArray(VarType::Int); }
template <class H>
FsmArray holders() {
  return FsmArray(VarType::Object, models::holderClass<H>());
}
template <class H>
std::string cls() {
  return models::holderClass<H>();
}

}  // namespace korvel::actions::economy
