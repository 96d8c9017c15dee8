/*
 * Runs test cases written as JSON: a step starts the program as a process of its own, and its
 * output, exit code and dump are compared with what the step expects. testCommand collects the
 * cases and worker threads take them by index; runCase reads one, makes a scratch folder and hands
 * its steps to runStep until one has a problem. Problems travel as texts in CaseResult, where an
 * empty list means passed unless the case was skipped. The results then feed the printed lines,
 * the JUnit file and the exit code.
 */
#include "korvel/runner/test_cases.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "korvel/engine/bounded_read.hpp"
#include "korvel/fsm/diagnostics.hpp"

// POSIX leaves this declaration to the program; runProcess passes it on so that the child gets
// this process's environment.
extern char** environ;

namespace korvel::runner {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 16 MiB for a case document; the 256 MiB below bound each output file and each dump read back.
constexpr std::size_t kMaxCaseBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxOutputBytes = std::size_t{256} << 20;

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again: "\n" can become "\n  " without looping. `from` must not be empty, as an empty text is
// found at each position and the loop would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// A newline at the very end adds no empty line: "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A file that cannot be read within the limit gives an empty text, the same as an empty file.
std::string readAll(const fs::path& file) {
  auto read = engine::readBounded(file, kMaxOutputBytes);
  return read ? std::move(read.text) : std::string();
}

// When `failure` is set the other fields mean nothing, so callers look at it first; after a
// timeout the output written until then is still filled in.
struct Finished {
  int exitCode = -1;
  bool timedOut = false;
  std::string out, err;
  std::string failure;  // the process could not be started
};

// Runs PROGRAM ARGS in `cwd`, its output into files of `tmp`, for at most `timeout` seconds.
Finished runProcess(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                    const fs::path& tmp, const std::string& tag, double timeout) {
  Finished f;
  // The tag keeps the files of several steps, and of a step's replay, apart in the one scratch
  // folder.
  const auto outFile = tmp / (tag + ".out"), errFile = tmp / (tag + ".err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is at its end from the start, so a program that reads it does not wait for a
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child performs these actions in the order they were added, so the output files are opened
  // before the folder changes. The change happens in the child because the working folder of this
  // process is shared by all worker threads.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The pointers borrow from `program` and `args`, which must stay unchanged until posix_spawn
  // returns; the closing null marks the end of the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, and it returns the error number instead of setting errno, so
  // strerror is given `spawned`.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    f.failure = "cannot start " + program + ": " + std::strerror(spawned);
    return f;
  }
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  int status = 0;
  // The wait between two looks doubles from 200 µs (400, 800, 1600 ...) up to 20 ms: a short run
  // is noticed almost at once, and a long one costs few wake-ups.
  auto pause = std::chrono::microseconds(200);
  while (true) {
    // With WNOHANG this returns 0 while the child still runs, and the loop goes on to the
    // deadline.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      f.failure = "lost the case's process";
      return f;
    }
    // Tested after waitpid, so a child that has already ended counts as finished even past the
    // deadline. The killed child is waited for as well, which gives `status` its final value and
    // leaves no zombie.
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      f.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
  // A death by signal is given the way a shell gives it, as 128 plus the signal: a run killed at
  // the deadline (SIGKILL, 9) ends with 137.
  f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  f.out = readAll(outFile);
  f.err = readAll(errFile);
  return f;
}

// The line of `lines` (from `from`) most like `wanted`, to show beside a missing one.
std::optional<std::size_t> likeliest(const std::vector<std::string>& lines, std::size_t from, const std::string& wanted) {
  // Edit distance kept in a single row: row[j] is the number of changes between the first i
  // characters of `a` and the first j of `b`, and `diagonal` holds the value up and to the left,
  // which the row has already overwritten. "cat" and "cut" are 1 apart. The cut at 160 characters
  // limits one comparison to 160 x 160 steps.
  const auto distance = [](std::string_view a, std::string_view b) {
    a = a.substr(0, 160);
    b = b.substr(0, 160);
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j) {
        const auto up = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diagonal = up;
      }
    }
    return row[b.size()];
  };
  std::optional<std::size_t> best;
  // A line must come in below this bound to be shown: for a wanted text of 10 characters at most 7
  // changes, for one of 40 at most 19. As the comparison is strict, the earliest of equally close
  // lines stays.
  std::size_t bestDistance = std::max<std::size_t>(8, wanted.size() / 2);  // nothing alike: show nothing
  for (std::size_t i = from; i < lines.size() && i < from + 5000; ++i) {
    const auto d = distance(lines[i], wanted);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

// Numbers are compared as doubles, so 1 equals 1.0, with a tolerance of 1e-6 that grows with
// values above 1: 1000 and 1000.0005 are the same, 1 and 1.0005 are not. The test a == b comes
// first because the difference of two equal infinities is no number and would fail the second one.
bool sameValue(const json& expected, const json& actual) {
  if (expected.is_number() && actual.is_number()) {
    const double a = expected.get<double>(), b = actual.get<double>();
    return a == b || std::fabs(a - b) <= 1e-6 * std::max({1.0, std::fabs(a), std::fabs(b)});
  }
  if (expected.is_array() && actual.is_array()) {
    if (expected.size() != actual.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (!sameValue(expected[i], actual[i])) return false;
    return true;
  }
  // Objects end up here too and are compared exactly, so numbers inside them get no tolerance.
  return expected == actual;
}

// "[DEVICE ]OBJECT[:MACHINE]": the machine of the dump it names, or why there is none.
const json* findMachine(const json& dump, const std::string& key, std::string& why) {
  std::string device, rest = key;
  const json* devices = dump.contains("devices") ? &dump["devices"] : nullptr;
  if (!devices || !devices->is_array()) {
    why = "the run wrote no dump";
    return nullptr;
  }
  // The first space ends the device and the last ':' starts the machine: "A Door/Panel:Lock" asks
  // device "A" for object "Door/Panel" and machine "Lock". A part left out matches anything, so a
  // plain "Door" looks on each device and at each machine of that object.
  if (const auto space = key.find(' '); space != std::string::npos) {
    device = key.substr(0, space);
    rest = key.substr(space + 1);
  }
  const auto colon = rest.rfind(':');
  const std::string object = colon == std::string::npos ? rest : rest.substr(0, colon);
  const std::string machine = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
  std::vector<const json*> found;
  for (const auto& d : *devices) {
    if (!device.empty() && d.value("name", "") != device) continue;
    const auto fsms = d.find("fsms");
    if (fsms == d.end() || !fsms->is_array()) continue;
    for (const auto& f : *fsms)
      if (f.value("object", "") == object && (machine.empty() || f.value("name", "") == machine)) found.push_back(&f);
  }
  // Just one match will do, as picking among several would make the check depend on the order of
  // the dump. The pointer leads into `dump`, which has to outlive it.
  if (found.size() == 1) return found.front();
  why = found.empty() ? "no machine " + key + " in the run"
                      : key + " names " + std::to_string(found.size()) + " machines: add the machine's name (OBJECT:MACHINE)" +
                            (device.empty() ? " or the device's (DEVICE OBJECT)" : "");
  return nullptr;
}

// The JSON form keeps the quotes of a string, so a message tells "1" from 1.
std::string shown(const json& v) { return v.dump(); }

}  // namespace

// A key that is absent checks nothing, apart from "exit", which defaults to 0. The groups are
// checked independently and their problems add up, so one call can report a wrong exit code along
// with a wrong variable. `dump` is null when the run left none that could be read.
std::vector<std::string> checkExpectations(const json& testCase, const std::string& stdoutText, const std::string& stderrText,
                                           int exitCode, const json* dump, const std::string& tmp) {
  std::vector<std::string> problems;
  // An expected text may be written as a bare JSON value: 5 stands for "5". {tmp} becomes the
  // scratch folder, as it does in the arguments, so lines that name files there can be expected.
  const auto text = [&](const json& v) { return replaceAll(v.is_string() ? v.get<std::string>() : v.dump(), "{tmp}", tmp); };
  const int wantedExit = testCase.value("exit", 0);
  if (exitCode != wantedExit) {
    // What the program said about it, as the reason is mostly there.
    std::string said;
    for (const auto& line : splitLines(stderrText))
      if (!line.empty()) said += (said.empty() ? "" : "\n    ") + line.substr(0, 300);
    if (said.size() > 1200) said = said.substr(0, 1200) + " …";
    problems.push_back("exit code: expected " + std::to_string(wantedExit) + ", actual " + std::to_string(exitCode) +
                       (said.empty() ? "" : "; standard error:\n    " + said));
  }
  const auto lines = splitLines(stdoutText);
  if (const auto it = testCase.find("expect"); it != testCase.end() && it->is_array()) {
    // `at` only moves forward, so the wanted lines must appear whole and in order, though others
    // may stand between them. With the output a, b, c the list a, c passes and c, a fails at a. A
    // line wanted twice must be there twice.
    std::size_t at = 0;
    for (const auto& w : *it) {
      const auto wanted = text(w);
      // Kept because a miss runs `at` to the end of the output. It counts the lines used up so
      // far, which is also the number, from 1, of the line matched last.
      const auto start = at;
      while (at < lines.size() && lines[at] != wanted) ++at;
      if (at < lines.size()) {
        ++at;
        continue;
      }
      std::string p = "expected line " + (start ? "(after line " + std::to_string(start) + ") " : std::string()) + "not found:\n" +
                      "    expected: " + wanted;
      if (const auto near = likeliest(lines, start, wanted))
        p += "\n    actual:   " + lines[*near] + "  (line " + std::to_string(*near + 1) + ")";
      else
        p += start < lines.size() ? "\n    actual:   no line like it after line " + std::to_string(start)
                                  : "\n    actual:   the output ended (" + std::to_string(lines.size()) + " lines)";
      problems.push_back(std::move(p));
      break;  // the lines after a missing one would only repeat it
    }
  }
  if (const auto it = testCase.find("forbid"); it != testCase.end() && it->is_array())
    for (const auto& f : *it) {
      // Forbidden lines are compared whole and looked for in the entire output, wherever the
      // expected ones matched.
      const auto bad = text(f);
      const auto found = std::find(lines.begin(), lines.end(), bad);
      if (found != lines.end())
        problems.push_back("forbidden line present (line " + std::to_string(found - lines.begin() + 1) + "): " + bad);
    }
  // Unlike "expect", this looks for pieces of text anywhere in standard error, in any order.
  if (const auto it = testCase.find("stderr"); it != testCase.end() && it->is_array())
    for (const auto& s : *it)
      if (stderrText.find(text(s)) == std::string::npos) problems.push_back("standard error lacks: " + text(s));
  // With no dump, findMachine gets an empty object and answers with its own reason for having no
  // devices.
  static const json kNoDump = json::object();
  const json& d = dump ? *dump : kNoDump;
  if (const auto it = testCase.find("states"); it != testCase.end() && it->is_object())
    for (const auto& [key, wanted] : it->items()) {
      std::string why;
      const auto* m = findMachine(d, key, why);
      if (!m)
        problems.push_back("state of " + key + ": " + why);
      else if (m->value("activeState", "") != text(wanted))
        problems.push_back("state of " + key + ": expected " + text(wanted) + ", actual " + m->value("activeState", "(none)"));
    }
  if (const auto it = testCase.find("variables"); it != testCase.end() && it->is_object())
    for (const auto& [key, wanted] : it->items()) {
      // The last '.' starts the variable's name: "Door:Lock.open" asks machine "Door:Lock" for
      // "open".
      const auto dot = key.rfind('.');
      if (dot == std::string::npos) {
        problems.push_back("variable " + key + ": write OBJECT[:MACHINE].VARIABLE");
        continue;
      }
      std::string why;
      const auto* m = findMachine(d, key.substr(0, dot), why);
      const auto name = key.substr(dot + 1);
      if (!m) {
        problems.push_back("variable " + key + ": " + why);
        continue;
      }
      // value() returns a copy, and binding it to a const reference keeps that copy alive to the
      // end of this round. A machine without variables gives an empty object.
      const auto& vars = m->value("variables", json::object());
      if (!vars.contains(name))
        problems.push_back("variable " + key + ": the machine has no variable '" + name + "'");
      else if (!sameValue(wanted, vars[name]))
        problems.push_back("variable " + key + ": expected " + shown(wanted) + ", actual " + shown(vars[name]));
    }
  if (const auto it = testCase.find("dump"); it != testCase.end() && it->is_object())
    for (const auto& [pointer, wanted] : it->items()) {
      json::json_pointer p;
      try {
        // The constructor throws for a text that does not begin with '/', such as "devices/0";
        // caught here, it costs one problem and the other pointers are still checked.
        p = json::json_pointer(pointer);
      } catch (const json::exception&) {
        problems.push_back("dump " + pointer + ": not a JSON pointer (/devices/0/name)");
        continue;
      }
      // contains goes first because at() throws for a path the dump does not have.
      if (!dump || !d.contains(p))
        problems.push_back("dump " + pointer + ": " + (dump ? "not in the dump" : "the run wrote no dump"));
      else if (!sameValue(wanted, d.at(p)))
        problems.push_back("dump " + pointer + ": expected " + shown(wanted) + ", actual " + shown(d.at(p)));
    }
  return problems;
}

namespace {

// Both kinds of quote are replaced, so the result fits in attribute values as well as between
// tags.
std::string xmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // XML 1.0 holds no control characters but these three.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
          out += "?";
        else
          out += c;
    }
  }
  return out;
}

