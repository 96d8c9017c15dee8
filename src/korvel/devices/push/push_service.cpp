/*
 * Delivers scripted push tokens and messages to subscribers. PushMessaging parses the scene's
 * happenings and hands them to PushService on awake; beginFrame then runs queued token repeats,
 * followed by the happenings that are due. The latest token is remembered for those who subscribe
 * later, whereas messages go just to current subscribers and into the delivered log. Both kinds of
 * subscription share one list and one number sequence, so unsubscribe needs only the number.
 */
#include "korvel/devices/push/push_service.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace korvel::devices {

void PushService::configure(PushScript script) { happenings_.set(std::move(script.happenings)); }

int PushService::onTokenReceived(TokenHandler handler) {
  const int id = nextId_++;
  subscribers_.push_back({id, std::move(handler), nullptr});
  // With no token yet there is nothing to repeat, and deliverToken will reach this subscriber
  // later. Otherwise the current token is captured by value, and the subscriber is looked up by id
  // on delivery, so one that has unsubscribed meanwhile hears nothing.
  if (!token_.empty()) {
    deliveries_.later([this, id, token = token_] {
      for (auto& s : subscribers_)
        if (s.id == id && s.token) {
          auto handler = s.token;  // the handler may subscribe or unsubscribe
          handler(token);
          return;
        }
    });
  }
  return id;
}

int PushService::onMessageReceived(MessageHandler handler) {
  const int id = nextId_++;
  subscribers_.push_back({id, nullptr, std::move(handler)});
  return id;
}

void PushService::unsubscribe(int subscription) {
  std::erase_if(subscribers_, [&](const Subscriber& s) { return s.id == subscription; });
}

void PushService::deliverToken(const std::string& token) {
  // Stored before the handlers run, so a handler that subscribes another during this pass gets the
  // token repeated to it; the snapshot below does not include the newcomer.
  token_ = token;
  const auto snapshot = subscribers_;
  // Iterating the copy keeps the loop valid while handlers change subscribers_. The id check skips
  // those that an earlier handler unsubscribed.
  for (auto& s : snapshot)
    if (s.token && std::any_of(subscribers_.begin(), subscribers_.end(), [&](auto& x) { return x.id == s.id; }))
      s.token(token);
}

void PushService::deliverMessage(const PushMessage& message) {
  // Logged even when nobody is subscribed.
  delivered_.push_back(message);
  const auto snapshot = subscribers_;
  for (auto& s : snapshot)
    if (s.message && std::any_of(subscribers_.begin(), subscribers_.end(), [&](auto& x) { return x.id == s.id; }))
      s.message(message);
}

void PushService::beginFrame() {
  // Repeats go first, so a late subscriber gets the older token before a new one due this frame;
  // the other way round it would end up with the stale one.
  deliveries_.run();
  if (happenings_.empty()) return;
  happenings_.runDue(world_, [this](PushScript::Happening& h) {
    // A happening may carry both, in which case the token is delivered before the message.
    if (h.token) deliverToken(*h.token);
    if (h.message) deliverMessage(*h.message);
  });
}

// ---- the scene's script ----

namespace {

using nlohmann::json;

PushMessage messageOf(const json& j, engine::LoadContext& ctx) {
  config::checkKeys(j, {"from", "data", "notification"}, ctx, "a push message");
  PushMessage m;
  if (j.contains("from")) {
    auto _ = ctx.at("from");
    m.from = config::text(j["from"], ctx);
  }
  if (j.contains("data")) {
    auto _ = ctx.at("data");
    const auto& d = j["data"];
    // A list of pairs instead of a map, to keep the script's order; add searches it to refuse
    // repeated keys.
    std::vector<std::pair<std::string, std::string>> entries;
    auto add = [&](std::string key, std::string value) {
      if (std::any_of(entries.begin(), entries.end(), [&](auto& e) { return e.first == key; }))
        ctx.fail("the data key '" + key + "' is given twice");
      entries.emplace_back(std::move(key), std::move(value));
    };
    if (d.is_object()) {
      // nlohmann's default object iterates its keys in sorted order, so "b" written before "a"
      // comes out after it. The array form keeps the written order.
      for (auto& [k, v] : d.items()) {
        auto __ = ctx.at(k);
        add(k, config::text(v, ctx));
      }
    } else if (d.is_array()) {
      for (std::size_t i = 0; i < d.size(); ++i) {
        auto __ = ctx.at(i);
        if (!d[i].is_array() || d[i].size() != 2) ctx.fail("a data entry is [key, value]");
        auto k = config::text(d[i][0], ctx);
        add(std::move(k), config::text(d[i][1], ctx));
      }
    } else if (!d.is_null()) {
      ctx.fail("the data is a list of [key, value] pairs or an object of texts");
    }
    // Null leaves data absent, whereas an empty object or array gives data that is present but has
    // no entries.
    if (!d.is_null()) m.data = std::move(entries);
  }
  // Null counts as no notification, but an empty object gives one with an empty title and body.
  if (j.contains("notification") && !j["notification"].is_null()) {
    auto _ = ctx.at("notification");
    const auto& n = j["notification"];
    config::checkKeys(n, {"title", "body"}, ctx, "a notification");
    PushNotification note;
    if (n.contains("title")) {
      auto __ = ctx.at("title");
      note.title = config::text(n["title"], ctx);
    }
    if (n.contains("body")) {
      auto __ = ctx.at("body");
      note.body = config::text(n["body"], ctx);
    }
    m.notification = std::move(note);
  }
  return m;
}

}  // namespace

void PushMessaging::awake() { PushService::of(world()).configure(script); }

void PushMessaging::describe(engine::ComponentBuilder<PushMessaging>& b) {
  b.copies(&PushMessaging::script);
  b.load(
      [](PushMessaging& p, const json& j, engine::LoadContext& ctx) {
        auto it = j.find("happenings");
        if (it == j.end()) return;
        auto _ = ctx.at("happenings");
        if (!it->is_array()) ctx.fail("the happenings are a list");
        p.script.happenings.clear();
        for (std::size_t i = 0; i < it->size(); ++i) {
          auto __ = ctx.at(i);
          const auto& h = (*it)[i];
          config::checkKeys(h, {"frame", "time", "token", "message"}, ctx, "a happening");
          PushScript::Happening happening;
          if (h.contains("token")) {
            auto ___ = ctx.at("token");
            happening.token = config::text(h["token"], ctx);
            // An empty token_ means that none was issued, so an empty scripted token could not be
            // told apart from that.
            if (happening.token->empty()) ctx.fail("a token is not empty");
          }
          if (h.contains("message")) {
            auto ___ = ctx.at("message");
            happening.message = messageOf(h["message"], ctx);
          }
          if (!happening.token && !happening.message) ctx.fail("a happening brings a token or a message");
          p.script.happenings.emplace_back(config::moment(h, ctx), std::move(happening));
        }
      },
      {"happenings"});
}

}  // namespace korvel::devices
