#pragma once
// What back-end actions of every area share when they declare parameters. A parameter type
// says what it carries (FsmArray{VarType::String}, FsmHolder<H>, FsmHolderArray<H>,
// FsmEnumOf<E>); a name and tooltip that several actions share is one ParamText.

#include "korvel/actions/foundation/backend_action.hpp"
#include "korvel/models/client_models.hpp"

namespace korvel::actions {

using fsm::none;
using fsm::ParamText;
using models::FsmHolder;
using models::FsmHolderArray;
template <class E>
using FsmEnumOf = fsm::FsmEnumOf<E>;

}  // namespace korvel::actions