// Three decimals, as in "1.500"; used for the printed lines and messages as well as for the
// report.
std::string seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

}  // namespace

// A case counts once, and the order of the tests decides where: skipped, then malformed, then
// failed. A malformed case has problems too, so testing those first would count it as a failure.
// The loop that writes the cases keeps to the same order. There is a single suite, so it carries
// the same counts as the element around it.
std::string junitXml(const std::vector<CaseResult>& results, double totalSeconds) {
  std::size_t failures = 0, errors = 0, skipped = 0;
  for (const auto& r : results) {
    if (r.skipped)
      ++skipped;
    else if (r.malformed)
      ++errors;
    else if (!r.problems.empty())
      ++failures;
  }
  std::string counts = "tests=\"" + std::to_string(results.size()) + "\" failures=\"" + std::to_string(failures) +
                       "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" +
                       seconds(totalSeconds) + "\"";
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites " + counts + ">\n  <testsuite name=\"fsmrun test\" " +
                  counts + ">\n";
  for (const auto& r : results) {
    // The class name is the folder that holds the file: "tests/doors/open.case.json" gives
    // "doors", and a file named without a folder gives "cases".
    x += "    <testcase name=\"" + xmlEscaped(r.name) + "\" classname=\"" +
         xmlEscaped(fs::path(r.file).parent_path().filename().string().empty() ? "cases" : fs::path(r.file).parent_path().filename().string()) +
         "\" file=\"" + xmlEscaped(r.file) + "\" time=\"" + seconds(r.seconds) + "\"";
    if (r.skipped) {
      x += ">\n      <skipped message=\"" + xmlEscaped(*r.skipped) + "\"/>\n    </testcase>\n";
      continue;
    }
    if (r.problems.empty()) {
      x += "/>\n";
      continue;
    }
    std::string all;
    for (const auto& p : r.problems) all += p + "\n";
    // The attribute gets the first line of the first problem, the element's body all problems in
    // full. Without a newline, find gives npos and substr keeps the whole text.
    const auto first = r.problems.front().substr(0, r.problems.front().find('\n'));
    const char* tag = r.malformed ? "error" : "failure";
    x += ">\n      <" + std::string(tag) + " message=\"" + xmlEscaped(first) + "\">" + xmlEscaped(all) + "</" + tag + ">\n";
    if (!r.output.empty()) x += "      <system-out>" + xmlEscaped(r.output) + "</system-out>\n";
    x += "    </testcase>\n";
  }
  x += "  </testsuite>\n</testsuites>\n";
  return x;
}

