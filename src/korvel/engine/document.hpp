#pragma once
// What loading a scene document needs everywhere: the place being read (file and JSON path)
// for error messages, and references to objects that resolve once the whole scene exists.

#include <charconv>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace korvel::engine {

class World;
class GameObject;

// "scene.json: /objects/0/components/1/states/2/actions/0/titleID: unknown variable 'TitleId'"
class DocumentError : public std::runtime_error {
 public:
  DocumentError(std::string file, std::string path, std::string reason);
  const std::string file, path, reason;
  // For faults in the text itself (JSON syntax), where no path exists yet: the byte offset.
  std::optional<std::size_t> offset;
};

// Every error of one document, in document order (the first is the exception's own).
class DocumentErrors : public DocumentError {
 public:
  explicit DocumentErrors(std::vector<DocumentError> all);
  std::vector<DocumentError> all;
  bool truncated = false;  // loading stopped at the limit; more errors may follow
};

// How deep any JSON input this program reads (documents, title files) may nest. Loading and
// copying a value recurse once per level, so the bound keeps hostile input from exhausting the
// stack; real scenes nest a few dozen levels.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Where a JSON text first nests deeper than `limit` (1-based line and column), if it does.
// Looks only at brackets outside strings, so it runs before (and without) a parse.
struct NestingFault {
  std::size_t line = 1, column = 1;
};
std::optional<NestingFault> findExcessNesting(std::string_view text, std::size_t limit = kMaxJsonDepth);
// The same for a value already parsed (recursing at most `limit` levels): true when it nests deeper than `limit`.
bool nestsDeeperThan(const nlohmann::json& value, std::size_t limit = kMaxJsonDepth);
// "nested deeper than 512 levels (line 3, column 17)"
std::string nestingReason(const NestingFault& at, std::size_t limit = kMaxJsonDepth);

class LoadContext {
 public:
  LoadContext(World& world, std::string file) : world(world), file(std::move(file)) {}

  World& world;
  std::string file;

  // Scoped JSON path: `auto _ = ctx.at("objects"); auto __ = ctx.at(3);`
  class Scope {
   public:
    Scope(LoadContext& c, std::string_view part) : c_(c), size_(c.path_.size()) {
      c_.path_ += '/';  // appended in place: a load opens scopes for every member it reads
      c_.path_ += part;
    }
    ~Scope() { c_.path_.resize(size_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    LoadContext& c_;
    std::size_t size_;
  };
  [[nodiscard]] Scope at(std::string_view key) { return Scope(*this, key); }
  [[nodiscard]] Scope at(std::size_t index) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
    return Scope(*this, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  const std::string& path() const { return path_; }

  [[noreturn]] void fail(const std::string& reason) const { throw DocumentError(file, path_.empty() ? "/" : path_, reason); }

  // Gathering errors: with a limit above 0, `recover` keeps the error of a failed part and
  // loading goes on with the next part, so one pass reports every error of a file. At 0
  // (the default) the first error propagates as before.
  std::size_t errorLimit = 0;
  std::vector<DocumentError> errors;
  struct LimitReached {};  // thrown past every `recover` once `errorLimit` errors are kept
  template <class F>
  void recover(F&& part) {
    if (errorLimit == 0) return part();
    const auto queued = pending_.size();
    const auto size = path_.size();
    try {
      part();
    } catch (const DocumentError& e) {
      // Work the failed part queued may point into what it left half made.
      pending_.resize(queued);
      path_.resize(size);
      errors.push_back(e);
      if (errors.size() >= errorLimit) throw LimitReached{};
    }
  }
  // Non-fatal findings for `fsmrun check` (unset required parameters, editor checks).
  void note(const std::string& text) { notes.push_back(file + ": " + (path_.empty() ? "/" : path_) + ": " + text); }
  std::vector<std::string> notes;

  // Work that needs the whole scene (object paths); run in order after loading, each with the
  // path where it was queued so its errors point at the right place.
  void later(std::function<void()> fn) { pending_.push_back({path_, std::move(fn)}); }
  void runLater();

 private:
  std::string path_;
  struct Pending {
    std::string path;
    std::function<void()> fn;
  };
  std::vector<Pending> pending_;
};

}  // namespace korvel::engine

#include "korvel/engine/enums.hpp"
#include "korvel/engine/value.hpp"

namespace korvel::engine {

// Reads a document value of the given kind into `out`; enumeration values by name need the
// enumeration (numbers are always accepted). Game objects are written as paths and
// resolve once the scene exists (so `out` must stay where it is until then).
void loadValue(const nlohmann::json& j, VarType type, VarType elementType, const EnumInfo* enumInfo, LoadContext& ctx,
               Value& out);

// A document number as a float; one past the float range fails (converting it would be
// undefined behaviour, and infinity is no value a document means).
float loadFloat(const nlohmann::json& j, LoadContext& ctx);
// The same check without a context: whether the number fits a float.
bool fitsFloat(const nlohmann::json& j);

// Finds "Path/To/Object" in the scene, then among templates; fails with a document error.
GameObject& resolveObjectPath(const std::string& path, LoadContext& ctx);

}  // namespace korvel::engine
