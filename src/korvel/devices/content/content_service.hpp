#pragma once
// The device's keyed content service: assets found by key in a content folder's catalogue (or
// kept by the back-end and fetched through it), loaded asynchronously with progress that follows
// the World's clock, shared with reference counts, instantiated, released, and looked up as
// locations. One per World; the scene configures it with the KeyedContent component.
//
// Nothing completes inside the call that asked: outcomes arrive at the start of a later frame.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/devices/content/asset_files.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::devices {

KORVEL_ENUM(AsyncOperationStatus, None, Succeeded, Failed)

// One load, instantiation or lookup. The service fills it in; callers read it.
class ContentService;

class ContentOperation : public std::enable_shared_from_this<ContentOperation> {
 public:
  AsyncOperationStatus status() const { return status_; }
  bool isDone() const { return done_; }
  float percentComplete() const { return percent_; }
  const engine::ObjectRef& result() const { return result_; }
  const std::vector<std::string>& locations() const { return locations_; }  // of a lookup
  const std::string& error() const { return error_; }                      // why it failed
  const std::string& key() const { return key_; }

  // Runs once the operation completes, on the frame it completes (or, when it already has, at
  // the start of the next frame).
  void onCompleted(std::function<void(ContentOperation&)> fn);

 private:
  friend class ContentService;
  enum class Work { Load, Instantiate, Locate };
  Work work_ = Work::Load;
  std::string key_;
  AssetRequest request_;
  engine::GameObjectRef parent_;
  bool hasParent_ = false;
  double startedAt_ = 0;
  bool waitingRemote_ = false;
  AsyncOperationStatus status_ = AsyncOperationStatus::None;
  bool done_ = false;
  float percent_ = 0;
  engine::ObjectRef result_;
  std::vector<std::string> locations_;
  std::string error_;
  std::vector<std::function<void(ContentOperation&)>> completed_;
  bool notified_ = false;
  ContentService* service_ = nullptr;
};
using ContentOperationRef = std::shared_ptr<ContentOperation>;

// One key of the catalogue: a file of the content folder, or a file the back-end keeps.
struct ContentEntry {
  std::string key;
  AssetKind kind = AssetKind::Text;
  std::string file;    // relative to the content folder
  std::string remote;  // the back-end's content key, instead of a file
};

// How a device reaches the back-end's content; provided by the host (it needs the back-end
// client). Answers arrive on a later frame.
class RemoteContent {
 public:
  virtual ~RemoteContent() = default;
  using Done = std::function<void(std::optional<std::string> value, std::string error)>;
  // The address of the back-end's content `key`.
  virtual void locate(const std::string& key, Done done) = 0;
  // The bytes of the back-end's content `key`.
  virtual void fetch(const std::string& key, Done done) = 0;
};

struct ContentSettings {
  std::filesystem::path folder;         // the content folder (catalog.json and the files)
  std::vector<ContentEntry> entries;
  double loadTime = 0;                  // seconds of World time each load takes
  std::set<std::string, std::less<>> failures;  // keys whose loads fail once their time is up
};

class ContentService final : public engine::System {
 public:
  explicit ContentService(engine::World& world) : world_(world) {}
  static ContentService& of(engine::World& world) { return world.state<ContentService>(); }

  void configure(ContentSettings settings);
  const ContentSettings& settings() const { return settings_; }
  const ContentEntry* entry(std::string_view key) const;

  // Loads the asset of `key` as `request` asks. An unknown key fails at once; an asset of another
  // kind, a scripted failure or a file that cannot be read fails when the load time is up.
  ContentOperationRef loadAsset(std::string_view key, AssetRequest request);
  // Loads the game-object template of `key` and places a copy in the scene, under `parent`
  // (none: at the root). The copy is tracked: releasing it destroys it.
  ContentOperationRef instantiate(std::string_view key, engine::GameObject* parent = nullptr,
                                  bool instantiateInWorldSpace = false);
  // Where the asset of `key` is kept: the file, or the back-end's address. An unknown key gives
  // no locations (and succeeds).
  ContentOperationRef loadResourceLocations(std::string_view key);

  // Gives back one reference to a loaded asset (the asset is dropped with its last reference) or
  // destroys a tracked instance. Anything else releases nothing and is reported in the log.
  bool release(const engine::ObjectRef& object);
  bool release(engine::GameObject* object);
  // References held on the asset of `key` (loads and live instances).
  int referenceCount(std::string_view key) const;

  void setRemote(std::shared_ptr<RemoteContent> remote) { remote_ = std::move(remote); }

  void beginFrame() override;

 private:
  friend class ContentOperation;
  struct Cached {
    engine::ObjectRef asset;
    int references = 0;
  };
  ContentOperationRef start(ContentOperation::Work work, std::string_view key, AssetRequest request);
  void advance(ContentOperation& op);
  void complete(ContentOperation& op, engine::ObjectRef result, std::string error);
  void finishLoad(ContentOperation& op, const ContentEntry& e, const std::string* remoteBytes);
  engine::ObjectRef acquire(const ContentEntry& e, const std::string* remoteBytes);
  void notify(const ContentOperationRef& op);

  engine::World& world_;
  ContentSettings settings_;
  std::map<std::string, Cached, std::less<>> cache_;
  struct Instance {
    std::weak_ptr<engine::GameObject> object;  // tells a live copy from a new object at its address
    std::string key;
  };
  std::map<const engine::GameObject*, Instance> instances_;  // copies made by instantiate
  std::vector<ContentOperationRef> pending_;
  std::deque<ContentOperationRef> toNotify_;
  std::shared_ptr<RemoteContent> remote_;
};

// The scene's configuration of the service:
// {"type": "KeyedContent", "folder": "content/demo", "loadTime": 0.25, "failures": ["broken"]}
// `folder` is relative to the scene document and holds catalog.json:
// {"entries": [{"key": "Languages_qavi", "kind": "text", "file": "languages.csv"},
//              {"key": "tracks", "kind": "text", "remote": "tracks.txt"}]}
class KeyedContent final : public engine::Component {
 public:
  std::string folder;
  float loadTime = 0;
  std::vector<std::string> failures;
  void awake() override;
  static void describe(engine::ComponentBuilder<KeyedContent>& b);

 private:
  ContentSettings settings_;
};

// Reads a catalogue (catalog.json's form); throws ContentError naming the entry.
std::vector<ContentEntry> parseCatalog(const std::string& json, const std::string& file);

}  // namespace korvel::devices