namespace {

struct Case {
  std::string file;  // as found
  fs::path base;     // what the case's paths are relative to (its working folder)
};

// "args" replaces the whole command line, and the scene, device and frame keys are then not read.
// Otherwise {"scene": "a.json", "frames": 10} becomes run a.json --frames 10. A field of the wrong
// type throws, which runCase turns into a malformed case.
std::vector<std::string> runArguments(const json& step) {
  if (const auto it = step.find("args"); it != step.end()) return it->get<std::vector<std::string>>();
  std::vector<std::string> args{"run"};
  const auto scene = step.find("scene");
  if (scene == step.end() || !scene->is_string()) throw std::runtime_error("a case names its \"scene\" (or gives \"args\")");
  args.push_back(scene->get<std::string>());
  for (const auto& d : step.value("devices", json::array())) args.insert(args.end(), {"--device", d.get<std::string>()});
  if (step.contains("title")) args.insert(args.end(), {"--title", step["title"].get<std::string>()});
  if (step.contains("frames")) args.insert(args.end(), {"--frames", std::to_string(step["frames"].get<long long>())});
  // dump() writes the number in its short form, 29.97, where to_string would give 29.970000.
  if (step.contains("fps")) args.insert(args.end(), {"--fps", step["fps"].dump()});
  for (const auto& o : step.value("options", json::array())) args.push_back(o.get<std::string>());
  return args;
}

bool asksAboutTheDump(const json& step) {
  return step.contains("states") || step.contains("variables") || step.contains("dump");
}

// Runs one step and appends what went wrong to `result`. A process that does not start or runs out
// of time ends the step there, before its expectations are checked; the replay follows only when
// these all held.
void runStep(const TestOptions& options, const Case& c, const json& step, const fs::path& tmp, std::size_t index,
             CaseResult& result) {
  auto args = runArguments(step);
  // Done before the options are searched, so a --dump file given with {tmp} is already a real path
  // when it is read back.
  for (auto& a : args) a = replaceAll(a, "{tmp}", tmp.string());
  const bool isRun = !args.empty() && args[0] == "run";
  std::string dumpFile;
  std::string recording;
  const std::string tag = "step" + std::to_string(index + 1);
  if (isRun) {
    // Steps that give no --data share one folder inside the case's scratch folder, apart from the
    // data of cases running at the same time.
    if (std::find(args.begin(), args.end(), "--data") == args.end()) args.insert(args.end(), {"--data", (tmp / "data").string()});
    // A --dump the step gives itself is used as it is. One is added when an expectation needs it,
    // or when replaying, since the replay's dump is compared with it.
    if (auto it = std::find(args.begin(), args.end(), "--dump"); it != args.end() && it + 1 != args.end()) {
      dumpFile = *(it + 1);
    } else if (asksAboutTheDump(step) || options.replay) {
      dumpFile = (tmp / (tag + ".dump.json")).string();
      args.insert(args.end(), {"--dump", dumpFile});
    }
    if (options.replay && step.value("replay", true)) {
      recording = (tmp / (tag + ".recording.json")).string();
      args.insert(args.end(), {"--record", recording});
    }
  }
  // The limit holds for the run and again for its replay, so a step can take twice as long.
  const auto timeout = step.value("timeout", options.timeoutSeconds);
  auto ran = runProcess(options.program, args, c.base, tmp, tag, timeout);
  if (!ran.failure.empty()) {
    result.problems.push_back(ran.failure);
    return;
  }
  // Collected before the timeout is looked at, so the report also shows what a run printed before
  // it was killed.
  result.output += "$ fsmrun";
  for (const auto& a : args) result.output += " " + a;
  result.output += "\n" + ran.out + (ran.err.empty() ? "" : "--- standard error ---\n" + ran.err);
  if (ran.timedOut) {
    result.problems.push_back("timed out after " + seconds(timeout) + " s");
    return;
  }
  json dump;
  bool haveDump = false;
  if (!dumpFile.empty()) {
    // The process ran in c.base, so a relative dump path is resolved from there and not from this
    // process's folder. A dump that is absent or does not parse leaves haveDump false.
    auto read = engine::readBounded(fs::path(dumpFile).is_absolute() ? fs::path(dumpFile) : c.base / dumpFile, kMaxOutputBytes);
    if (read) {
      try {
        dump = json::parse(read.text);
        haveDump = true;
      } catch (const json::exception&) {
      }
    }
  }
  auto problems = checkExpectations(step, ran.out, ran.err, ran.exitCode, haveDump ? &dump : nullptr, tmp.string());
  // Runs that end otherwise (a refused document, bad options) stop before or without frames
  // worth replaying.
  if (ran.exitCode != 0) recording.clear();
  if (problems.empty() && !recording.empty() && !fs::exists(recording))
    problems.push_back("replay: the run wrote no recording");
  if (problems.empty() && !recording.empty()) {
    // The recording must run again to the same lines and dump, with no back-end and no network.
    const auto again = (tmp / (tag + ".replay.dump.json")).string();
    auto replayed = runProcess(options.program, {"replay", recording, "--dump", again}, c.base, tmp, tag + ".replay", timeout);
    if (replayed.exitCode != 0)
      problems.push_back("replay: exit code " + std::to_string(replayed.exitCode) + ": " + replayed.err.substr(0, 2000));
    else if (replayed.out != ran.out) {
      const auto a = splitLines(ran.out), b = splitLines(replayed.out);
      std::size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
      problems.push_back("replay: its lines differ from line " + std::to_string(at + 1) + ":\n    run:    " +
                         (at < a.size() ? a[at] : "(ended)") + "\n    replay: " + (at < b.size() ? b[at] : "(ended)"));
    } else if (readAll(dumpFile) != readAll(again)) {
      problems.push_back("replay: its dump differs from the run's");
    }
  }
  for (auto& p : problems) result.problems.push_back(std::move(p));
}

// A misspelt key would silently check nothing.
void checkKeys(const json& step) {
  // One list serves whole cases and single steps, because a case without "steps" is itself its
  // only step.
  static const std::vector<std::string> known{"name", "scene", "devices", "title", "frames", "fps", "options", "args",
                                              "expect", "forbid", "stderr", "exit", "states", "variables", "dump",
                                              "steps", "skip", "timeout", "replay"};
  if (!step.is_object()) throw std::runtime_error("a step is a JSON object");
  for (const auto& [key, value] : step.items())
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      const auto near = fsm::closest(key, known);
      throw std::runtime_error("unknown key '" + key + "'" + (near.empty() ? "" : " (did you mean '" + near + "'?)"));
    }
}

