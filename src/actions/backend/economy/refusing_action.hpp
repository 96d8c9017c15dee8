#pragma once
// A back-end action that refuses, before sending, a request it cannot express.

#include <string>

#include "actions/foundation/backend_action.hpp"
#include "platform/engine/world.hpp"
#include "platform/fsm/fsm.hpp"

namespace korvel::actions {

// A back-end action that can refuse a request it cannot even express (a time stamp that is no
// date, an option number the service has no name for). The refusal takes the action's failure
// path, on a later frame as a service refusal would; nothing is sent.
// Local workaround: the skeleton's request() can only send or wait, not fail.
template <class Derived, const auto& Op>
class RefusingAction : public BackendAction<Derived, Op> {
 protected:
  void refuse(backend::ErrorCode code, std::string message) {
    auto e = backend::makeError(code, std::move(message));
    this->world().invoke(
        0, [this, e] { this->fail(e, BackendAction<Derived, Op>::opts()); }, this->fsm().weak_from_this());
  }
};

}  // namespace korvel::actions
