/*
 * Runs keyed loads as operations that move forward once a frame. A request goes through start into
 * pending_, and beginFrame advances it until its load time is up, after which it is finished from
 * the cache, a file or the back-end. Results are shared through cache_, whose counts cover both
 * plain loads and tracked copies, and release gives those references back. Completion and
 * notification are separate steps: toNotify_ carries operations whose handlers must wait for the
 * next beginFrame. The rest reads and checks the catalogue and hands the scene's settings to the
 * service when the component awakes.
 */
#include "korvel/devices/content/content_service.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "korvel/devices/content/asset_bundle.hpp"
#include "korvel/engine/document.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/devices/registration.hpp"

namespace korvel::devices {

namespace fs = std::filesystem;
using nlohmann::json;

// Before notification the handler just joins the list and runs with the others, even if the
// operation is already done.
void ContentOperation::onCompleted(std::function<void(ContentOperation&)> fn) {
  completed_.push_back(std::move(fn));
  // Already told its handlers: this one hears at the start of the next frame.
  if (notified_ && service_) {
    // Clearing the flag lets several late handlers share one queue entry: the second finds it
    // false and is only added to the list.
    notified_ = false;
    service_->toNotify_.push_back(shared_from_this());
  }
}

// Dropping the cache forgets the reference counts as well. Operations already pending stay queued
// and go on under the new settings.
void ContentService::configure(ContentSettings settings) {
  settings_ = std::move(settings);
  cache_.clear();
}

const ContentEntry* ContentService::entry(std::string_view key) const {
  for (const auto& e : settings_.entries)
    if (e.key == key) return &e;
  return nullptr;
}

// Load time is counted from the World time at this call, and nothing advances the operation before
// the next beginFrame.
ContentOperationRef ContentService::start(ContentOperation::Work work, std::string_view key, AssetRequest request) {
  auto op = std::make_shared<ContentOperation>();
  op->work_ = work;
  op->key_ = std::string(key);
  op->request_ = request;
  op->startedAt_ = world_.time.time;
  op->service_ = this;
  // A lookup is let through with an unknown key, because for it the answer is an empty list and
  // not a failure.
  if (work != ContentOperation::Work::Locate && !entry(key)) {
    // An unknown key is refused at once; the caller still hears of it on a later frame.
    world_.log.warning("Keyed content: no asset has the key '" + op->key_ + "'");
    complete(*op, nullptr, "no asset has the key '" + op->key_ + "'");
    toNotify_.push_back(op);
    return op;
  }
  // pending_ holds a strong reference, so the operation finishes even if the caller drops the one
  // returned here.
  pending_.push_back(op);
  return op;
}

ContentOperationRef ContentService::loadAsset(std::string_view key, AssetRequest request) {
  return start(ContentOperation::Work::Load, key, request);
}

ContentOperationRef ContentService::instantiate(std::string_view key, engine::GameObject* parent,
                                                bool /*instantiateInWorldSpace: copies keep their local placement*/) {
  // Asking for the GameObject kind makes advance refuse other assets before anything is read.
  auto op = start(ContentOperation::Work::Instantiate, key, AssetRequest{AssetKind::GameObject});
  if (parent) {
    // Setting the parent after start is early enough, since the copy is made in a later frame.
    // hasParent_ records that one was asked for, so a parent that has since gone is not mistaken
    // for a request to place the copy at the root.
    op->parent_ = parent->sharedFromThis();
    op->hasParent_ = true;
  }
  return op;
}

ContentOperationRef ContentService::loadResourceLocations(std::string_view key) {
  return start(ContentOperation::Work::Locate, key, {});
}

void ContentService::complete(ContentOperation& op, engine::ObjectRef result, std::string error) {
  // A load without a result fails even when no error text is given; a lookup has no result object,
  // so for it only the error counts.
  const bool ok = error.empty() && (result || op.work_ == ContentOperation::Work::Locate);
  op.status_ = ok ? AsyncOperationStatus::Succeeded : AsyncOperationStatus::Failed;
  op.done_ = true;
  op.percent_ = 1;
  op.result_ = std::move(result);
  op.error_ = std::move(error);
  op.waitingRemote_ = false;
}

// Takes one reference for the caller, who must keep it or give it back through release.
// `remoteBytes` is null for an asset that is cached or kept in a file.
engine::ObjectRef ContentService::acquire(const ContentEntry& e, const std::string* remoteBytes) {
  // A cached object that is no longer alive does not count as a hit: it is made anew below and its
  // entry starts again at one reference.
  if (auto it = cache_.find(e.key); it != cache_.end() && it->second.asset && it->second.asset->alive()) {
    ++it->second.references;
    return it->second.asset;
  }
  std::string bytes;
  std::string source;
  if (remoteBytes) {
    bytes = *remoteBytes;
    source = e.remote;
  } else {
    const auto file = insideFolder(settings_.folder, e.file);
    if (!file) throw ContentError("'" + e.file + "' is not a file inside the content folder");
    bytes = readFileBytes(*file);
    source = e.file;
  }
  // The asset is named after its file without folder or extension, not after its key:
  // "tables/languages.csv" gives "languages".
  const std::string name = fs::path(source).stem().string();
  auto asset = makeAsset(world_, e.kind, name, bytes, source);
  cache_[e.key] = Cached{asset, 1};
  return asset;
}

// Shared ending of local and fetched loads. A plain load passes the reference from acquire on to
// the caller, while an instantiation ties it to the new copy.
void ContentService::finishLoad(ContentOperation& op, const ContentEntry& e, const std::string* remoteBytes) {
  engine::ObjectRef asset;
  try {
    asset = acquire(e, remoteBytes);
  } catch (const ContentError& error) {
    world_.log.warning(std::string("Keyed content: cannot load '") + e.key + "': " + error.what());
    return complete(op, nullptr, error.what());
  }
  if (op.work_ != ContentOperation::Work::Instantiate) return complete(op, std::move(asset), {});
  auto* original = dynamic_cast<engine::GameObject*>(asset.get());
  auto parent = op.parent_.lock();
  if (!original || (op.hasParent_ && (!parent || !parent->alive()))) {
    // No copy will hold the reference acquire took, so it is given back here; otherwise the asset
    // would stay cached for good.
    release(asset);
    return complete(op, nullptr, original ? "the parent is gone" : "not a game object");
  }
  auto& copy = world_.instantiate(*original, parent.get());
  instances_[&copy] = Instance{copy.sharedFromThis(), e.key};  // the copy holds the reference taken above
  complete(op, copy.sharedFromThis(), {});
}

void ContentService::advance(ContentOperation& op) {
  if (op.waitingRemote_ || op.done_) return;
  const double elapsed = world_.time.time - op.startedAt_;
  // Frame times are sums of fractions: a load due on a frame must not slip to the next by a
  // rounding error.
  const double fraction =
      settings_.loadTime > 0 && elapsed < settings_.loadTime - 1e-9 ? elapsed / settings_.loadTime : 1.0;
  // With a load time of 0.25 and 0.1 seconds gone, the fraction is 0.4. A load time of 0 gives 1
  // at once, so the operation goes on at its first beginFrame.
  if (fraction < 1) {
    op.percent_ = static_cast<float>(fraction);
    return;
  }
  const ContentEntry* e = entry(op.key_);
  std::weak_ptr<ContentOperation> weak = op.weak_from_this();
  // Wraps a handler for a back-end answer. The weak pointer does not keep the operation alive, an
  // answer for one that is gone or already done is dropped, and an accepted answer queues the
  // operation so that its handlers run in beginFrame.
  auto later = [this, weak](auto fn) {
    return [this, weak, fn](std::optional<std::string> value, std::string error) {
      auto op = weak.lock();
      if (!op || op->done_) return;
      fn(*op, value, error);
      toNotify_.push_back(op);
    };
  };
  if (op.work_ == ContentOperation::Work::Locate) {
    // An unknown key ends here as a success with no locations.
    if (!e) return complete(op, nullptr, {});
    if (e->remote.empty()) {
      // The location is only put together from the settings; the file is not opened or checked.
      op.locations_ = {(settings_.folder / e->file).generic_string()};
      return complete(op, nullptr, {});
    }
    if (!remote_) return complete(op, nullptr, "this device has no back-end to ask for '" + e->remote + "'");
    // Set before the request goes out, so that later frames skip this operation and do not ask
    // again. complete clears it.
    op.waitingRemote_ = true;
    op.percent_ = 0.99f;
    remote_->locate(e->remote, later([this](ContentOperation& op, std::optional<std::string>& url, std::string& error) {
      if (url) op.locations_ = {*url};
      complete(op, nullptr, url ? std::string() : error);
    }));
    return;
  }
  // Tested after the load time but before the kind and the cache, so a scripted failure also hits
  // an asset that is already loaded.
  if (settings_.failures.count(op.key_)) {
    world_.log.warning("Keyed content: the load of '" + op.key_ + "' fails (scripted)");
    return complete(op, nullptr, "scripted failure");
  }
  // accepts refuses only when a kind was asked for, which is why the message can dereference the
  // requested kind.
  if (!op.request_.accepts(e->kind)) {
    return complete(op, nullptr,
                    "the asset of '" + e->key + "' is a " + std::string(assetKindName(e->kind)) + ", not a " +
                        std::string(assetKindName(*op.request_.kind)));
  }
  const auto cached = cache_.find(e->key);
  const bool inCache = cached != cache_.end() && cached->second.asset && cached->second.asset->alive();
  // A remote asset that is still cached needs no fetch; acquire then finds it in the cache and
  // never looks at the missing bytes.
  if (e->remote.empty() || inCache) return finishLoad(op, *e, nullptr);
  if (!remote_) return complete(op, nullptr, "this device has no back-end to ask for '" + e->remote + "'");
  op.waitingRemote_ = true;
  op.percent_ = 0.99f;
  // The answer may come after configure has replaced the entries, which would leave `e` dangling,
  // so the callback keeps its own copy.
  const ContentEntry copy = *e;
  remote_->fetch(e->remote,
                 later([this, copy](ContentOperation& op, std::optional<std::string>& bytes, std::string& error) {
                   if (!bytes) {
                     world_.log.warning("Keyed content: cannot fetch '" + copy.remote + "': " + error);
                     return complete(op, nullptr, error);
                   }
                   finishLoad(op, copy, &*bytes);
                 }));
}

void ContentService::notify(const ContentOperationRef& op) {
  op->notified_ = true;
  // The list is emptied before the handlers run, so one that calls onCompleted again does not
  // change the vector being walked, and a second pass over the same operation repeats nothing.
  auto callbacks = std::move(op->completed_);
  op->completed_.clear();
  for (auto& fn : callbacks) {
    // A handler that throws is logged, and those after it still run.
    try {
      fn(*op);
    } catch (const std::exception& e) {
      world_.log.error(std::string("Keyed content: a completion handler failed: ") + e.what());
    }
  }
}

void ContentService::beginFrame() {
  // Queued operations come first, then those finishing in this frame. The queue is copied and
  // cleared so that entries added from here on wait for the next frame.
  std::vector<ContentOperationRef> due(toNotify_.begin(), toNotify_.end());
  toNotify_.clear();
  // Only what was asked before this frame; loads started by the handlers below wait for the next.
  const auto count = pending_.size();
  for (std::size_t i = 0; i < count; ++i) {
    // A copy of the pointer, not a reference, since pending_ may grow and move its elements while
    // the operation advances.
    auto op = pending_[i];
    advance(*op);
    if (op->done_) due.push_back(op);
  }
  // Only the first `count` entries are examined; later ones have not been advanced yet.
  pending_.erase(std::remove_if(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count),
                                [](const ContentOperationRef& op) { return op->done_; }),
                 pending_.begin() + static_cast<std::ptrdiff_t>(count));
  // Handlers run last, when pending_ is settled, so they are free to start or release loads.
  for (auto& op : due) notify(op);
}

