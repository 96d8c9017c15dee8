// The keyed content service and asset bundles: what loads when, what it gives, how references
// count, and how bad content is refused.

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>

#include "korvel/devices/content/asset_bundle.hpp"
#include "devices/content/content_fixture.hpp"
#include "korvel/devices/content/content_service.hpp"
#include "support/scene.hpp"

namespace korvel::devices {
namespace {

using nlohmann::json;
using test::ContentFolder;

// A world whose scene holds just the content object. Tests declare the folder before the device,
// so the directory is removed only after the device is gone.
struct Device {
  explicit Device(const ContentFolder& folder, double loadTime = 0, json failures = json::array())
      : scene(folder.scene(json::array(), loadTime, failures)) {}
  ContentService& service() { return ContentService::of(scene.world); }
  test::Scene scene;
};

TEST(ContentService, LoadsFollowTheClockAndAnswerOnTheFrameTheyComplete) {
  ContentFolder folder;
  Device d(folder, 0.05);  // three frames at 60 per second
  d.scene.step();
  auto op = d.service().loadAsset("Languages_qavi", {AssetKind::Text});
  int heard = 0;
  op->onCompleted([&](ContentOperation& o) {
    ++heard;
    EXPECT_TRUE(o.isDone());
  });
  EXPECT_EQ(op->status(), AsyncOperationStatus::None);
  std::vector<float> progress;
  // The limit of four steps is one more than expected: a load that is a frame late shows up as a
  // wrong count instead of looping forever.
  for (int i = 0; i < 4 && !op->isDone(); ++i) {
    d.scene.step();
    progress.push_back(op->percentComplete());
  }
  // 0.05 seconds at 60 frames per second is three frames, so there are three samples, and the last
  // one, taken on the completing frame, is already 1.
  EXPECT_EQ(progress.size(), 3u);
  EXPECT_LT(progress.front(), progress[1]);
  EXPECT_EQ(progress.back(), 1.0f);
  EXPECT_EQ(op->status(), AsyncOperationStatus::Succeeded);
  // The handler ran inside the step that completed the load, not one frame later.
  EXPECT_EQ(heard, 1);
  auto text = std::dynamic_pointer_cast<TextAsset>(op->result());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "id,en,ru\n1,Play,Играть\n2,Quit,Выйти\n");
  // The name comes from the file, languages.csv without its extension, and not from the key
  // "Languages_qavi".
  EXPECT_EQ(text->name, "languages");
  // A handler added after completion still hears, on the next frame.
  op->onCompleted([&](ContentOperation&) { ++heard; });
  // Adding the handler must not call it on the spot, even though the result is there; the count
  // moves only with the next step.
  EXPECT_EQ(heard, 1);
  d.scene.step();
  EXPECT_EQ(heard, 2);
}

TEST(ContentService, AnUnknownKeyFailsAtOnceButIsHeardLater) {
  ContentFolder folder;
  // A one-second load time makes the difference visible: a known key would need about 60 frames,
  // while the unknown one has failed before the first step.
  Device d(folder, 1.0);
  auto op = d.service().loadAsset("nothing", {});
  EXPECT_EQ(op->status(), AsyncOperationStatus::Failed);
  EXPECT_TRUE(op->isDone());
  bool heard = false;
  op->onCompleted([&](ContentOperation&) { heard = true; });
  // Status and notification are separate: the operation is already done, but its handler waits for
  // a step, so callers can attach one after loadAsset returns.
  EXPECT_FALSE(heard);
  d.scene.step();
  EXPECT_TRUE(heard);
  EXPECT_EQ(d.scene.lines(), (std::vector<std::string>{"warning: Keyed content: no asset has the key 'nothing'"}));
}

// Unlike an unknown key, these keys are all in the catalogue, so each operation starts out open
// and fails only in the step that would have finished it.
TEST(ContentService, LoadsThatFailWhenTheirTimeIsUp) {
  ContentFolder folder;
  // The failures list makes "red" fail although its file is good; the other cases fail because of
  // their own content or request.
  Device d(folder, 0, json::array({"red"}));
  struct Case {
    const char* key;
    AssetRequest request;
    const char* error;
  };
  // One case for each cause: a kind other than the one listed, a scripted failure, a truncated
  // PNG, a listed file that does not exist, and a remote entry with no back-end set.
  const Case cases[] = {
      {"icon", {AssetKind::Material}, "the asset of 'icon' is a texture, not a material"},
      {"red", {AssetKind::Material}, "scripted failure"},
      {"broken", {AssetKind::Texture}, "'broken' is not a PNG image"},
      {"gone", {AssetKind::Text}, "missing.txt: cannot read the file"},
      {"tracks", {AssetKind::Text}, "this device has no back-end to ask for 'tracks.txt'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto op = d.service().loadAsset(c.key, c.request);
    EXPECT_EQ(op->status(), AsyncOperationStatus::None);
    d.scene.step();
    EXPECT_EQ(op->status(), AsyncOperationStatus::Failed);
    EXPECT_FALSE(op->result());
    // Only a fragment is compared, so the message may carry more context around it; the full text
    // is printed when the fragment is missing.
    EXPECT_NE(op->error().find(c.error), std::string::npos) << op->error();
  }
}

TEST(ContentService, DecodesTexturesSpritesMaterialsAndTemplates) {
  ContentFolder folder;
  Device d(folder);
  auto tex = d.service().loadAsset("icon", {AssetKind::Texture});
  // An empty request asks for no particular kind, and the kind in the catalogue decides what is
  // made.
  auto sprite = d.service().loadAsset("icon_sprite", {});
  auto mat = d.service().loadAsset("red", {AssetKind::Material});
  auto crate = d.service().loadAsset("Crate", {AssetKind::GameObject});
  d.scene.step();
  auto* t = dynamic_cast<engine::Texture*>(tex->result().get());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 3);
  EXPECT_EQ(t->height, 2);
  // The image is 3 by 2, hence six pixels, each packed the way png() takes its colour, with red in
  // the highest byte.
  EXPECT_EQ(t->pixels, std::vector<std::uint32_t>(6, 0xC81E1EFF));
  auto* s = dynamic_cast<Sprite*>(sprite->result().get());
  ASSERT_TRUE(s && s->texture);
  EXPECT_EQ(s->className(), "Sprite");
  // The name is the one inside red.json, not the key or the file name.
  EXPECT_EQ(mat->result()->objectName(), "Red paint");
  auto* go = dynamic_cast<engine::GameObject*>(crate->result().get());
  ASSERT_TRUE(go);
  // A loaded game object is a template; only instantiate() gives an object that is not one.
  EXPECT_TRUE(go->isTemplate());
  EXPECT_EQ(go->tag, "Box");
  EXPECT_EQ(go->transform().localPosition, (engine::Vector3{1, 2, 3}));
}

TEST(ContentService, ATextLosesItsByteOrderMarkOnly) {
  ContentFolder folder;
  // One mark opens the file and a second opens line two. The literal is split before "1" because a
  // hex escape takes every hex digit that follows, so \xBF1 would be read as a single, too large
  // value.
  folder.write("bom.csv", "\xEF\xBB\xBFid,en\n\xEF\xBB\xBF" "1,x\n");
  folder.catalog(json::array({{{"key", "t"}, {"kind", "text"}, {"file", "bom.csv"}}}));
  Device d(folder);
  auto op = d.service().loadAsset("t", {AssetKind::Text});
  d.scene.step();
  // The first mark is gone and the second is kept: a mark inside the text is content.
  EXPECT_EQ(dynamic_cast<TextAsset*>(op->result().get())->text, "id,en\n\xEF\xBB\xBF" "1,x\n");
}

// Each load of a key adds one reference, even when it gives back the asset that is already there,
// so each load needs a release of its own.
TEST(ContentService, LoadsShareOneAssetAndReleasesCountDown) {
  ContentFolder folder;
  Device d(folder);
  auto a = d.service().loadAsset("icon", {AssetKind::Texture});
  auto b = d.service().loadAsset("icon", {AssetKind::Texture});
  d.scene.step();
  ASSERT_TRUE(a->result());
  // This compares the objects themselves, not their contents: both operations hold the same
  // texture.
  EXPECT_EQ(a->result(), b->result());
  EXPECT_EQ(d.service().referenceCount("icon"), 2);
  EXPECT_TRUE(d.service().release(a->result()));
  EXPECT_EQ(d.service().referenceCount("icon"), 1);
  EXPECT_TRUE(d.service().release(b->result()));
  EXPECT_EQ(d.service().referenceCount("icon"), 0);
  // The last reference dropped it: the next load makes a new one.
  auto c = d.service().loadAsset("icon", {AssetKind::Texture});
  d.scene.step();
  // The first operation still holds the old texture, so the old object is alive and the new one
  // cannot happen to get the same address. A difference here really means a second object.
  EXPECT_NE(c->result(), a->result());
  d.scene.world.log.clear();
  // The key "icon" is loaded again at this point, yet the old object is refused: a release goes by
  // the object handed in, not by the key it once came from.
  EXPECT_FALSE(d.service().release(a->result()));
  EXPECT_FALSE(d.service().release(engine::ObjectRef{}));
  EXPECT_EQ(d.scene.lines(),
            (std::vector<std::string>{
                "warning: Keyed content: 'icon' was not loaded by the keyed content service; nothing released",
                "warning: Keyed content: release of nothing; nothing released"}));
}

TEST(ContentService, InstancesAreTrackedAndDestroyedOnRelease) {
  ContentFolder folder;
  Device d(folder);
  // One instance goes to the root and one under this object, so the paths show whether the parent
  // was honoured.
  auto& parent = d.scene.world.createObject("Holder");
  auto atRoot = d.service().instantiate("Crate");
  auto under = d.service().instantiate("Crate", &parent);
  d.scene.step();
  auto* one = dynamic_cast<engine::GameObject*>(atRoot->result().get());
  auto* two = dynamic_cast<engine::GameObject*>(under->result().get());
  ASSERT_TRUE(one && two);
  // The instance is a live copy, unlike the template that loadAsset gives for the same key.
  EXPECT_FALSE(one->isTemplate());
  EXPECT_EQ(one->path(), "Crate(Clone)");
  EXPECT_EQ(two->path(), "Holder/Crate(Clone)");
  // Every instance holds a reference to the asset it was made from, so two instances count as two.
  EXPECT_EQ(d.service().referenceCount("Crate"), 2);
  EXPECT_TRUE(d.service().release(one));
  // Destruction is checked after a step, so the test does not depend on the object going away
  // inside release().
  d.scene.step();
  EXPECT_FALSE(one->alive());
  EXPECT_TRUE(two->alive());
  // Releasing one instance gives back one reference and leaves the other instance and its
  // reference alone.
  EXPECT_EQ(d.service().referenceCount("Crate"), 1);
}

// Asking where a key is kept is a question, not a load: an unknown key succeeds with an empty
// list, where loadAsset would fail at once.
TEST(ContentService, LocationsOfFilesAndOfUnknownKeys) {
  ContentFolder folder;
  Device d(folder);
  auto known = d.service().loadResourceLocations("icon");
  auto unknown = d.service().loadResourceLocations("nothing");
  EXPECT_EQ(unknown->status(), AsyncOperationStatus::None);
  d.scene.step();
  // The location is the full path with forward slashes, which is why the expected value goes
  // through generic_string().
  EXPECT_EQ(known->locations(), (std::vector<std::string>{(folder.root() / "icon.png").generic_string()}));
  EXPECT_EQ(unknown->status(), AsyncOperationStatus::Succeeded);
  EXPECT_TRUE(unknown->locations().empty());
}

// The back-end's side, scripted: answers wait for the test to hand them over.
struct ScriptedRemote final : RemoteContent {
  // Each request is kept with its callback, so an operation stays open until the test calls that
  // callback. The word in front of the key tells locate and fetch apart.
  std::vector<std::pair<std::string, Done>> asked;
  void locate(const std::string& key, Done done) override { asked.emplace_back("locate " + key, std::move(done)); }
  void fetch(const std::string& key, Done done) override { asked.emplace_back("fetch " + key, std::move(done)); }
};

TEST(ContentService, RemoteEntriesGoThroughTheBackEnd) {
  ContentFolder folder;
  Device d(folder);
  auto remote = std::make_shared<ScriptedRemote>();
  // The back-end has to be set before the loads run; without one, a remote entry fails, as the
  // "tracks" case above shows.
  d.service().setRemote(remote);
  auto load = d.service().loadAsset("tracks", {AssetKind::Text});
  auto where = d.service().loadResourceLocations("tracks");
  d.scene.step();
  ASSERT_EQ(remote->asked.size(), 2u);
  // The back-end is asked for the entry's remote value, "tracks.txt", and never sees the catalogue
  // key "tracks". Requests arrive in the order of the calls.
  EXPECT_EQ(remote->asked[0].first, "fetch tracks.txt");
  EXPECT_EQ(remote->asked[1].first, "locate tracks.txt");
  // The load time is zero and a frame has passed, so only the missing answer keeps this open.
  EXPECT_FALSE(load->isDone());
  // An answer is either a value with an empty error, or no value with the error text. Both
  // operations are finished by the callback itself, with no further step.
  remote->asked[0].second(std::string("track one"), "");
  remote->asked[1].second(std::nullopt, "ContentNotFound");
  EXPECT_EQ(dynamic_cast<TextAsset*>(load->result().get())->text, "track one");
  EXPECT_EQ(where->status(), AsyncOperationStatus::Failed);
  EXPECT_EQ(where->error(), "ContentNotFound");
}

TEST(ContentCatalog, RefusesWhatItCannotServe) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Each fragment names the rule that must refuse the entry. Where the place matters the fragment
  // holds it too: the duplicate key is reported at /entries/1, the second of the pair, not the
  // first.
  const Case cases[] = {
      {R"([])", "a catalogue is"},
      {R"({"entries": [{"key": "a", "kind": "sound", "file": "a"}]})", "/entries/0: the kind is"},
      {R"({"entries": [{"key": "", "kind": "text", "file": "a"}]})", "non-empty key"},
      {R"({"entries": [{"key": "a", "kind": "text", "file": "a"}, {"key": "a", "kind": "text", "file": "b"}]})",
       "/entries/1: the key 'a' is listed twice"},
      {R"({"entries": [{"key": "a", "kind": "text", "file": "a", "remote": "b"}]})", "either a file"},
      {R"({"entries": [{"key": "a", "kind": "text", "file": "../secret"}]})", "relative path inside the folder"},
      {R"({"entries": [{"key": "a", "kind": "text", "file": "/etc/passwd"}]})", "relative path inside the folder"},
      {R"({"entries": [{"key": "a", "kind": "text", "path": "a"}]})", "unknown key 'path'"},
      {R"({"entries": [{"key": "a", "kind": "text", "file": 3}]})", "'file' is text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      parseCatalog(c.json, "catalog.json");
      // Reached only when parsing did not throw. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const ContentError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(ContentCatalog, ABadCatalogueIsADocumentError) {
  ContentFolder folder;
  // The entry has neither a file nor a remote key. The same fault that parseCatalog reports as a
  // ContentError must reach whoever loads a scene as a DocumentError.
  folder.write("catalog.json", R"({"entries": [{"key": "a", "kind": "text"}]})");
  try {
    test::Scene s(folder.scene(json::array()));
    ADD_FAILURE() << "loaded";
  } catch (const engine::DocumentError& e) {
    // The path points at the scene property that names the folder, since that is what the scene's
    // author can change; the reason carries the detail from the catalogue.
    EXPECT_EQ(e.path, "/objects/0/components/0/folder");
    EXPECT_NE(e.reason.find("either a file of the folder or a remote key"), std::string::npos) << e.reason;
  }
}

TEST(ContentService, ALinkOutOfTheFolderIsNotFollowed) {
  ContentFolder folder;
  ContentFolder outside;
  // The link's own name is a plain relative path, so the catalogue accepts it. Its target exists
  // too, so the load can fail only because of where the link leads.
  std::filesystem::create_symlink(outside.root() / "languages.csv", folder.root() / "link.csv");
  folder.catalog(json::array({{{"key", "t"}, {"kind", "text"}, {"file", "link.csv"}}}));
  Device d(folder);
  auto op = d.service().loadAsset("t", {});
  d.scene.step();
  EXPECT_EQ(op->status(), AsyncOperationStatus::Failed);
  EXPECT_NE(op->error().find("not a file inside the content folder"), std::string::npos) << op->error();
}

// ---- bundles ----

TEST(AssetBundle, FolderAndArchiveGiveTheSameAssets) {
  ContentFolder folder;
  engine::World world(testing::withCatalogue());
  // Both forms go through the same expectations, so a difference between the folder reader and the
  // archive reader fails under the name of the form at fault.
  for (const char* name : {"bundle", "bundle.zip"}) {
    SCOPED_TRACE(name);
    auto b = AssetBundle::open(world, folder.root() / name);
    EXPECT_EQ(b->objectName(), "trucks");
    // The paths are reported as the manifest lists them; the fixture puts no such scene file in
    // the bundle.
    EXPECT_EQ(b->allScenePaths(), (std::vector<std::string>{"scenes/depot.json"}));
    auto truck = b->loadAsset("Truck", {AssetKind::GameObject});
    ASSERT_TRUE(truck);
    EXPECT_EQ(truck, b->loadAsset("Truck", {}));  // one object per asset
    EXPECT_EQ(dynamic_cast<engine::GameObject*>(truck.get())->transform().localPosition, (engine::Vector3{5, 0, 0}));
    EXPECT_EQ(dynamic_cast<TextAsset*>(b->loadAsset("notes", {AssetKind::Text}).get())->text,
              "line one\r\nline, two \"quoted\"\n");
    EXPECT_EQ(b->loadAsset("paint", {AssetKind::Material})->objectName(), "Blue");
    EXPECT_EQ(b->loadAsset("badge", {AssetKind::Texture})->className(), "Texture2D");
    // A wrong kind and an unknown name both give null, without an exception.
    EXPECT_FALSE(b->loadAsset("badge", {AssetKind::Material}));
    EXPECT_FALSE(b->loadAsset("nothing", {}));
    // A listed asset whose data cannot be decoded throws instead, so a caller can tell "not there"
    // from "damaged".
    EXPECT_THROW(b->loadAsset("damaged", {}), ContentError);
  }
}

TEST(AssetBundle, RefusesBrokenBundles) {
  ContentFolder folder;
  engine::World world(testing::withCatalogue());
  // It begins with the two letters that open a real zip archive, so a look at those alone would
  // not be enough to refuse it.
  folder.write("junk.zip", "PK not really");
  folder.zip("bare.zip", {{"readme.txt", "no manifest"}});
  // The path is refused when the bundle opens, before anyone asks for the asset.
  folder.zip("escape.zip", {{"manifest.json", R"({"assets": [{"name": "x", "kind": "text", "file": "../x"}]})"}});
  // What refuses this one is the top-level key "extra". The listed file "a" is not in the archive
  // either, but the expected message is about the key.
  folder.zip("huge.zip", {{"manifest.json", R"({"assets": [{"name": "x", "kind": "text", "file": "a"}], "extra": 1})"}});
  const std::pair<const char*, const char*> cases[] = {
      {"nowhere", "no such bundle"},
      {"junk.zip", "not a bundle archive"},
      {"bare.zip", "manifest.json: not in the bundle"},
      {"escape.zip", "must be a relative path inside the bundle"},
      {"huge.zip", "unknown key 'extra'"},
  };
  for (const auto& [file, error] : cases) {
    SCOPED_TRACE(file);
    try {
      AssetBundle::open(world, folder.root() / file);
      ADD_FAILURE() << "opened";
    } catch (const ContentError& e) {
      EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << e.what();
    }
  }
}

TEST(AssetBundle, AnEntryThatNoLongerMatchesItsChecksumIsRefused) {
  // A stored (uncompressed) entry with one byte changed reads back whole: only its CRC tells.
  ContentFolder folder;
  engine::World world(testing::withCatalogue());
  const std::string manifest = R"({"name": "n", "assets": [{"name": "notes", "kind": "text", "file": "notes.txt"},
                                                          {"name": "other", "kind": "text", "file": "other.txt"}]})";
  const std::string text = "The quick brown fox jumps over the lazy dog, twice over.";
  const auto archive = folder.root() / "stored.zip";
  int error = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_TRUE(z);
  // The pairs hold pointers to manifest and text, not copies. libzip reads those buffers in
  // zip_close, so both strings have to live past it.
  for (const auto& [name, bytes] : {std::pair{"manifest.json", &manifest}, std::pair{"notes.txt", &text},
                                    std::pair{"other.txt", &text}}) {
    const auto index = zip_file_add(z, name, zip_source_buffer(z, bytes->data(), bytes->size(), 0), 0);
    ASSERT_GE(index, 0);
    // Storing without compression puts the text in the archive as plain bytes. That is what lets
    // the search below find it, and lets a changed byte read back without a decompression error.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(z), 0);
  std::string bytes;
  {
    // The inner block closes the input stream before the same file is rewritten.
    std::ifstream in(archive, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto at = bytes.find(text);  // the first copy: notes.txt
  ASSERT_NE(at, std::string::npos);
  // "The " takes four characters, so at + 4 is the q of "quick". Swapping one byte for another
  // keeps the length, so every offset recorded in the archive still holds.
  bytes[at + 4] = 'Q';
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // bundle is opened.
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;

  // Opening still works, because the manifest's entry is intact; the damage shows only when
  // notes.txt itself is read.
  auto b = AssetBundle::open(world, archive);
  try {
    b->loadAsset("notes", {AssetKind::Text});
    ADD_FAILURE() << "a corrupted entry loaded";
  } catch (const ContentError& e) {
    EXPECT_NE(std::string(e.what()).find("notes.txt: damaged"), std::string::npos) << e.what();
  }
  auto other = std::dynamic_pointer_cast<TextAsset>(b->loadAsset("other", {AssetKind::Text}));
  ASSERT_TRUE(other) << "the sound entry beside it still loads";
  EXPECT_EQ(other->text, text);
}

}  // namespace
}  // namespace korvel::devices
