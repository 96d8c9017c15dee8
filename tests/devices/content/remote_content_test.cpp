// Remote content through the device's back-end client: over the real HTTP server of the local
// service, and the addresses a back-end may not make the device read.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "korvel/backend/client.hpp"
#include "korvel/backend/transport_scripted.hpp"
#include "devices/content/content_fixture.hpp"
#include "korvel/devices/content/content_service.hpp"
#include "korvel/emulator/http_server.hpp"
#include "korvel/emulator/service.hpp"
#include "korvel/fsm/loader.hpp"
#include "korvel/host/host.hpp"
#include "support/catalogue.hpp"
#include "support/json.hpp"

namespace korvel::host {
// Declared here so that the second test can register this one plugin on its own, without the rest
// of the catalogue.
void registerContentPlugin(Catalogue& c);
}

namespace korvel::devices {
namespace {

using nlohmann::json;

// Steps until `done` holds or ten seconds of wall time pass (answers over a socket take real time).
template <class F>
bool stepUntil(engine::World& w, F done) {
  // A steady clock, so that a change of the system time cannot stretch or shorten the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the first step and again before each look at the deadline, so a
  // condition that holds at the last moment still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    w.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(RemoteContent, ComesFromTheLocalServiceOverHttp) {
  const std::filesystem::path examples = std::filesystem::path(KORVEL_SOURCE_DIR) / "examples";
  emulator::Options options;
  options.titleFile = examples / "title.json";
  emulator::Service service(options);
  // Port 0 asks the system for a free port, so tests running side by side do not collide. The real
  // number is known only after bind(), which is why the base URL is built and handed to the
  // service after it.
  emulator::HttpServer server(service, emulator::HttpOptions{"127.0.0.1", 0, 4096, 4});
  const int port = server.bind();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  service.setContentBaseUrl(base);
  server.serveContent(service);
  // run() occupies its thread until stop() is called, so the server gets a thread of its own while
  // the world steps on this one.
  std::thread serving([&] { server.run(); });

  {
    host::RunSettings settings;
    settings.backendUrl = base;
    host::Run run(testing::catalogue(), settings);
    const std::string file = (examples / "content_remote.json").string();
    const auto doc = fsm::readDocument(file);
    // The device options in the document are needed to construct the world, so the document is
    // read first and its scene is loaded later.
    engine::World world(testing::withCatalogue(fsm::readDeviceOptions(doc, file)));
    run.attach(world);
    fsm::loadScene(testing::catalogue(), world, doc, file);
    // The scene ends the run itself by asking to quit. The checks in this block are EXPECT and not
    // ASSERT: an early return would skip join(), and destroying a thread that is still joinable
    // ends the whole program.
    EXPECT_TRUE(stepUntil(world, [&] { return world.quitRequested(); }));
    const auto lines = world.log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "info: Korvel track pack 1\n"), lines.end()) << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "info: the back-end named where the tracks are kept"), lines.end());
    run.end();
  }
  // The world and the run are gone by now, so no client is left when the server stops; join() then
  // waits for run() to return.
  server.stop();
  serving.join();
}

TEST(RemoteContent, AFileAddressFromARemoteBackEndIsNotRead) {
  test::ContentFolder folder;
  // Only the content platform: the back-end client is the test's own.
  host::Catalogue platforms;
  host::registerContentPlugin(platforms);
  host::Run run(platforms, host::RunSettings());
  engine::World world(testing::withCatalogue());
  run.attach(world);
  auto script = std::make_shared<backend::ScriptedTransport>();
  auto client = std::make_shared<backend::Client>(script);
  world.provide<backend::Client>(client);
  // The client is polled through the world, so its answers arrive during step().
  world.addPoller([raw = client.get()] { raw->poll(); });
  // Replies are used up in order: the first load gets the file address and the second gets the
  // error, matching the order of the two loadAsset calls below.
  script->reply("GetContentDownloadUrl", R"({"URL": "file:///etc/passwd"})");
  script->fail("GetContentDownloadUrl", "ContentNotFound");
  fsm::loadScene(testing::catalogue(), world, testing::parseJson(folder.scene(json::array())), "scene.json");

  auto& content = ContentService::of(world);
  auto refused = content.loadAsset("tracks", {AssetKind::Text});
  auto missing = content.loadAsset("tracks", {AssetKind::Text});
  // Several steps leave room for the request, its answer and the completion to fall on different
  // frames.
  for (int i = 0; i < 5; ++i) world.step();
  EXPECT_EQ(script->last().json()["Key"], "tracks.txt");
  EXPECT_EQ(refused->status(), AsyncOperationStatus::Failed);
  EXPECT_EQ(refused->error(), "the back-end gave an address this device does not fetch: file:///etc/passwd");
  EXPECT_EQ(missing->status(), AsyncOperationStatus::Failed);
  EXPECT_EQ(missing->error(), "ContentNotFound");
}

}  // namespace
}  // namespace korvel::devices
