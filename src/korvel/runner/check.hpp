#pragma once
// `fsmrun check`: a scene document loaded without running it, and what the loader found.

#include <iosfwd>
#include <string>
#include <vector>

namespace korvel::fsm {
class Catalogue;
}

namespace korvel::runner {

// The findings of loading `scene` (unset required parameters, editor-check texts), in document
// order; empty when it is clean. Throws engine::DocumentError for a document that does not load.
std::vector<std::string> checkScene(const fsm::Catalogue& catalogue, const std::string& scene);

// Prints each finding, then "SCENE: ok" or "SCENE: N finding(s)"; exit code 0 when clean, 1
// otherwise. Throws as checkScene.
int check(const fsm::Catalogue& catalogue, const std::string& scene, std::ostream& out);

}  // namespace korvel::runner
