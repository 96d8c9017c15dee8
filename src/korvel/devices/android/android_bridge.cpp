/*
 * Answers a fixed set of Java-style calls from a table of live objects keyed by id. make adds an
 * entry and returns the Ref that owns it, get turns a Ref back into its entry, and releasing the
 * Ref erases it. A bridge call first gives its name to calling, which throws if the script lists
 * it, and then resolves its references, so a call that fails there changes nothing. The file
 * functions stand apart: they use neither handles nor the scripted failures.
 */
#include "korvel/devices/android/android_bridge.hpp"

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

namespace korvel::devices {

// The object held so far is erased before the new one is taken over. The self check matters
// because release would otherwise erase the very object being moved.
AndroidBridge::Ref& AndroidBridge::Ref::operator=(Ref&& o) noexcept {
  if (this != &o) {
    release();
    bridge_ = o.bridge_;
    id_ = o.id_;
    // Exactly one handle may own an id: if the source kept its pointer, its destructor would erase
    // the object under the new owner.
    o.bridge_ = nullptr;
  }
  return *this;
}

// A second release does nothing, as the pointer is already null. The handle holds a plain pointer
// to the bridge, so the bridge must outlive it.
void AndroidBridge::Ref::release() {
  if (bridge_) bridge_->objects_.erase(id_);
  bridge_ = nullptr;
}

// Names are compared exactly, with no wildcard. For findClass the name is the class itself, for
// static fields the field, and for newIntent "android.content.Intent" rather than a method.
void AndroidBridge::calling(std::string_view call) const {
  if (std::find(script_.failingCalls.begin(), script_.failingCalls.end(), call) != script_.failingCalls.end())
    throw BridgeError("java.lang.RuntimeException: " + std::string(call) + " failed");
}

AndroidBridge::Ref AndroidBridge::make(std::string className, std::string text) {
  const int id = nextId_++;
  objects_[id] = JObject{std::move(className), std::move(text), {}};
  return Ref(*this, id);
}

// A released handle still carries its old id, so the handle itself is tested as well as the table.
// The reference returned stays valid while other objects are made, since a std::map does not move
// its entries, but ends when the handle is released.
AndroidBridge::JObject& AndroidBridge::get(const Ref& r, std::string_view call) {
  auto it = objects_.find(r.id());
  if (!r || it == objects_.end()) throw BridgeError("java.lang.NullPointerException: " + std::string(call));
  return it->second;
}

// The name goes into text, which the static getters compare, while className is java.lang.Class.
// An unknown class is not refused here; it fails later, when a static field is asked of it.
AndroidBridge::Ref AndroidBridge::findClass(std::string_view name) {
  calling(name);
  return make("java.lang.Class", std::string(name));
}

AndroidBridge::Ref AndroidBridge::getStaticObject(const Ref& cls, std::string_view field) {
  calling(field);
  auto& c = get(cls, field);
  if (c.text == kPlayerClass && field == "currentActivity") return make("android.app.Activity");
  throw BridgeError("java.lang.NoSuchFieldError: " + c.text + "." + std::string(field));
}

std::string AndroidBridge::getStaticString(const Ref& cls, std::string_view field) {
  calling(field);
  auto& c = get(cls, field);
  if (c.text == "android.content.Context" && field == "TELEPHONY_SERVICE") return "phone";
  if (c.text == "android.provider.Settings$Secure" && field == "ANDROID_ID") return "android_id";
  throw BridgeError("java.lang.NoSuchFieldError: " + c.text + "." + std::string(field));
}

std::string AndroidBridge::getPackageName(const Ref& activity) {
  calling("getPackageName");
  get(activity, "getPackageName");
  return script_.packageName;
}

AndroidBridge::Ref AndroidBridge::uriFromParts(const Ref& uriClass, std::string_view scheme, std::string_view ssp,
                                               const std::optional<std::string>& fragment) {
  calling("fromParts");
  get(uriClass, "fromParts");
  // For example, "package" and "org.korvel.game" without a fragment give
  // "package:org.korvel.game". A fragment that is present but empty still adds the "#". The parts
  // are joined as they come, with no escaping.
  std::string text = std::string(scheme) + ":" + std::string(ssp);
  if (fragment) text += "#" + *fragment;
  return make("android.net.Uri", std::move(text));
}

AndroidBridge::Ref AndroidBridge::newIntent(std::string_view action, const Ref& uri) {
  calling("android.content.Intent");
  // The text is copied into the intent, so the URI's handle may be released before the intent is
  // started.
  const std::string data = get(uri, "android.content.Intent").text;
  auto r = make("android.content.Intent");
  auto& intent = objects_[r.id()].intent;
  intent.action = action;
  intent.data = data;
  return r;
}

void AndroidBridge::addCategory(const Ref& intent, std::string_view category) {
  calling("addCategory");
  get(intent, "addCategory").intent.categories.emplace_back(category);
}

void AndroidBridge::setFlags(const Ref& intent, int flags) {
  calling("setFlags");
  get(intent, "setFlags").intent.flags = flags;
}

void AndroidBridge::startActivity(const Ref& activity, const Ref& intent) {
  calling("startActivity");
  get(activity, "startActivity");
  // A copy is logged, so later changes to the intent, or its release, do not touch the record.
  // Starting the same intent twice logs two entries, each with its own frame.
  auto started = get(intent, "startActivity").intent;
  started.frame = world_.time.frameCount;
  intents_.push_back(std::move(started));
}

AndroidBridge::Ref AndroidBridge::getSystemService(const Ref& activity, std::string_view name) {
  calling("getSystemService");
  get(activity, "getSystemService");
  // "phone" is the text getStaticString gives for TELEPHONY_SERVICE; another name gets a plain
  // object instead of an error.
  return make(name == "phone" ? "android.telephony.TelephonyManager" : "java.lang.Object");
}

std::optional<std::string> AndroidBridge::getDeviceId(const Ref& telephony) {
  calling("getDeviceId");
  get(telephony, "getDeviceId");
  // Tested before the identifier, so a script that sets both still throws.
  if (script_.telephonyFails)
    throw BridgeError("java.lang.SecurityException: getDeviceId: the caller lacks READ_PHONE_STATE");
  return script_.telephonyId;
}

AndroidBridge::Ref AndroidBridge::getContentResolver(const Ref& activity) {
  calling("getContentResolver");
  get(activity, "getContentResolver");
  return make("android.content.ContentResolver");
}

std::optional<std::string> AndroidBridge::secureGetString(const Ref& secureClass, const Ref& resolver,
                                                          std::string_view name) {
  calling("getString");
  get(secureClass, "getString");
  get(resolver, "getString");
  if (name != "android_id") return std::nullopt;
  return script_.androidId;
}

std::filesystem::path AndroidBridge::hostPathOf(std::string_view devicePath) const {
  // Only inside the data folder: ".." or a missing folder never reach the host's own files.
  const auto& root = world_.device.dataPath;
  if (root.empty()) return {};
  // Dropping the root makes "/files/a/../b.txt" into "files/b.txt", which is then joined to the
  // data folder.
  std::filesystem::path relative = std::filesystem::path(devicePath).relative_path().lexically_normal();
  // Once normalised, a relative path can keep ".." only at its front, so looking at the first part
  // is enough: "/../x" is refused. "/" alone leaves nothing and is refused too.
  if (relative.empty() || *relative.begin() == "..") return {};
  return root / relative;
}

// The view returned points into line, so the caller must keep that string alive and unchanged
// while using it.
std::string_view AndroidBridge::readFirstLineOf(std::string_view devicePath, std::string& line) {
  line.clear();
  const auto path = hostPathOf(devicePath);
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in) throw BridgeError("java.io.FileNotFoundException: " + std::string(devicePath));
  // An empty file returns a view with a null data pointer; a blank first line also has size 0, but
  // its pointer is not null.
  if (!std::getline(in, line)) return {};
  // Reading is binary, so a line ended by "\r\n" still has its "\r" here.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// ---- the scene's script ----

void AndroidDevice::awake() { AndroidBridge::of(world()).configure(script); }

void AndroidDevice::describe(engine::ComponentBuilder<AndroidDevice>& b) {
  b.copies(&AndroidDevice::script);
  b.load(
      [](AndroidDevice& a, const nlohmann::json& j, engine::LoadContext& ctx) {
        auto& s = a.script;
        if (auto it = j.find("packageName"); it != j.end()) {
          auto _ = ctx.at("packageName");
          s.packageName = config::text(*it, ctx);
          if (s.packageName.empty()) ctx.fail("the package name is not empty");
        }
        if (auto it = j.find("telephonyId"); it != j.end()) {
          auto _ = ctx.at("telephonyId");
          if (it->is_object()) {
            config::checkKeys(*it, {"fails"}, ctx, "a failing telephony read");
            auto __ = ctx.at("fails");
            // An empty object counts as failing, because "fails" defaults to true; {"fails":
            // false} leaves the read working, with the identifier as it was.
            s.telephonyFails = config::flag(it->value("fails", nlohmann::json(true)), ctx);
          } else if (!it->is_null()) {
            s.telephonyId = config::text(*it, ctx);
          }
        }
        if (auto it = j.find("androidId"); it != j.end()) {
          auto _ = ctx.at("androidId");
          if (!it->is_null()) s.androidId = config::text(*it, ctx);
        }
        if (auto it = j.find("failingCalls"); it != j.end()) {
          auto _ = ctx.at("failingCalls");
          s.failingCalls = config::texts(*it, ctx);
        }
      },
      {"packageName", "telephonyId", "androidId", "failingCalls"});
}

}  // namespace korvel::devices
