// Every device's keyed content service reaches the back-end's content through the device's
// back-end client: the back-end names the address (GetContentDownloadUrl), and the bytes come
// from there — over HTTP, or, from the in-process service only, straight from its content file.

#include "korvel/backend/curl.hpp"

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "korvel/backend/client.hpp"
#include "korvel/backend/transport_in_process.hpp"
#include "korvel/backend/transport_recorded.hpp"
#include "korvel/devices/content/content_service.hpp"
#include "korvel/engine/recording.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/host/host.hpp"

namespace korvel::host {
namespace {

using nlohmann::json;

// Plain GETs through libcurl's multi interface, moved along once per frame; nothing blocks.
class Downloads {
 public:
  using Done = devices::RemoteContent::Done;
  Downloads() {
    curl::open();
    multi_ = curl_multi_init();
  }
  ~Downloads() {
    for (auto& [easy, t] : transfers_) {
      curl_multi_remove_handle(multi_, easy);
      curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi_);
  }

  void get(const std::string& url, Done done) {
    auto t = std::make_unique<Transfer>();
    t->done = std::move(done);
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(devices::kMaxAssetBytes));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_multi_add_handle(multi_, e);
    transfers_[e] = std::move(t);
  }

  void poll() {
    if (transfers_.empty()) return;
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CURL* e = m->easy_handle;
      long status = 0;
      curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
      auto t = std::move(transfers_[e]);
      transfers_.erase(e);
      const CURLcode result = m->data.result;
      curl_multi_remove_handle(multi_, e);
      curl_easy_cleanup(e);
      if (result != CURLE_OK) t->done(std::nullopt, curl_easy_strerror(result));
      else if (status != 200) t->done(std::nullopt, "HTTP " + std::to_string(status));
      else t->done(std::move(t->body), {});
    }
  }

 private:
  struct Transfer {
    std::string body;
    Done done;
    static std::size_t onData(char* p, std::size_t size, std::size_t n, void* self) {
      auto* t = static_cast<Transfer*>(self);
      if (t->body.size() + size * n > devices::kMaxAssetBytes) return 0;  // ends the transfer
      t->body.append(p, size * n);
      return size * n;
    }
  };
  CURLM* multi_ = nullptr;
  std::map<CURL*, std::unique_ptr<Transfer>> transfers_;
};

// A recorded run wraps the transport; the service behind it is what counts.
bool inProcess(backend::Transport& t) {
  if (auto* r = dynamic_cast<backend::RecordingTransport*>(&t)) return inProcess(r->inner());
  return dynamic_cast<backend::InProcessTransport*>(&t) != nullptr;
}

class BackendContent final : public devices::RemoteContent {
 public:
  explicit BackendContent(engine::World& world) : world_(world) {}

  void locate(const std::string& key, Done done) override {
    auto* client = world_.service<backend::Client>();
    if (!client) return done(std::nullopt, "this device has no back-end");
    const json request = {{"Key", key}, {"HttpMethod", "GET"}, {"ThruCDN", false}};
    client->call(
        "Client", "GetContentDownloadUrl", request.dump(),
        [done](std::string_view data) {
          const json answer = json::parse(data, nullptr, false);
          if (!answer.is_object() || !answer.contains("URL") || !answer["URL"].is_string())
            return done(std::nullopt, "InvalidResponse");
          done(answer["URL"].get<std::string>(), {});
        },
        [done](const backend::Error& e) { done(std::nullopt, e.name); });
  }

  // In a recorded run every fetch's outcome goes on "content.fetch" (the bytes came from
  // outside: a download, or the service's content file); a replay locates as the run did, so
  // the back-end sees the same requests, and takes the bytes from the recording.
  void fetch(const std::string& key, Done done) override {
    auto* recorder = engine::Recorder::of(world_);
    if (recorder && recorder->replaying()) return fetchReplayed(*recorder, key, std::move(done));
    if (!recorder || !recorder->recording()) return fetchLive(key, std::move(done));
    fetchLive(key, [this, recorder, key, done](std::optional<std::string> value, std::string error) {
      json entry{{"key", key}, {"value", value ? json(engine::toBase64(*value)) : json()}, {"error", error}};
      // A download ends in this service's poll; anything else where the address was answered.
      if (polling_) entry["download"] = true;
      recorder->tape()->add(kFetchChannel, recorder->frame(), std::move(entry));
      done(std::move(value), std::move(error));
    });
  }

