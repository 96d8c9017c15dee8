// The conventions the three programs share: exit codes (0 ok, 1 findings or a failed run, 2 bad
// documents or options, 3 strict failure), unknown subcommands named, numbers range-checked,
// strict runs, log levels and colours.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvel {
namespace {

// The value -1 stays in place when no process could be started, so such a run matches none of the
// exit codes the tests expect.
struct Ran {
  int exit = -1;
  std::string output;  // standard output and error together
};

// The command goes through the shell: env lands in front of the program path as an assignment, so
// NO_COLOR=1 holds for this one run. Nothing is quoted, so commandLine splits at spaces and the
// paths put in it must hold none. Standard input is /dev/null, so a program that reads it meets
// the end of input instead of waiting.
Ran runProgram(const std::string& commandLine, const std::string& env = {}) {
  Ran r;
  FILE* p = popen((env + " " + std::string(KORVEL_BINARY_DIR) + "/" + commandLine + " 2>&1 </dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  // The pipe is read to its end before pclose, or a program still writing would lose its reader.
  // Appending n bytes keeps zero bytes and needs no terminator.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  const int status = pclose(p);
  // pclose gives a wait status, not the exit code, so it has to be taken apart; an end by signal
  // carries no exit code and becomes -1.
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class Conventions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run side by side from writing to, or removing, each
    // other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("korvel-conventions-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // The folder must exist by now, since an ofstream does not create it and write reports no
    // failure.
    write("clean.json", R"({"name": "clean", "objects": [{"name": "G", "components": [{"type": "Fsm", "name": "F",
        "startState": "A", "states": [{"name": "A", "actions": [{"type": "Quit"}]}]}]}]})");
    // A required parameter left unset: a finding, and a document warning when run.
    write("finding.json", R"({"name": "finding", "objects": [{"name": "G", "components": [{"type": "Fsm", "name": "F",
        "startState": "A", "states": [{"name": "A", "actions": [{"type": "ArrayLength"}, {"type": "Quit"}]}]}]}]})");
    // Inside the raw string \n stays two characters, an escape the JSON reader turns into one line
    // break. The text therefore logs as two lines, and the second action, which sets no level,
    // logs as info.
    write("warns.json", R"({"name": "warns", "objects": [{"name": "G", "components": [{"type": "Fsm", "name": "F",
        "startState": "A", "states": [{"name": "A", "actions": [
          {"type": "Log", "logLevel": "Warning", "text": "first\nsecond"}, {"type": "Log", "text": "plain"},
          {"type": "Quit"}]}]}]}]})");
    write("errs.json", R"({"name": "errs", "objects": [{"name": "G", "components": [{"type": "Fsm", "name": "F",
        "startState": "A", "states": [{"name": "A", "actions": [{"type": "Log", "logLevel": "Error", "text": "boom"},
          {"type": "Quit"}]}]}]}]})");
    write("broken.json", R"({"name": "broken", "objects": [{"name": "G", "components": [{"type": "Nope"}]}]})");
    write("title.json", R"({"titles": [)");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  // The temporary stream is flushed and closed at the end of the statement, so a program started
  // later reads the whole text.
  static void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  static std::string at(const std::string& name) { return (dir_ / name).string(); }
  static std::string data() { return " --data " + (dir_ / "data").string(); }
  static std::filesystem::path dir_;
};
std::filesystem::path Conventions::dir_;

struct ExitCase {
  std::string command;  // relative to the build folder
  int exit;
  std::string shows;  // a text the output holds
};