bool ContentService::release(engine::GameObject* object) {
  if (!object) return release(engine::ObjectRef{});
  return release(engine::ObjectRef(object->sharedFromThis()));
}

// Tracked copies are looked up before cached assets. Releasing a copy destroys it and returns the
// reference it held on its template; releasing an asset only lowers the count.
bool ContentService::release(const engine::ObjectRef& object) {
  if (!object) {
    world_.log.warning("Keyed content: release of nothing; nothing released");
    return false;
  }
  // Finding no entry is normal here: configure may have emptied the cache while copies made from
  // it live on. With two references the first drop leaves one, and the second erases the entry.
  auto drop = [this](const std::string& key) {
    auto it = cache_.find(key);
    if (it == cache_.end()) return;
    const int left = std::max(0, --it->second.references);
    world_.log.info("Keyed content: released '" + key + "', " + std::to_string(left) + " reference(s) left");
    if (left == 0) cache_.erase(it);
  };
  if (auto* go = dynamic_cast<engine::GameObject*>(object.get())) {
    // A matching address is not enough, as a new object can occupy the memory of a dead copy; the
    // weak pointer must still lead to this very object.
    if (auto it = instances_.find(go); it != instances_.end() && it->second.object.lock().get() == go) {
      // Copied because erasing the instance destroys the string it comes from.
      const std::string key = it->second.key;
      instances_.erase(it);
      // A copy the scene has already destroyed still returns its reference, but must not be
      // destroyed twice.
      if (go->alive()) world_.destroy(*go);
      drop(key);
      return true;
    }
  }
  for (auto& [key, cached] : cache_)
    if (cached.asset == object) {
      // drop may erase the entry that `key` refers to, so it gets a copy, and the loop is left at
      // once because its iterator may no longer be valid.
      const std::string k = key;
      drop(k);
      return true;
    }
  world_.log.warning("Keyed content: '" + object->objectName() +
                     "' was not loaded by the keyed content service; nothing released");
  return false;
}