// Errors while reading the case are caught and become problems of a malformed result, so one bad
// document does not stop the others.
CaseResult runCase(const TestOptions& options, const Case& c) {
  CaseResult result;
  result.file = c.file;
  result.name = fs::path(c.file).filename().string();
  // The suffix has 10 characters and must stand at the end: "door.case.json" has 14, the suffix
  // begins at 4, and "door" remains.
  if (const auto suffix = result.name.rfind(".case.json"); suffix != std::string::npos && suffix + 10 == result.name.size())
    result.name.resize(suffix);
  else if (const auto dot = result.name.rfind(".json"); dot != std::string::npos)
    result.name.resize(dot);
  const auto started = Clock::now();
  json testCase;
  try {
    auto read = engine::readBounded(c.file, kMaxCaseBytes);
    if (!read) throw std::runtime_error(engine::faultText(read.fault, kMaxCaseBytes, "test cases"));
    testCase = json::parse(read.text);
    if (!testCase.is_object()) throw std::runtime_error("a test case is a JSON object");
    // Taken before the keys are checked, so a case refused for a misspelt key is still reported
    // under its own name.
    if (testCase.contains("name")) result.name = testCase["name"].get<std::string>();
    checkKeys(testCase);
    // The steps are checked up front, so a bad key in the last one is found before the first has
    // run.
    for (const auto& step : testCase.value("steps", json::array())) checkKeys(step);
  } catch (const std::exception& e) {
    result.malformed = true;
    result.problems.push_back(std::string("cannot read the case: ") + e.what());
    return result;
  }
  // null and false let the case run; a string skips it and is shown as the reason, and anything
  // else skips it with a plain "skipped".
  if (const auto skip = testCase.find("skip"); skip != testCase.end() && !skip->is_null() && *skip != false) {
    result.skipped = skip->is_string() ? skip->get<std::string>() : std::string("skipped");
    return result;
  }
  std::error_code ec;
  auto tmp = fs::temp_directory_path(ec) / ("fsmrun-test-XXXXXX");
  // mkdtemp writes the unique name over the X's in place, so it needs a writable buffer, and `tmp`
  // is set from it afterwards. Cases running at once thus get separate folders.
  std::string pattern = tmp.string();
  if (!::mkdtemp(pattern.data())) {
    result.problems.push_back("cannot make a scratch folder");
    return result;
  }
  tmp = pattern;
  try {
    const json steps = testCase.contains("steps") ? testCase["steps"] : json::array({testCase});
    // Steps share the scratch folder and may build on each other, so the first one with a problem
    // ends the case.
    for (std::size_t i = 0; i < steps.size() && result.problems.empty(); ++i) {
      const auto before = result.problems.size();
      runStep(options, c, steps[i], tmp, i, result);
      if (steps.size() > 1)
        for (auto p = result.problems.begin() + static_cast<std::ptrdiff_t>(before); p != result.problems.end(); ++p)
          *p = "step " + std::to_string(i + 1) + ": " + *p;
    }
  } catch (const std::exception& e) {
    // A wrongly typed field of the case ("frames": "ten").
    result.malformed = true;
    result.problems.push_back(std::string("cannot read the case: ") + e.what());
  }
  // Reached after an exception too, as the catch above does not return. With `ec` given, a folder
  // that cannot be removed neither throws nor changes the outcome.
  fs::remove_all(tmp, ec);
  result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // Output is kept for cases with problems alone, which are the ones junitXml prints it for.
  if (result.problems.empty()) result.output.clear();
  return result;
}

