#pragma once
// The JSON Schema of scene documents, generated from the types a run can load: every component,
// action and parameter with its kind, default, required flag, enumeration values and the
// description written beside its declaration. Editors read it to complete and check documents.

#include <nlohmann/json.hpp>

namespace korvel::fsm {
class Catalogue;
}

namespace korvel::runner {

nlohmann::json documentSchema(const fsm::Catalogue& catalogue);

}  // namespace korvel::runner