int ContentService::referenceCount(std::string_view key) const {
  auto it = cache_.find(key);
  return it == cache_.end() ? 0 : it->second.references;
}

// ---- the catalogue and the scene's configuration ----

std::vector<ContentEntry> parseCatalog(const std::string& text, const std::string& file) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::parse_error& e) {
    throw ContentError(file + ": not valid JSON: " + e.what());
  }
  if (!j.is_object() || !j.contains("entries") || !j["entries"].is_array())
    throw ContentError(file + ": a catalogue is {\"entries\": [{\"key\": …, \"kind\": …, \"file\": …}…]}");
  // Unknown keys are refused here and inside entries, so a misspelt name is reported and not
  // silently ignored.
  for (auto& [k, v] : j.items())
    if (k != "entries") throw ContentError(file + ": unknown key '" + k + "'");
  std::vector<ContentEntry> entries;
  std::set<std::string, std::less<>> keys;
  const auto& list = j["entries"];
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Prefix for errors that points at the entry, counted from 0: the third one reads
    // "/entries/2".
    const std::string at = file + ": /entries/" + std::to_string(i) + ": ";
    const auto& e = list[i];
    if (!e.is_object()) throw ContentError(at + "an entry is an object");
    ContentEntry entry;
    // Once this loop has shown that each value is text, the value() calls below cannot fail on a
    // type.
    for (auto& [k, v] : e.items()) {
      if (k != "key" && k != "kind" && k != "file" && k != "remote") throw ContentError(at + "unknown key '" + k + "'");
      if (!v.is_string()) throw ContentError(at + "'" + k + "' is text");
    }
    // A missing key reads as an empty string, so one test covers both cases.
    entry.key = e.value("key", std::string());
    if (entry.key.empty()) throw ContentError(at + "an entry needs a non-empty key");
    if (!keys.insert(entry.key).second) throw ContentError(at + "the key '" + entry.key + "' is listed twice");
    const auto kind = assetKindFromName(e.value("kind", std::string()));
    if (!kind) throw ContentError(at + "the kind is text, texture, material, gameObject or sprite");
    entry.kind = *kind;
    entry.file = e.value("file", std::string());
    entry.remote = e.value("remote", std::string());
    // Equal emptiness means both are given or neither is, and both cases are refused.
    if (entry.file.empty() == entry.remote.empty())
      throw ContentError(at + "an entry has either a file of the folder or a remote key of the back-end");
    // Checks the spelling only; links are resolved when the file is loaded, in insideFolder.
    if (!entry.file.empty() && !plainRelativePath(entry.file))
      throw ContentError(at + "the file '" + entry.file + "' must be a relative path inside the folder");
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The service gets a copy of the settings, so the component keeps its own. If several components
// awake in one World, the last one's settings stand.
void KeyedContent::awake() { ContentService::of(world()).configure(settings_); }