// Paths that lead to no case are gathered in `missing` instead of ending the search, so they can
// be reported together.
std::vector<Case> findCases(const TestOptions& options, std::vector<std::string>& missing) {
  std::vector<Case> cases;
  const auto add = [&](const fs::path& file) {
    std::error_code ec;
    // Made absolute here, as it becomes the working folder of the child processes: the given root,
    // or else the folder the case lies in.
    const fs::path base = !options.root.empty() ? fs::absolute(options.root, ec) : fs::absolute(file, ec).parent_path();
    cases.push_back({file.string(), base});
  };
  for (const auto& p : options.paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      std::vector<fs::path> found;
      for (fs::recursive_directory_iterator it(p, ec), end; it != end && !ec; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().filename().string().ends_with(".case.json")) found.push_back(it->path());
      // Folders are walked in no particular order; sorting gives the results and the report the
      // same order each time.
      std::sort(found.begin(), found.end());
      if (found.empty()) missing.push_back(p + ": no *.case.json files");
      for (const auto& f : found) add(f);
    } else if (fs::exists(p, ec)) {
      // A file named directly is taken whatever its name; the .case.json ending matters just
      // inside folders.
      add(p);
    } else {
      missing.push_back(p + ": no such file or folder");
    }
  }
  return cases;
}

}  // namespace

