#include "korvel/fsm/scene_text.hpp"

#include <simdjson.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <limits>

namespace korvel::fsm {

using nlohmann::json;

namespace {

constexpr bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// A document's top level, found by one pass over the text: where the members of the object
// lists begin and end, and the text without them. The pass tracks only strings and brackets;
// the members are checked by their own parse, the rest by the parse of the remaining text.
// False where the text is not laid out as a scene usually is (not an object, a list key
// written with escapes or twice, a stray comma or bracket): the caller then reads the whole
// text as one tree, which also reports any fault exactly.
class TopLevelScan {
 public:
  explicit TopLevelScan(std::string_view text) : t_(text) {}

  // `tooDeep` is set (and false returned) when the text nests deeper than the bound.
  bool run(std::vector<SceneDocument::Lists::List>& lists, std::string& head, bool& tooDeep) {
    const char* const begin = t_.data();
    const char* const end = begin + t_.size();
    const char* p = begin;
    const char* copied = begin;  // head text taken up to here
    std::size_t depth = 0;
    bool expectKey = false, listValueNext = false;
    std::string_view key;
    bool keyPlain = false;
    SceneDocument::Lists::List* open = nullptr;
    const char* member = nullptr;  // where the open list's current member starts
    auto endMember = [&](const char* at) {
      while (at > member && isSpace(at[-1])) --at;
      open->members.push_back({static_cast<std::uint32_t>(member - begin), static_cast<std::uint32_t>(at - begin)});
      member = nullptr;
    };
    while (p < end) {
      // Inside a member's containers only strings and brackets matter: skip to the next.
      if (depth > 2) {
        while (p < end && !kStructural[static_cast<unsigned char>(*p)]) ++p;
        if (p == end) break;
      }
      const char ch = *p;
      if (ch == '"') {
        const char* start = p;
        // The closing quote: the next one not escaped (after an even run of backslashes).
        for (const char* from = p + 1;;) {
          const char* q = static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end - from)));
          if (!q) return false;  // unterminated
          const char* run = q;
          while (run > from && run[-1] == '\\') --run;
          from = q + 1;
          if ((q - run) % 2 == 0) {
            p = q;
            break;
          }
        }
        if (depth == 1 && expectKey) {
          key = std::string_view(start + 1, static_cast<std::size_t>(p - start - 1));
          keyPlain = key.find('\\') == std::string_view::npos;
          expectKey = false;
        } else if (depth == 1) {
          listValueNext = false;
        } else if (depth == 2 && open && !member) {
          member = start;
        }
        ++p;
        continue;
      }
      switch (ch) {
        case '{':
        case '[':
          if (depth == 0 && ch != '{') return false;
          if (depth == 1) {
            if (listValueNext && ch == '[') {
              lists.push_back({std::string(key), {}});
              open = &lists.back();
              head.append(copied, p + 1);
            }
            listValueNext = false;
          } else if (depth == 2 && open && !member) {
            member = p;
          }
          if (++depth > kMaxDepth) {
            tooDeep = true;
            return false;
          }
          if (depth == 1) expectKey = true;
          break;
        case '}':
        case ']':
          if (depth == 0) return false;
          if (depth == 2 && open) {
            if (member)
              endMember(p);
            else if (!open->members.empty())
              return false;  // a comma before the end
            copied = p;
            open = nullptr;
          }
          --depth;
          break;
        case ',':
          if (depth == 1) {
            expectKey = true;
            listValueNext = false;
          } else if (depth == 2 && open) {
            if (!member) return false;
            endMember(p);
          }
          break;
        case ':':
          if (depth == 1 && keyPlain && (key == "objects" || key == "prefabs")) {
            for (const auto& l : lists)
              if (l.key == key) return false;  // the later one would count
            listValueNext = true;
          }
          break;
        default:
          if (!isSpace(ch)) {
            if (depth == 1)
              listValueNext = false;
            else if (depth == 2 && open && !member) {
              // The parse skips a byte-order mark where a text starts; here it is a fault.
              if (!(ch == '-' || (ch >= '0' && ch <= '9') || ch == 't' || ch == 'f' || ch == 'n')) return false;
              member = p;
            }
          }
          break;
      }
      ++p;
    }
    if (depth != 0) return false;
    head.append(copied, end);
    return true;
  }

 private:
  static constexpr std::size_t kMaxDepth = engine::kMaxJsonDepth;
  static constexpr auto kStructural = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'"', '{', '}', '[', ']'}) t[c] = true;
    return t;
  }();

  std::string_view t_;
};