void KeyedContent::describe(engine::ComponentBuilder<KeyedContent>& b) {
  b.copies(&KeyedContent::settings_);
  b.field("folder", &KeyedContent::folder);
  b.field("loadTime", &KeyedContent::loadTime);
  b.field("failures", &KeyedContent::failures);
  b.load(
      [](KeyedContent& c, const json& /*j*/, engine::LoadContext& ctx) {
        // Written as a negated comparison so that NaN, which fails every comparison, is refused
        // along with negative numbers.
        if (!(c.loadTime >= 0) || std::isinf(c.loadTime)) {
          auto _ = ctx.at("loadTime");
          ctx.fail("the load time is a number of seconds, 0 or more");
        }
        // The folder is relative to the document that names it.
        fs::path folder(c.folder);
        // A scene "levels/a.json" naming "content/demo" gets "levels/content/demo"; an absolute
        // folder is kept as it is.
        if (folder.is_relative()) folder = fs::path(ctx.file).parent_path() / folder;
        const fs::path catalog = folder / "catalog.json";
        auto _ = ctx.at("folder");
        if (c.folder.empty()) ctx.fail("a content folder is needed (it holds catalog.json)");
        try {
          // The catalogue is read while the document loads, so its mistakes are reported then and
          // not at the first load by key. It may be at most 16 MiB, below the default limit for
          // assets.
          c.settings_.entries = parseCatalog(readFileBytes(catalog, 16u << 20), catalog.generic_string());
        } catch (const ContentError& e) {
          ctx.fail(e.what());
        }
        c.settings_.folder = folder;
        c.settings_.loadTime = c.loadTime;
        c.settings_.failures = {c.failures.begin(), c.failures.end()};
      },
      {});
}

// Makes the component, the bundle action and the status enumeration known to the catalogue, so
// documents can use them.
void registerContentService(fsm::Catalogue& c) {
  c.component<KeyedContent>();
  c.actions.add<AssetBundleLoadFromFile>("content");
  c.enumeration<AsyncOperationStatus>();
}

}  // namespace korvel::devices