// Returns 0 when no case failed, 1 when one did or the JUnit file could not be written, and 2 when
// there was nothing to run or a path led to no case.
int testCommand(const TestOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<std::string> missing;
  const auto cases = findCases(options, missing);
  for (const auto& m : missing) err << "fsmrun: " << m << '\n';
  // One bad path is enough to stop before any case runs, so a mistyped folder cannot pass for a
  // good result.
  if (!missing.empty() || cases.empty()) {
    if (cases.empty() && missing.empty()) err << "fsmrun: no test cases given\n";
    return 2;
  }
  const auto started = Clock::now();
  // Sized before the threads start: each worker writes the slots of the indexes it took, which
  // needs no lock, and the report keeps the order of the cases however they finish.
  std::vector<CaseResult> results(cases.size());
  std::atomic<std::size_t> next{0};
  std::mutex print;
  const auto worker = [&] {
    // fetch_add hands an index to one worker alone; a worker leaves once its index is past the
    // end.
    for (std::size_t i; (i = next.fetch_add(1)) < cases.size();) {
      results[i] = runCase(options, cases[i]);
      const auto& r = results[i];
      // Held from here to the end of the round, so the lines of a case stay together. The case
      // itself ran before the lock was taken, or the workers would wait for each other.
      std::lock_guard lock(print);
      const auto word = [&](const char* text, const char* colour) {
        return options.color ? std::string(colour) + text + "\033[0m" : std::string(text);
      };
      if (r.skipped) {
        out << word("skip", "\033[33m") << " " << r.name << ": " << *r.skipped << '\n';
      } else if (r.problems.empty()) {
        out << word("ok", "\033[32m") << "   " << r.name << " (" << seconds(r.seconds) << " s)\n";
      } else {
        out << word("FAIL", "\033[1;31m") << " " << r.name << " (" << r.file << ")\n";
        for (const auto& p : r.problems) out << "  " << replaceAll(p, "\n", "\n  ") << '\n';
      }
      out.flush();
    }
  };
  // At least one and no more than there are cases: 8 jobs for 3 cases give 3, and 0 jobs give 1.
  const unsigned jobs = std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(cases.size())));
  std::vector<std::thread> pool;
  // Counts from 1 because this thread works too: 4 jobs are 3 new threads and this one.
  for (unsigned j = 1; j < jobs; ++j) pool.emplace_back(worker);
  worker();
  // The results may be read only after this, when no worker can still be writing.
  for (auto& t : pool) t.join();
  const double total = std::chrono::duration<double>(Clock::now() - started).count();
  std::size_t passed = 0, failed = 0, skipped = 0;
  // The expression picks the counter to raise. Malformed cases have problems and so count as
  // failed here, though the JUnit file lists them as errors.
  for (const auto& r : results) (r.skipped ? skipped : r.problems.empty() ? passed : failed)++;
  if (!options.junitFile.empty()) {
    std::ofstream f(options.junitFile);
    // The flush makes a write error show now, while it can still change the exit code; otherwise
    // the buffer would be written in the destructor, where it goes unnoticed.
    if (!(f << junitXml(results, total)) || !f.flush()) {
      err << "fsmrun: cannot write " << options.junitFile << '\n';
      return 1;
    }
  }
  // Skipped cases are left out of the total: 10 cases with 2 skipped and 1 failed read "7 of 8
  // cases passed, 1 failed, 2 skipped".
  out << passed << " of " << results.size() - skipped << " cases passed";
  if (failed) out << ", " << failed << " failed";
  if (skipped) out << ", " << skipped << " skipped";
  out << " (" << seconds(total) << " s)\n";
  return failed ? 1 : 0;
}

}  // namespace korvel::runner