// Thrown while converting a member whose value the tree reader would hold differently than
// the parse gives it (minus zero, which the parse cannot tell from -0.0); that member is then
// read by the tree reader itself.
struct ReadAsTree {};

// A parsed member as the document tree (the form every loader reads). Keys that repeat keep
// their last value, as the tree reader does; numbers take the tree reader's kinds.
json toTree(simdjson::dom::element e) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::ARRAY: {
      json out(json::value_t::array);
      auto& a = out.get_ref<json::array_t&>();
      const simdjson::dom::array items = e.get_array().value_unsafe();
      a.reserve(items.size());
      for (auto item : items) a.push_back(toTree(item));
      return out;
    }
    case element_type::OBJECT: {
      json out(json::value_t::object);
      auto& o = out.get_ref<json::object_t&>();
      // Held by name: a range over the result's temporary would outlive it.
      const simdjson::dom::object fields = e.get_object().value_unsafe();
      for (auto [k, v] : fields) o.insert_or_assign(o.end(), std::string(k), toTree(v));
      return out;
    }
    case element_type::INT64: {
      const std::int64_t n = e.get_int64().value_unsafe();
      if (n >= 0) return json(static_cast<json::number_unsigned_t>(n));
      return json(static_cast<json::number_integer_t>(n));
    }
    case element_type::UINT64: return json(static_cast<json::number_unsigned_t>(e.get_uint64().value_unsafe()));
    case element_type::DOUBLE: {
      const double d = e.get_double().value_unsafe();
      if (d == 0 && std::signbit(d)) throw ReadAsTree{};
      return json(d);
    }
    case element_type::STRING: return json(std::string(e.get_string().value_unsafe()));
    case element_type::BOOL: return json(e.get_bool().value_unsafe());
    case element_type::NULL_VALUE: return json(nullptr);
  }
  return json();
}

std::string_view spanText(std::string_view text, SceneDocument::Lists::Span s) {
  return std::string_view(text.data() + s.begin, s.end - s.begin);
}

