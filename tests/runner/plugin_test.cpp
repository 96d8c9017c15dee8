/*
 * Loads shared libraries from the build folder into a Runner and checks what becomes of its
 * catalogue. A plugin that fits shows up in the catalogue, the scene check and the type listing;
 * one that does not raises PluginError and leaves the catalogue as it was. The KORVEL_PLUGINS
 * variable is covered too, as is a replay that lacks a plugin its recording needs. The libraries
 * must be built before these tests run, while scenes and recordings go to gtest's temporary
 * folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvel/fsm/action.hpp"
#include "korvel/runner/plugin.hpp"
#include "korvel/runner/runner.hpp"

namespace korvel::runner {
namespace {

const std::string kPlugins = std::string(KORVEL_BINARY_DIR) + "/";
const std::string kSample = kPlugins + "libtest_plugin_sample.so";
const std::string kOther = kPlugins + "libtest_plugin_other_version.so";
const std::string kOtherHeaders = kPlugins + "libtest_plugin_other_headers.so";

// The unnamed stream is destroyed at the end of its statement, so the text is on disk and the file
// closed before a caller gets the path.
std::string tempFile(const std::string& name, const std::string& text) {
  const auto path = (std::filesystem::path(::testing::TempDir()) / name).string();
  std::ofstream(path) << text;
  return path;
}

TEST(Plugins, APluginsTypesReachEveryCommand) {
  Runner runner;
  runner.loadPlugin(kSample);
  ASSERT_NE(runner.catalogue().actions.find("PluginPing"), nullptr);
  ASSERT_NE(runner.catalogue().find("PluginBeacon"), nullptr);
  ASSERT_EQ(runner.catalogue().libraries().size(), 1u);
  EXPECT_EQ(runner.catalogue().libraries()[0].name, "sample");
  EXPECT_EQ(runner.catalogue().libraries()[0].digest.size(), 64u);

  runner.loadPlugin(kSample);  // the same file again: nothing new
  EXPECT_EQ(runner.catalogue().libraries().size(), 1u);

  // The scene sets the one field of each plugin type, so check has to find both the types and
  // their fields through the catalogue.
  const auto scene = tempFile("plugin_scene.json", R"({"name": "p", "objects": [{"name": "A", "components": [
    {"type": "PluginBeacon", "label": "here"},
    {"type": "Fsm", "name": "F", "startState": "S", "states": [{"name": "S", "actions": [{"type": "PluginPing", "text": "hi"}]}]}]}]})");
  std::ostringstream out;
  EXPECT_EQ(runner.check(scene, out), 0) << out.str();
  out.str("");
  runner.actions(false, out);
  EXPECT_NE(out.str().find("PluginPing(text: string)"), std::string::npos);
  EXPECT_NE(out.str().find("component PluginBeacon { label: string }"), std::string::npos);
}

TEST(Plugins, WhatCannotBeUsedIsRefusedWithItsReason) {
  const auto notAPlugin = tempFile("not_a_plugin.so", "hello");
  const struct {
    std::string file, message;
  } cases[] = {
      {kOther, "was built against Korvel 0.0.0-other, and this is Korvel " + std::string(kVersion)},
      {kOtherHeaders, "was built against other headers of Korvel " + std::string(kVersion) + " (0000000000000000; "},
      {notAPlugin, "cannot load the plugin"},
      {kPlugins + "missing.so", "cannot read the plugin"},
  };
  for (auto& c : cases) {
    Runner runner;
    // Compared with the count after the refusal, as a new Runner may hold actions before any
    // plugin is loaded.
    const auto before = runner.catalogue().actions.all().size();
    try {
      runner.loadPlugin(c.file);
      // Does not end the test, so the remaining cases still run.
      ADD_FAILURE() << c.file << " was loaded";
    } catch (const PluginError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(runner.catalogue().actions.all().size(), before) << "nothing of " << c.file << " registered";
    EXPECT_TRUE(runner.catalogue().libraries().empty());
  }
}

TEST(Plugins, TheEnvironmentListsPluginsInOrder) {
  ::setenv("KORVEL_PLUGINS", "a.so::/x/b.so:", 1);
  // The value holds two empty entries, one between the doubled colons and one after the last; both
  // are dropped.
  EXPECT_EQ(pluginsFromEnvironment(), (std::vector<std::string>{"a.so", "/x/b.so"}));
  ::unsetenv("KORVEL_PLUGINS");
  EXPECT_TRUE(pluginsFromEnvironment().empty());
}

TEST(Plugins, AReplayNamesThePluginItNeeds) {
  Runner recorder;
  recorder.loadPlugin(kSample);
  const auto scene = tempFile("plugin_replay.json", R"({"name": "r", "objects": [{"name": "A", "components": [
    {"type": "Fsm", "name": "F", "startState": "S", "states": [{"name": "S", "actions": [{"type": "PluginPing"}]}]}]}]})");
  RunOptions run;
  run.scenes = {scene};
  run.frames = 3;
  run.dataRoot.clear();
  run.recordFile = (std::filesystem::path(::testing::TempDir()) / "plugin_replay.rec").string();
  ASSERT_EQ(recorder.run(run), 0);

  Runner without;
  try {
    without.replay(run.recordFile);
    ADD_FAILURE() << "the replay ran without its plugin";
  } catch (const PluginError& e) {
    EXPECT_NE(std::string(e.what()).find("needs the plugin sample (recorded from " + kSample), std::string::npos)
        << e.what();
  }
  // The same file replays where the plugin is loaded, so the refusal above came from the missing
  // plugin and not from a bad recording.
  EXPECT_EQ(recorder.replay(run.recordFile), 0);
}

}  // namespace
}  // namespace korvel::runner