  void fetchLive(const std::string& key, Done done) {
    locate(key, [this, done](std::optional<std::string> url, std::string error) {
      if (!url) return done(std::nullopt, error);
      if (url->starts_with("http://") || url->starts_with("https://")) return downloads_.get(*url, done);
      // A file address is taken only from the service running in this process, which has
      // already checked that it names a file of its content folder; from anywhere else it
      // could point at any file of this machine.
      auto* client = world_.service<backend::Client>();
      const bool local = client && inProcess(client->transport());
      if (local && url->starts_with("file://")) {
        try {
          return done(devices::readFileBytes(url->substr(7)), {});
        } catch (const devices::ContentError& e) {
          return done(std::nullopt, e.what());
        }
      }
      done(std::nullopt, "the back-end gave an address this device does not fetch: " + *url);
    });
  }

  void fetchReplayed(engine::Recorder& recorder, const std::string& key, Done done) {
    locate(key, [this, &recorder, key, done](std::optional<std::string>, std::string) {
      // Outcomes the run reached where the address was answered arrive there again; downloads
      // wait for this service's poll on their frame.
      const auto* next = recorder.tape()->peek(kFetchChannel);
      if (next && next->data.value("key", "") == key && next->data.value("download", false)) {
        waiting_.push_back({key, done});
        return;
      }
      deliver(recorder, key, done);
    });
  }

  void deliver(engine::Recorder& recorder, const std::string& key, const Done& done) {
    const auto* next = recorder.tape()->peek(kFetchChannel);
    const std::string at = "frame " + std::to_string(recorder.frame()) + ": ";
    if (!next)
      recorder.mismatch(at + "the recording holds no content fetch of '" + key + "' here (it holds no more)");
    if (next->data.value("key", "") != key)
      recorder.mismatch(at + "the recording holds no content fetch of '" + key + "' here (its next is of '" +
                        next->data.value("key", "") + "' on frame " + std::to_string(next->frame) + ")");
    std::optional<std::string> value;
    std::string error;
    try {
      if (next->data.contains("value") && next->data["value"].is_string())
        value = engine::fromBase64(next->data["value"].get<std::string>());
      error = next->data.value("error", "");
    } catch (const std::exception& e) {
      recorder.mismatch(at + "a recorded content fetch is malformed: " + e.what());
    }
    recorder.tape()->pop(kFetchChannel);
    done(std::move(value), std::move(error));
  }

  void poll() {
    polling_ = true;
    downloads_.poll();
    polling_ = false;
    auto* recorder = engine::Recorder::of(world_);
    if (!recorder || !recorder->replaying()) return;
    while (!waiting_.empty()) {
      const auto* next = recorder->tape()->peek(kFetchChannel);
      if (!next || next->frame > recorder->frame()) break;
      auto [key, done] = std::move(waiting_.front());
      waiting_.pop_front();
      deliver(*recorder, key, done);
    }
  }

 private:
  static constexpr const char* kFetchChannel = "content.fetch";
  std::deque<std::pair<std::string, Done>> waiting_;  // replayed downloads, in the order asked
  bool polling_ = false;

  engine::World& world_;
  Downloads downloads_;
};

class ContentPlugin final : public Plugin {
 public:
  void attach(engine::World& world) override {
    auto remote = std::make_shared<BackendContent>(world);
    devices::ContentService::of(world).setRemote(remote);
    world.addPoller([raw = remote.get()] { raw->poll(); });
  }
};

}  // namespace

void registerContentPlugin(Catalogue& c) {
  c.plugin("content", [] { return std::make_unique<ContentPlugin>(); });
}

}  // namespace korvel::host