TEST_F(Conventions, ExitCodesOfEveryProgram) {
  // /dev/zero has no end, so those rows pass only if reading stops at the size limit. A range
  // check needs care with nan, which compares false with both bounds. Port 0 lies inside the
  // accepted range and asks the system for a free port, so those rows reach the later failure
  // without clashing with a port in use.
  const std::vector<ExitCase> cases{
      // fsmrun
      {"fsmrun run " + at("clean.json") + data(), 0, ""},
      {"fsmrun check " + at("clean.json"), 0, ": ok"},
      {"fsmrun check " + at("finding.json"), 1, "warning: "},
      {"fsmrun check " + at("broken.json"), 2, "error: "},
      {"fsmrun run " + at("broken.json") + data(), 2, "unknown component type 'Nope'"},
      {"fsmrun run " + at("missing.json") + data(), 2, "cannot open the file"},
      {"fsmrun run /dev/zero" + data(), 2, "larger than 256 MiB (the limit for documents)"},
      {"fsmrun run " + at("clean.json") + data() + " --title " + at("title.json"), 2, "not valid JSON"},
      {"fsmrun run " + at("clean.json") + data() + " --title /dev/zero", 2, "larger than 64 MiB (the limit for title files)"},
      {"fsmrun coverage " + at("missing.json"), 1, "fsmrun: cannot read"},
      {"fsmrun run " + at("clean.json") + data() + " --screenshot Nowhere@1:x.png", 1, "no object 'Nowhere'"},
      {"fsmrun run " + at("errs.json") + data() + " --fail-on error", 3, "--fail-on error"},
      {"fsmrun frobnicate", 2, "fsmrun: unknown subcommand 'frobnicate' (the subcommands: run,"},
      {"fsmrun run " + at("clean.json") + " --no-such-option", 2, "--no-such-option"},
      {"fsmrun run " + at("clean.json") + " --fps nan", 2, "--fps: 'nan' is not a number from 1 to 1000"},
      {"fsmrun run " + at("clean.json") + " --net-loss inf", 2, "is not a number from 0 to 1"},
      {"fsmrun run " + at("clean.json") + " --frames 1e999", 2, "is not a whole number"},
      {"fsmrun coverage x.json --min nan", 2, "--min: 'nan'"},
      {"fsmrun --help", 0, "Usage"},
      // backend-server
      {"backend-server --help", 0, "Usage"},
      {"backend-server --bogus", 2, "--bogus"},
      {"backend-server --port 99999", 2, "--port: '99999' is not a whole number from 0 to 65535"},
      {"backend-server --session-hours nan", 2, "--session-hours: 'nan'"},
      {"backend-server --request-timeout -inf", 2, "--request-timeout"},
      {"backend-server --port 0 --title " + at("title.json"), 2, "not valid JSON"},
      {"backend-server --port 0 --db " + at("no/such/folder/x.db"), 1, "backend-server: "},
      // net-relay
      {"net-relay --help", 0, "Usage"},
      {"net-relay", 2, "--port is required"},
      {"net-relay --port 70000", 2, "--port: '70000' is not a whole number from 0 to 65535"},
      {"net-relay --port 0 --max-peers nan", 2, "--max-peers"},
      {"net-relay --port 0 --bind not-an-address", 1, "net-relay: "},
  };
  for (const auto& c : cases) {
    const auto r = runProgram(c.command);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the command is
    // printed because the rows share these two checks.
    EXPECT_EQ(r.exit, c.exit) << c.command << "\n" << r.output;
    EXPECT_NE(r.output.find(c.shows), std::string::npos) << c.command << "\n" << r.output;
  }
}

TEST_F(Conventions, StrictRunsFailOnTheLevelAskedFor) {
  // The default stays: a run that logs errors still ends with 0.
  EXPECT_EQ(runProgram("fsmrun run " + at("errs.json") + data()).exit, 0);
  EXPECT_EQ(runProgram("fsmrun run " + at("warns.json") + data() + " --fail-on error").exit, 0);
  EXPECT_EQ(runProgram("fsmrun run " + at("warns.json") + data() + " --fail-on warning").exit, 3);
  // A document warning (a finding) counts as a warning.
  EXPECT_EQ(runProgram("fsmrun run " + at("finding.json") + data() + " --fail-on error").exit, 0);
  const auto r = runProgram("fsmrun run " + at("finding.json") + data() + " --fail-on warning");
  EXPECT_EQ(r.exit, 3) << r.output;
  EXPECT_NE(r.output.find("warning: object \"G\" \u203a machine \"F\""), std::string::npos) << r.output;
  // A quiet strict run prints no log lines, and still counts them.
  const auto quiet = runProgram("fsmrun run " + at("errs.json") + data() + " --quiet --fail-on error");
  EXPECT_EQ(quiet.exit, 3);
  EXPECT_EQ(quiet.output.find("error: boom"), std::string::npos) << quiet.output;
}

TEST_F(Conventions, LogLinesKeepTheirPrefixLevelAndColour) {
  const auto plain = runProgram("fsmrun run " + at("warns.json") + data());
  // Comparing the whole output also shows that nothing else is printed, and that the prefix is
  // repeated on the second line of the split text.
  EXPECT_EQ(plain.output, "warning: first\nwarning: second\ninfo: plain\n");
  EXPECT_EQ(runProgram("fsmrun run " + at("warns.json") + data() + " --log-level warning").output,
            "warning: first\nwarning: second\n");
  // Colour only when asked for or on a terminal, never with NO_COLOR; not a pipe by default.
  EXPECT_EQ(runProgram("fsmrun run " + at("warns.json") + data() + " --color always").output,
            "\033[1;33mwarning\033[0m: first\n\033[1;33mwarning\033[0m: second\ninfo: plain\n");
  // The option is accepted in front of the subcommand too, and must have the same effect there.
  EXPECT_EQ(runProgram("fsmrun --color always run " + at("warns.json") + data()).output,
            runProgram("fsmrun run " + at("warns.json") + data() + " --color always").output);
  EXPECT_EQ(runProgram("fsmrun run " + at("warns.json") + data(), "NO_COLOR=1").output, plain.output);
}

}  // namespace
}  // namespace korvel