// The tree reader's own reading of a member: for what the parse refuses, or holds otherwise.
bool readAsTree(std::string_view t, json& out) {
  try {
    out = json::parse(t.data(), t.data() + t.size());
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

// One member of a list, parsed and converted; false if it is not JSON the tree reader takes.
bool parseMember(simdjson::dom::parser& parser, std::string_view text, SceneDocument::Lists::Span s, json& out) {
  simdjson::dom::element root;
  // The text keeps the parser's padding past its end, so a member parses in place.
  if (parser.parse(text.data() + s.begin, s.end - s.begin, false).get(root) != simdjson::SUCCESS)
    return readAsTree(spanText(text, s), out);  // such as an integer past 64 bits, which it reads as a double
  try {
    out = toTree(root);
  } catch (const ReadAsTree&) {
    return readAsTree(spanText(text, s), out);
  }
  return true;
}

}  // namespace

SceneDocument::SceneDocument() = default;
SceneDocument::SceneDocument(SceneDocument&&) noexcept = default;
SceneDocument& SceneDocument::operator=(SceneDocument&&) noexcept = default;
SceneDocument::~SceneDocument() = default;

namespace {

// The file's pages mapped read-only, followed by a page of zeros for the parser's padding (a
// mapping reads zeros to the end of its last page, and an anonymous page follows). False
// where the file cannot be mapped (not a regular file, empty, too large).
bool mapFile(const std::filesystem::path& file, SceneDocument::Lists& into) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<std::uint64_t>(st.st_size) < std::numeric_limits<std::uint32_t>::max();
  if (ok) {
    const auto size = static_cast<std::size_t>(st.st_size);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t length = (size + page - 1) / page * page + page;
    void* region = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ok = region != MAP_FAILED;
    if (ok && ::mmap(region, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
      ::munmap(region, length);
      ok = false;
    }
    if (ok) {
      into.mapped = region;
      into.mappedLength = length;
      into.text = std::string_view(static_cast<const char*>(region), size);
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

SceneDocument::Lists::~Lists() {
  if (mapped) ::munmap(mapped, mappedLength);
}

void SceneDocument::Lists::release(std::size_t offset) const {
  if (!mapped) return;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  offset = offset / page * page;
  if (offset <= released) return;
  ::madvise(static_cast<char*>(mapped) + released, offset - released, MADV_DONTNEED);
  released = offset;
}

SceneDocument SceneDocument::read(const std::filesystem::path& file) {
  auto lists = std::make_unique<Lists>();
  if (!mapFile(file, *lists)) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw engine::DocumentError(file.string(), "/", "cannot open the file");
    std::stringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw engine::DocumentError(file.string(), "/", "cannot read the file");
    lists->owned = buf.str();
    lists->owned.reserve(lists->owned.size() + simdjson::SIMDJSON_PADDING);
    lists->text = lists->owned;
  }
  return fromLists(std::move(lists), file.string());
}

SceneDocument SceneDocument::fromText(std::string text, const std::string& file) {
  auto lists = std::make_unique<Lists>();
  lists->owned = std::move(text);
  lists->owned.reserve(lists->owned.size() + simdjson::SIMDJSON_PADDING);
  lists->text = lists->owned;
  return fromLists(std::move(lists), file);
}

SceneDocument SceneDocument::fromLists(std::unique_ptr<Lists> lists, const std::string& file) {
  SceneDocument doc;
  const std::string_view text = lists->text;
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    doc.head_ = parseDocument(text, file);
    return doc;
  }
  std::string head;
  bool tooDeep = false;
  bool laidOut = TopLevelScan(text).run(lists->lists, head, tooDeep);
  if (tooDeep) {
    // The same message, with the place, as a file read whole.
    auto at = engine::findExcessNesting(text);
    throw engine::DocumentError(file, "/", engine::nestingReason(at.value_or(engine::NestingFault{})));
  }
  if (laidOut) {
    try {
      doc.head_ = json::parse(head);
    } catch (const json::exception&) {
      laidOut = false;
    }
  }
  if (!laidOut) {
    // A fault, or a layout the scan does not follow: the tree reader reads it (and names the fault).
    doc.head_ = parseDocument(text, file);
    return doc;
  }
  lists->file = file;
  lists->release(text.size());  // the scan read every page; the load reads each again once
  doc.lists_ = std::move(lists);
  return doc;
}

json SceneDocument::tree() const {
  if (!lists_) return head_;
  json whole = head_;
  for (const auto& list : lists_->lists) {
    auto& into = whole[list.key];
    lists_->forEach(list, [&](std::size_t, const json& member) { into.push_back(member); });
  }
  return whole;
}

void SceneDocument::throwIfMalformed() const {
  if (!lists_) return;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  json tree;
  for (const auto& list : lists_->lists)
    for (const auto& s : list.members)
      if (parser.parse(lists_->text.data() + s.begin, s.end - s.begin, false).get(root) != simdjson::SUCCESS &&
          !readAsTree(spanText(lists_->text, s), tree))
        lists_->throwFault();
}

void SceneDocument::Lists::throwFault() const {
  parseDocument(text, file);  // names the fault and its place in the whole text
  throw std::logic_error("a listed object failed to read alone but reads within its document");
}

const SceneDocument::Lists::List* SceneDocument::Lists::find(std::string_view key) const {
  for (const auto& l : lists)
    if (l.key == key) return &l;
  return nullptr;
}

// How much read text a load lets go at once.
constexpr std::size_t kReleaseStep = 1 << 20;

void SceneDocument::Lists::forEach(const List& list, const std::function<void(std::size_t, const json&)>& each) const {
  simdjson::dom::parser parser;
  json member;
  for (std::size_t i = 0; i < list.members.size(); ++i) {
    if (!parseMember(parser, text, list.members[i], member)) throwFault();
    each(i, member);
    member = nullptr;  // freed while its bytes are still in cache
    if (list.members[i].end - released > kReleaseStep) release(list.members[i].begin);
  }
}

}  // namespace korvel::fsm
