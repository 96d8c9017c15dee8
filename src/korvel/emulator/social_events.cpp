// Telemetry events and server functions. Functions are built into the service (nothing a
// player sends is ever run as code); a title names in its "functions" section which of them it
// offers.

#include <chrono>
#include <cmath>

#include "korvel/emulator/social_internal.hpp"

namespace korvel::emulator::social {

std::string storeEvent(Call& c, std::string_view kind, const std::string& characterId, const std::string& name,
                       Millis timestamp, const std::string& bodyJson) {
  std::string id = newId();
  c.stores.social.recordEvent({id, c.titleId, std::string(kind), c.session ? c.player() : std::string(),
                                characterId.empty() ? std::optional<std::string>() : std::optional(characterId), name,
                                timestamp, bodyJson, c.now});
  return id;
}

namespace {

// --- Telemetry --------------------------------------------------------------------------------

std::string bodyText(const std::optional<OrderedMap<std::shared_ptr<Json>>>& body) {
  Json out = Json::object();
  if (body)
    for (const auto& [key, value] : *body) out[key] = value ? *value : Json(nullptr);
  return dumpJson(out);
}

template <class Req>
rec::WriteEventResponse writeEvent(Call& c, const Req& r, std::string_view kind) {
  required(r.EventName, "EventName");
  std::string character;
  if constexpr (requires { r.CharacterId; }) {
    character = required(r.CharacterId, "CharacterId");
    if (!c.stores.players.ownsCharacter(c.player(), character))
      refuse(ErrorCode::CharacterNotFound, "the player has no character " + character);
  }
  const Millis at = r.Timestamp ? r.Timestamp->unixMillis() : c.now;
  return {storeEvent(c, kind, character, r.EventName, at, bodyText(r.Body))};
}

// --- Server functions -------------------------------------------------------------------------

// The one revision of the built-in functions. A title file may not change code, so there is
// nothing to publish; asking for another revision is a clear refusal.
constexpr std::int32_t kRevision = 1;

// A function that threw: the call still succeeds, carrying the error.
struct ScriptFailure {
  std::string error;
  std::string message;
};

struct Run {
  Call& c;
  const Json& args;
  std::vector<std::shared_ptr<rec::LogStatement>> logs;
  std::int32_t apiRequests = 0;

