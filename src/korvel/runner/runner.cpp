/*
 * Forwards each command to the free function that does the work, passing the one catalogue this
 * object owns, so that types added by plugins or the game reach every command.
 */
#include "korvel/runner/runner.hpp"

#include "korvel/catalogue/catalogue.hpp"
#include "korvel/runner/check.hpp"
#include "korvel/runner/coverage.hpp"
#include "korvel/runner/listing.hpp"
#include "korvel/runner/plugin.hpp"
#include "korvel/runner/record.hpp"

namespace korvel::runner {

Runner::Runner() : catalogue_(std::make_unique<host::Catalogue>()) { registerAll(*catalogue_); }

// Defined here and not in the header, because destroying the owned catalogue needs its complete
// type, which the header only declares.
Runner::~Runner() = default;

// The qualifier is needed: inside the class the plain name finds the member, which hides the free
// function. The other forwarding calls with the same name do likewise.
void Runner::loadPlugin(const std::string& file) { runner::loadPlugin(*catalogue_, file); }

int Runner::run(const RunOptions& options) const { return runner::run(*catalogue_, options); }

int Runner::replay(const std::string& recording, const std::string& dumpFile) const {
  return runner::replay(*catalogue_, recording, dumpFile);
}

int Runner::replay(const std::string& recording, const ReplayOptions& options) const {
  return runner::replay(*catalogue_, recording, options);
}

int Runner::check(const std::string& scene, std::ostream& out) const { return runner::check(*catalogue_, scene, out); }

int Runner::actions(bool asJson, std::ostream& out) const {
  printListing(*catalogue_, asJson, out);
  return 0;
}

int Runner::graph(const std::string& scene, GraphFormat format, const std::string& outDir) const {
  return graphCommand(*catalogue_, scene, format, outDir);
}

int Runner::coverage(const std::vector<std::string>& files, std::optional<double> minPercent,
                     const std::string& svgDir) const {
  return runner::coverage::command(*catalogue_, files, minPercent, svgDir);
}

}  // namespace korvel::runner
