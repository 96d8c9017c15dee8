#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvel::host {
class Catalogue;
}

namespace korvel::runner {

class RunRecording;
class Inspector;

struct RunOptions {
  std::vector<std::string> scenes;
  std::vector<std::string> extraDevices;
  long long frames = -1;  // -1: until every device quits (bounded by kMaxFrames)
  float fps = 60;
  std::string titleFile, dbFile, backendUrl, dumpFile;
  double backendTimeout = 10;  // seconds; 0: no limit
  std::string coverageFile;  // states entered and transitions taken, written at the end
  std::string dataRoot = ".korvel-data";
  int netLatencyFrames = 0;
  double netLoss = 0;
  int inspectPort = -1;  // -1: no inspector; 0: a port the system picks
  bool inspectWait = false;  // the inspected run starts paused
  bool inspectStay = false;  // the page stays served after the run, until it or a signal closes it
  bool realtime = false;     // frames keep to the clock (with the inspector: its pace starts at 1x)
  std::vector<std::string> breakpoints;  // the inspector's (inspect.hpp: Breakpoint)
  std::vector<std::string> screenshots;  // CAMERA_OBJECT@FRAME:FILE
  std::string relay, netFaults;  // network through a relay; the fault simulator's settings
  std::uint32_t relayTimeoutMs = 10000;
  std::string recordFile;  // write what reached the run from outside here (record.hpp)
  std::shared_ptr<RunRecording> replay;  // run from this recording instead of the platforms
  // The inspector to show the run on, instead of one of its own (a replay that starts again
  // keeps its page); inspectPort is then not read.
  std::shared_ptr<Inspector> inspector;
  long long quietUntilFrame = 0;  // log lines of earlier frames are not printed (again)
};

inline constexpr long long kMaxFrames = 36000;

// Exit code: 0 when the run ends normally, 2 for a document error (thrown), 1 otherwise.
int run(const host::Catalogue& catalogue, const RunOptions& options);

}  // namespace korvel::runner