  void log(std::string level, std::string message, Json data = nullptr) {
    auto s = std::make_shared<rec::LogStatement>();
    s->Level = std::move(level);
    s->Message = std::move(message);
    if (!data.is_null()) s->Data = std::make_shared<Json>(std::move(data));
    logs.push_back(std::move(s));
  }
  // A text argument; a missing one is the function's own error, as a script would throw.
  std::string text(const char* name, bool mandatory = true) const {
    if (args.is_object() && args.contains(name)) {
      const Json& v = args[name];
      if (v.is_string()) return v.get<std::string>();
      if (!v.is_null()) return dumpJson(v);
    }
    if (mandatory) throw ScriptFailure{"ArgumentError", std::string("missing argument '") + name + "'"};
    return {};
  }
};

using Builtin = Json (*)(Run&);

Json helloWorld(Run& run) {
  run.log("Info", "Hello World!");
  return {{"messageValue", "Hello " + run.c.player() + "!"}};
}

// Returns its argument unchanged: a way to see what a client really sent.
Json echo(Run& run) {
  run.log("Debug", "echo", run.args);
  return run.args;
}

// Adds the arguments, which may be numbers or number texts.
Json sum(Run& run) {
  double total = 0;
  if (run.args.is_object())
    for (const auto& [name, value] : run.args.items()) {
      double v = 0;
      if (value.is_number()) {
        v = value.get<double>();
      } else if (value.is_string()) {
        const std::string s = value.get<std::string>();
        std::size_t used = 0;
        try {
          v = std::stod(s, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        if (used == 0 || used != s.size() || !std::isfinite(v))
          throw ScriptFailure{"TypeError", "argument '" + name + "' is not a number: '" + s + "'"};
      } else {
        throw ScriptFailure{"TypeError", "argument '" + name + "' is not a number"};
      }
      total += v;
    }
  run.log("Info", "sum of " + std::to_string(run.args.is_object() ? run.args.size() : 0) + " values");
  if (std::floor(total) == total && std::fabs(total) < 9e15) return static_cast<std::int64_t>(total);
  return total;
}

// Throws on purpose, so clients can exercise their handling of a failed function.
Json raiseError(Run& run) {
  const std::string message = run.text("message", false);
  run.log("Error", message.empty() ? "raising an error" : message);
  throw ScriptFailure{"Error", message.empty() ? "raised on request" : message};
}

// Sends a push message to a player of the title. The arguments are the push contract:
// "targetId", "title", "message", "data".
Json sendPushPlayer(Run& run) {
  Call& c = run.c;
  const std::string target = run.text("targetId");
  const std::string title = run.text("title", false);
  const std::string message = run.text("message", false);
  const std::string data = run.text("data", false);
  if (!c.stores.players.exists(target, c.titleId))
    throw ScriptFailure{"PlayerNotFound", "no player " + target + " in this title"};
  ++run.apiRequests;
  const auto token = c.stores.messages.pushToken(target);
  if (!token) {
    run.log("Info", "player " + target + " has no push registration");
    return {{"sent", false}};
  }
  // The body carries the message and its data, as the push service delivers them.
  const Json body = {{"message", message}, {"data", data}, {"from", c.player()}};
  c.stores.messages.send({"push", c.titleId, *token, target, title, dumpJson(body), c.now});
  run.log("Info", "push sent to " + target);
  return {{"sent", true}};
}

// Tags the calling player in the title's namespace: how a title marks players ("vip").
Json setPlayerTag(Run& run, bool add) {
  const std::string name = run.text("tagName");
  if (name.empty()) throw ScriptFailure{"ArgumentError", "tagName must not be empty"};
  const std::string tag = "title." + run.c.titleId + "." + name;
  tagPlayer(run.c, run.c.player(), tag, add);
  ++run.apiRequests;
  run.log("Info", (add ? "tagged " : "untagged ") + run.c.player() + " " + tag);
  return {{"tag", tag}};
}
Json addPlayerTag(Run& run) { return setPlayerTag(run, true); }
Json removePlayerTag(Run& run) { return setPlayerTag(run, false); }

struct BuiltinFunction {
  std::string_view name;
  Builtin run;
};
constexpr BuiltinFunction kBuiltins[] = {
    {"helloWorld", helloWorld}, {"echo", echo}, {"sum", sum}, {"raiseError", raiseError},
    {"sendPushPlayer", sendPushPlayer}, {"addPlayerTag", addPlayerTag}, {"removePlayerTag", removePlayerTag},
};

// The function, if the title offers it: every built-in without a "functions" section, else
// those it names.
Builtin offered(const Call& c, const std::string& name) {
  if (const Json* list = titleSection(c, "functions")) {
    bool named = false;
    if (list->is_array())
      for (const Json& entry : *list) named = named || (entry.is_string() && entry.get<std::string>() == name);
    if (!named) return nullptr;
  }
  for (const BuiltinFunction& f : kBuiltins)
    if (f.name == name) return f.run;
  return nullptr;
}

rec::ExecuteCloudScriptResult executeFunction(Call& c, const rec::ExecuteCloudScriptRequest& r) {
  Builtin fn = offered(c, required(r.FunctionName, "FunctionName"));
  if (!fn) refuse(ErrorCode::FunctionNotFound, "this title offers no server function " + r.FunctionName);
  const auto selection = r.RevisionSelection.value_or(rec::CloudScriptRevisionOption::Live);
  if (selection == rec::CloudScriptRevisionOption::Specific && r.SpecificRevision.value_or(0) != kRevision)
    refuse(ErrorCode::InvalidParams, "SpecificRevision: no revision " + std::to_string(r.SpecificRevision.value_or(0)) +
                                         " (the functions are at revision " + std::to_string(kRevision) + ")");

  const Json noArgs = Json::object();
  Run run{c, r.FunctionParameter ? *r.FunctionParameter : noArgs, {}, 0};
  rec::ExecuteCloudScriptResult out;
  out.FunctionName = r.FunctionName;
  out.Revision = kRevision;
  const auto started = std::chrono::steady_clock::now();
  try {
    out.FunctionResult = std::make_shared<Json>(fn(run));
  } catch (const ScriptFailure& f) {
    out.Error = rec::ScriptExecutionError{f.error, f.message,
                                          f.error + ": " + f.message + "\n    at " + r.FunctionName + " (built-in)"};
  }
  out.ExecutionTimeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  out.Logs = std::move(run.logs);
  out.APIRequestsIssued = run.apiRequests;
  if (r.GeneratePlayStreamEvent.value_or(false))
    storeEvent(c, "player", {}, "player_executed_cloudscript", c.now,
               dumpJson(Json{{"FunctionName", r.FunctionName}, {"Revision", kRevision}, {"Failed", out.Error.has_value()}}));
  return out;
}

}  // namespace

std::vector<Operation> eventOperations() {
  using namespace rec;
  return {
      writing(ops::WriteCharacterEvent, [](Call& c, const auto& r) { return writeEvent(c, r, "character"); }),
      writing(ops::WritePlayerEvent, [](Call& c, const auto& r) { return writeEvent(c, r, "player"); }),
      writing(ops::WriteTitleEvent, [](Call& c, const auto& r) { return writeEvent(c, r, "title"); }),
      writing(ops::ExecuteCloudScript, executeFunction),
  };
}

}  // namespace korvel::emulator::social
