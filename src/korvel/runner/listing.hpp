#pragma once
// `fsmrun actions`: every registered action type with its parameters and every component type
// with its fields, as text or as JSON.

#include <iosfwd>

#include <nlohmann/json.hpp>

namespace korvel::fsm {
class Catalogue;
}

namespace korvel::runner {

// {"actions": [{"name", "parameters": [{"name", "kind", "required", "default", …}]}],
//  "components": [{"name", "fields": [{"name", "kind"}]}]}, each list in name order.
nlohmann::json listing(const fsm::Catalogue& catalogue);

// One line per action ("Name(param: kind (required), …)"), then one per component
// ("component Name { field: kind, … }"); with `asJson`, listing() indented.
void printListing(const fsm::Catalogue& catalogue, bool asJson, std::ostream& out);

}  // namespace korvel::runner
