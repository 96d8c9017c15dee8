// Copies of a template carry all of its document settings: the reflected fields, and what a
// component's own document form fills beside them.

#include <gtest/gtest.h>

#include <set>

#include "devices/content/content_fixture.hpp"
#include "korvel/devices/content/content_service.hpp"
#include "korvel/services/os_integration.hpp"
#include "korvel/services/push.hpp"
#include "support/catalogue.hpp"
#include "support/scene.hpp"

namespace korvel::engine {
namespace {

using nlohmann::json;

// A type passes if it has no customLoad, is named in the set below or provides copyState. A new
// type with a customLoad and neither of the others fails here under its own name.
TEST(TemplateCopies, EveryTypeWithADocumentFormOfItsOwnCopiesIt) {
  // These copy their state in cloneInto, or keep nothing of their own (the remote-settings
  // proxy writes its event name into the World).
  const std::set<std::string> selfCopying = {"Fsm", "NetworkView", "Animator", "FsmNetGameObjectProxy", "MeshFilter",
                                             "FsmAnalyticsRemoteSettingsProxy"};
  for (const auto& [name, type] : testing::catalogue().all()) {
    if (!type.customLoad || selfCopying.count(name)) continue;
    EXPECT_TRUE(type.copyState) << name << " reads document keys beside its fields but a copy would lose them";
  }
}

TEST(TemplateCopies, ACopiedContentConfigurationServesTheSameCatalogue) {
  test::ContentFolder folder;
  // The document lists no objects, so the folder reaches the World only through the template, and
  // loading by key works only if the copy still carries it.
  const json doc = {{"name", "t"},
                    {"prefabs", json::array({{{"name", "Content"},
                                              {"components", json::array({{{"type", "KeyedContent"},
                                                                           {"folder", folder.root().string()}}})}}})},
                    {"objects", json::array()}};
  test::Scene s(testing::dumpJson(doc));
  s.world.instantiate(*s.world.findTemplate("Content"));
  s.step();
  auto op = devices::ContentService::of(s.world).loadAsset("Languages_qavi", {devices::AssetKind::Text});
  // The load is asked for in one frame and has finished by the end of the next step.
  s.step();
  EXPECT_EQ(op->status(), devices::AsyncOperationStatus::Succeeded);
  // The streamed text is evaluated only when the check fails, so an empty list is not indexed.
  EXPECT_TRUE(s.lines().empty()) << s.lines()[0];
}

// Both settings are given once, on the components of template P. Each must be found on the
// instantiated object, since reading it from the template would prove nothing about the copy.
TEST(TemplateCopies, SettingsReadOnlyFromTheDocumentReachTheCopy) {
  const json doc = {{"name", "t"},
                    {"prefabs", json::array({{{"name", "P"},
                                              {"components", json::array({{{"type", "MsgCatcher"}, {"titleId", "T-77"}},
                                                                          {{"type", "TrackerInst"}, {"sdkKey", "sdk-9"}}})}}})},
                    {"objects", json::array()}};
  test::Scene s(testing::dumpJson(doc));
  auto& copy = s.world.instantiate(*s.world.findTemplate("P"));
  // Fatal, because the next line dereferences the component.
  ASSERT_NE(copy.getComponent<services::MsgCatcher>(), nullptr);
  EXPECT_EQ(copy.getComponent<services::MsgCatcher>()->titleId, "T-77");
  EXPECT_EQ(copy.getComponent<services::TrackerInst>()->sdkKey, "sdk-9");
}

}  // namespace
}  // namespace korvel::engine
