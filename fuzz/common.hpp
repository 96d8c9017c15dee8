#pragma once
// Shared by the fuzz harnesses: the system's catalogue (built once per process) and a way to
// stop loudly on a broken property, so the fuzzer keeps the input.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "korvel/catalogue/catalogue.hpp"

namespace korvel::fuzz {

inline const host::Catalogue& catalogue() {
  static const host::Catalogue* c = [] {
    auto* built = new host::Catalogue;
    registerAll(*built);
    return built;
  }();
  return *c;
}

[[noreturn]] inline void broken(std::string_view what) {
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void require(bool condition, std::string_view what) {
  if (!condition) broken(what);
}

// KORVEL_FUZZ_VERBOSE=1 prints why inputs were refused (to check that seeds get past the
// first checks).
inline void refused(std::string_view why) {
  static const bool verbose = std::getenv("KORVEL_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "refused: %.*s\n", static_cast<int>(why.size()), why.data());
}

}  // namespace korvel::fuzz
