/*
 * Sorts texts in a natural order and supplies small helpers for text, numbers, textures,
 * animators, scene messages, a wait routine and an HTTP probe. The sort cuts each text at its
 * spaces into pieces; the comparers do this on each call, while the list sort does it once per
 * text and then merges compact entries that refer back to the pieces. Both paths share the same
 * piece parsing and comparison, so a change there alters both orders together. The helpers keep no
 * state between calls: what lasts lives in the caller's name table, the World's settings or the
 * returned routine. The probe blocks its thread until an answer, a failure or the timeout.
 */
#include "korvel/actions/foundation/utilities.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "korvel/backend/curl.hpp"
#include "korvel/engine/utf8.hpp"

namespace korvel::actions {

using engine::Culture;
using engine::Vector3;
using Utilities = KorvelArts_Utilities;

namespace {

// ---- natural sort keys ----

// One space-separated piece of a text, with what NumberCompare needs of it.
struct Piece {
  // A view into the caller's text, so a piece must not outlive that text or see it change.
  std::string_view text;
  bool hasDigits = false;
  long long number = 0;  // meaningful only with hasDigits
};

// Builds negative numbers downward instead of negating at the end, because the smallest 64-bit
// value has no positive counterpart. The limit is tested before multiplying, since signed overflow
// is undefined. With max ending in 807, a value of 922337203685477580 still accepts the digit 7
// but turns an 8 into max. Once saturated, a value stays at its limit whatever digits follow.
long long saturatingAppend(long long value, int digit, bool negative) {
  constexpr auto max = std::numeric_limits<long long>::max();
  constexpr auto min = std::numeric_limits<long long>::min();
  if (negative) return value < (min + digit) / 10 ? min : value * 10 - digit;
  return value > (max - digit) / 10 ? max : value * 10 + digit;
}

// Looks for a first digit, then lets the culture read the whole piece, and only when that fails
// scans the digit run itself. If the culture rejects "-12kg", the digit at offset 1 follows a
// leading '-', so the result is -12; "a-12kg" has its digit at offset 2 and gives 12.
Piece makePiece(std::string_view text, const Culture& culture) {
  Piece p{text};
  std::size_t firstDigit = std::string_view::npos;
  for (std::size_t i = 0; i < text.size() && !p.hasDigits;) {
    const std::size_t at = i;
    const auto byte = static_cast<unsigned char>(text[i]);
    // Plain ASCII needs no decoding: only '0' to '9' are digits there.
    const bool digit = byte < 0x80 ? (++i, byte >= '0' && byte <= '9')
                                   : engine::utf8::decimalDigitValue(engine::utf8::next(text, i)) >= 0;
    if (digit) {
      p.hasDigits = true;
      firstDigit = at;
    }
  }
  // Without digits the number stays 0 and must not be read; comparePieces tests hasDigits first.
  if (!p.hasDigits) return p;
  if (auto v = culture.parseInteger(text)) {
    p.number = *v;
    return p;
  }
  // Not a whole number to the culture: the first run of digits counts (see NumberCompare).
  const bool negative = firstDigit == 1 && text[0] == '-';
  long long value = 0;
  for (std::size_t i = firstDigit; i < text.size();) {
    const int digit = engine::utf8::decimalDigitValue(engine::utf8::next(text, i));
    if (digit < 0) break;
    value = saturatingAppend(value, digit, negative);
  }
  p.number = value;
  return p;
}

// Adjacent spaces enclose an empty piece, so "a  b" with two spaces has three pieces, and an empty
// text has one. The count is therefore at least 1, which lets callers subtract 1 without wrapping.
std::size_t pieceCount(std::string_view text) { return 1 + std::count(text.begin(), text.end(), ' '); }

// The index must be below pieceCount(text): past the last space, find returns npos and adding 1
// wraps the start back to 0. For the last piece the length is computed from npos and is far too
// long, which substr cuts to the end of the text.
std::string_view pieceAt(std::string_view text, std::size_t index) {
  std::size_t start = 0;
  for (; index > 0; --index) start = text.find(' ', start) + 1;
  return text.substr(start, text.find(' ', start) - start);
}

std::string_view firstPiece(std::string_view text) { return text.substr(0, text.find(' ')); }

int sign(long long a, long long b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Three-way result. A piece without digits stands for -1, so "abc" sorts after "-5", before "0",
// and ties with "-1". Only when both lack digits does the culture's text order decide.
int comparePieces(const Piece& a, const Piece& b, const Culture& culture) {
  if (a.hasDigits && b.hasDigits) return sign(a.number, b.number);
  if (a.hasDigits) return sign(a.number, -1);
  if (b.hasDigits) return sign(-1, b.number);
  return culture.compare(a.text, b.text);
}

// Stable bottom-up merge sort. Unlike std::stable_sort it stays well-defined when the order
// is not transitive, which NumberCompare's "last common piece" rule allows
// ("x 5 1" > "x 3" > "x 2 9" > "x 5 1"). It moves the elements themselves, so that each pass
// reads and writes memory in order.
template <class T, class Less>
void stableMergeSort(std::vector<T>& items, Less&& less) {
  // Each pass merges neighbouring sorted runs of `width` elements into the buffer, then doubles
  // the width until one run covers the list. Lists of zero or one element skip the passes.
  const std::size_t n = items.size();
  std::vector<T> buffer(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      // Both bounds are clamped because the tail may be short: with 5 elements and width 2, the
      // group at 4 has mid and hi both 5, so its lone element is copied over unchanged.
      const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      // The right run's head goes first only when it is strictly less; on a tie the left one wins,
      // which keeps input order.
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = less(items[j], items[i]) ? items[j++] : items[i++];
      while (i < mid) buffer[k++] = items[i++];
      while (j < hi) buffer[k++] = items[j++];
    }
    // The merged pass is in the buffer; swapping makes it the input of the next pass, and leaves
    // the result in `items` after the last one.
    items.swap(buffer);
  }
}

// ---- text ----

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isTrimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && isTrimmed(s.back())) s.remove_suffix(1);
  return s;
}

// ---- textures ----

std::uint32_t packColor(const engine::Color& c) {
  // Maps a channel to 0..255 with rounding, so 0.5 gives 127.5 and then 128. Values outside 0..1
  // are caught first, which keeps the conversion in range.
  auto byte = [](float v) -> std::uint32_t {
    if (!(v > 0)) return 0;  // also not-a-number
    if (v >= 1) return 255;
    return static_cast<std::uint32_t>(std::lround(v * 255.0f));
  };
  // Red takes the top byte and alpha the lowest: opaque red becomes 0xFF0000FF.
  return byte(c.r) << 24 | byte(c.g) << 16 | byte(c.b) << 8 | byte(c.a);
}

// Sides are clamped before they are multiplied, so a negative side cannot turn into a huge
// unsigned count. A side of 0 gives a texture with no pixels.
std::shared_ptr<engine::Texture> filledTexture(int width, int height, const engine::Color& color) {
  width = std::clamp(width, 0, Utilities::kMaxTextureSize);
  height = std::clamp(height, 0, Utilities::kMaxTextureSize);
  auto texture = std::make_shared<engine::Texture>(std::string(), width, height);
  texture->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), packColor(color));
  return texture;
}

// Converting an out-of-range float to int is undefined, so the limits are handled first. The upper
// test uses 2147483648, a power of two that a float holds exactly, while the largest int is not
// representable. Not-a-number needs its own test because it fails both comparisons and would reach
// the cast.
int truncateToInt(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

// ---- natural sort ----

int Utilities::StringCompare::Compare(std::string_view a, std::string_view b) const {
  return culture_->compare(firstPiece(a), firstPiece(b));
}

int Utilities::NumberCompare::Compare(std::string_view a, std::string_view b) const {
  // Only the last piece both texts have is compared. For "x 3" and "x 2 9" the counts are 2 and 3,
  // so index 1 is used and 3 beats 2; the 9 plays no part. A result of 0 therefore does not mean
  // the texts are equal.
  const std::size_t last = std::min(pieceCount(a), pieceCount(b)) - 1;
  return comparePieces(makePiece(pieceAt(a, last), *culture_), makePiece(pieceAt(b, last), *culture_), *culture_);
}

std::vector<std::string> Utilities::Sort(const std::vector<std::string>& list, const Culture& culture) {
  return Sort(std::span<const std::string>(list), culture);
}

// Works in three steps: split and parse the texts into entries, replace first-piece ids by culture
// ranks, then merge sort the entries and copy the texts out in that order.
std::vector<std::string> Utilities::Sort(std::span<const std::string> array, const Culture& culture) {
  const std::size_t n = array.size();
  // Each text is split and parsed once, not once per comparison; its pieces go to one flat list,
  // and what nearly every comparison needs travels with the text's entry: the rank of its first
  // piece and its last piece's number.
  struct Entry {
    // Holds the id of the first piece in `distinct` while texts are read, and the real rank only
    // after the ids are translated below; it must not be compared before that.
    std::uint32_t rank;   // of the first piece among the distinct first pieces, in culture order
    std::uint32_t count;  // pieces
    // An index rather than a pointer, because `pieces` may reallocate while it grows.
    std::uint32_t first;  // index of its first piece in `pieces`
    std::uint32_t index;  // in the input
    long long lastNumber;
    bool lastHasDigits;
  };
  // The pieces view the strings of `array`, which must stay unchanged until the sorted copies are
  // made.
  std::vector<Piece> pieces;
  pieces.reserve(n * 2);
  std::vector<Entry> entries(n);
  // The culture's order of first pieces is a total preorder, so it is ranked once over the
  // distinct pieces and a comparison reads two numbers (equal pieces share a rank).
  std::unordered_map<std::string_view, std::uint32_t> firstIds;
  std::vector<std::string_view> distinct;
  firstIds.reserve(std::min<std::size_t>(n, 1024));
  for (std::size_t k = 0; k < n; ++k) {
    const std::string_view text = array[k];
    auto& e = entries[k];
    e.first = static_cast<std::uint32_t>(pieces.size());
    e.index = static_cast<std::uint32_t>(k);
    // The piece is stored before the end test, so even an empty text adds one. That keeps `count`
    // at least 1 and makes pieces.back() valid below.
    for (std::size_t start = 0;;) {
      const auto end = text.find(' ', start);
      pieces.push_back(makePiece(text.substr(start, end == std::string_view::npos ? end : end - start), culture));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    e.count = static_cast<std::uint32_t>(pieces.size() - e.first);
    e.lastNumber = pieces.back().number;
    e.lastHasDigits = pieces.back().hasDigits;
    // The next free id is the current size of `distinct`; emplace ignores it when the piece is
    // already known, and the stored id is used instead.
    auto [it, added] = firstIds.emplace(pieces[e.first].text, static_cast<std::uint32_t>(distinct.size()));
    if (added) distinct.push_back(it->first);
    e.rank = it->second;
  }
  std::vector<std::uint32_t> byCulture(distinct.size());
  for (std::uint32_t i = 0; i < byCulture.size(); ++i) byCulture[i] = i;
  // Sorts ids rather than pieces, so that each rank can be written back under its id. If "b" was
  // met before "a" and the culture puts "a" first, byCulture is {1, 0} and rankOf becomes {1, 0}.
  std::sort(byCulture.begin(), byCulture.end(),
            [&](std::uint32_t x, std::uint32_t y) { return culture.compare(distinct[x], distinct[y]) < 0; });
  std::vector<std::uint32_t> rankOf(distinct.size());
  for (std::size_t i = 0, rank = 0; i < byCulture.size(); ++i) {
    // The rank rises only where neighbours differ to the culture. Pieces with different bytes that
    // it treats as equal share a rank, so the number comparison still decides between them, as
    // with StringCompare followed by NumberCompare.
    if (i > 0 && culture.compare(distinct[byCulture[i - 1]], distinct[byCulture[i]]) != 0) ++rank;
    rankOf[byCulture[i]] = static_cast<std::uint32_t>(rank);
  }
  for (auto& e : entries) e.rank = rankOf[e.rank];

  stableMergeSort(entries, [&](const Entry& a, const Entry& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    const std::uint32_t last = std::min(a.count, b.count) - 1;
    // With equal counts the last common piece is the last piece of both, so the stored numbers
    // suffice. With unequal counts the longer text's stored number belongs to a later piece and
    // must not be used.
    if (a.count == b.count && a.lastHasDigits && b.lastHasDigits) return a.lastNumber < b.lastNumber;
    return comparePieces(pieces[a.first + last], pieces[b.first + last], culture) < 0;
  });
  std::vector<std::string> sorted;
  sorted.reserve(n);
  for (const auto& e : entries) sorted.push_back(array[e.index]);
  return sorted;
}

// ---- text ----

std::string Utilities::Between(std::string_view value, std::string_view a, std::string_view b) {
  const auto posA = value.find(a), posB = value.rfind(b);
  if (posA == std::string_view::npos || posB == std::string_view::npos) return {};
  const auto start = posA + a.size();
  // Covers both overlapping markers and markers with nothing between them. In "f(a(b)c)" with "("
  // and ")", start is 2 and posB is 7, giving "a(b)c".
  if (start >= posB) return {};
  return std::string(value.substr(start, posB - start));
}

std::string Utilities::Before(std::string_view value, std::string_view a) {
  const auto pos = value.find(a);
  if (pos == std::string_view::npos) return {};
  return std::string(value.substr(0, pos));
}

std::string Utilities::After(std::string_view value, std::string_view a) {
  const auto pos = value.rfind(a);
  if (pos == std::string_view::npos) return {};
  return std::string(value.substr(pos + a.size()));
}

std::string Utilities::LastIndexOfSecond(std::string_view theString, std::string_view toFind) {
  // An empty search text would match at offset 0 forever in the removal loop, which would never
  // advance.
  if (toFind.empty()) return {};
  const auto last = theString.rfind(toFind);
  // An earlier occurrence that does not overlap needs at least toFind.size() bytes before `last`;
  // the test also keeps the subtraction below from wrapping.
  if (last == std::string_view::npos || last < toFind.size()) return {};
  const auto second = theString.rfind(toFind, last - toFind.size());  // ends at or before `last`
  if (second == std::string_view::npos) return {};
  std::string out;
  auto rest = theString.substr(second);
  for (std::size_t pos; (pos = rest.find(toFind)) != std::string_view::npos; rest.remove_prefix(pos + toFind.size()))
    out.append(rest.substr(0, pos));
  out.append(rest);
  return out;
}

int Utilities::FindIndex(std::span<const std::string> list, std::string_view value) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == value) return static_cast<int>(i);
  return -1;
}

std::string Utilities::RemoveDuplicateWords(std::string_view v) {
  std::unordered_set<std::string> seen;
  std::string out;
  std::size_t start = 0;
  // Runs one step past the end so that the end of the text closes the last word like a separator.
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i < v.size() && v[i] != ' ' && v[i] != ',' && v[i] != ';' && v[i] != '.') continue;
    const auto word = v.substr(start, i - start);
    start = i + 1;
    // Lower case serves only as the key for repeats; the word is written as it came. "Red,
    // red;blue" gives "Red blue": the gap after the comma is an empty word, and "red" is already
    // seen.
    if (word.empty() || !seen.insert(engine::utf8::toLower(word)).second) continue;
    out.append(word);
    out += ' ';
  }
  return std::string(trim(out));
}

std::string Utilities::RemoveDigits(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size();) {
    const std::size_t at = i;
    // next() moves i past the whole character, so the bytes from `at` to i are kept or dropped
    // together and a multi-byte character is not split.
    if (engine::utf8::decimalDigitValue(engine::utf8::next(key, i)) < 0) out.append(key.substr(at, i - at));
  }
  return out;
}

int Utilities::GetNthIndex(std::string_view s, char32_t t, int n) {
  if (n < 1) return -1;
  std::string needle;
  engine::utf8::append(needle, t);
  // In UTF-8 a character's bytes can only match where that character starts.
  for (std::size_t pos = s.find(needle); pos != std::string_view::npos; pos = s.find(needle, pos + needle.size()))
    if (--n == 0) return static_cast<int>(pos);
  return -1;
}

int Utilities::SimilarIndexes(std::span<const std::string> aStrings, std::span<const std::string> bStrings) {
  const std::size_t n = std::min(aStrings.size(), bStrings.size());
  int same = 0;
  for (std::size_t i = 0; i < n; ++i) same += aStrings[i] == bStrings[i];
  return same;
}

// ---- numbers ----

float Utilities::GetMinNumber(std::span<const float> numbers) {
  if (numbers.empty()) return 0;
  float min = numbers.front();
  for (float v : numbers.subspan(1))
    if (v < min) min = v;
  return min;
}

// Infinities pass through unchanged.
float Utilities::NANCheck(float value) { return std::isnan(value) ? 0.0f : value; }

// Linear and not clamped: 15 mapped from 0..10 to 0..100 gives 150. from1 and to1 must differ, as
// their difference is the divisor.
float Utilities::NormalizedRemapping(float value, float from1, float to1, float from2, float to2) {
  return (value - from1) / (to1 - from1) * (to2 - from2) + from2;
}

// A frame approximately equal to the current one is replaced by it, so small float differences do
// not show in the result. frameRate is the divisor and must not be 0.
float Utilities::FramesToSeconds(float frame, float currentFrame, float frameRate) {
  return (engine::approximately(frame, currentFrame) ? currentFrame : frame) / frameRate;
}

int Utilities::SecondsToFrames(float second, float currentSecond, float frameRate) {
  return truncateToInt((engine::approximately(second, currentSecond) ? currentSecond : second) * frameRate);
}

Vector3 Utilities::ClosestDistance(std::span<const Vector3> positions, const Vector3& targetPos) {
  Vector3 best{};
  // Starting at infinity lets the first finite distance win, and the strict comparison keeps the
  // earlier point on a tie. A not-a-number distance fails the comparison and is passed over.
  float bestDistance = std::numeric_limits<float>::infinity();
  for (const auto& p : positions)
    if (const float d = Vector3::distance(p, targetPos); d < bestDistance) {
      bestDistance = d;
      best = p;
    }
  return best;
}

float Utilities::ClosestDistance(std::span<const float> positions, float targetPos) {
  float best = 0;
  float bestDistance = std::numeric_limits<float>::infinity();
  for (float p : positions)
    if (const float d = std::fabs(p - targetPos); d < bestDistance) {
      bestDistance = d;
      best = p;
    }
  return best;
}

// ---- animators ----

std::string Utilities::GetCurrentAnimatorStateName(std::span<const std::string> AnimatorStateNames,
                                                   std::map<int, std::string>& NameTable,
                                                   const engine::Animator& animatorComponent, int layer) {
  const std::string prefix = animatorComponent.GetLayerName(layer) + ".";
  for (const auto& name : AnimatorStateNames) {
    // Before returns an empty text when the marker is missing, so such a name is stored with an
    // empty base.
    auto base = Before(name, " 'L");
    // std::move only casts here; the text is taken by the assignment itself, after the key has
    // been built from it. Entries of earlier calls stay in the table, since it is not cleared.
    NameTable[engine::Animator::StringToHash(prefix + base)] = std::move(base);
  }
  // Checked after the filling loop, so the table gains its entries even when the layer is out of
  // range.
  if (layer < 0 || layer >= animatorComponent.layerCount()) return {};
  auto it = NameTable.find(animatorComponent.GetCurrentAnimatorStateInfo(layer).fullPathHash);
  return it == NameTable.end() ? std::string() : it->second;
}

int Utilities::GetCurrentAnimationLayer(const engine::Animator& animatorComponent, std::string_view animName) {
  for (int i = 0; i < animatorComponent.layerCount(); ++i)
    if (animatorComponent.GetCurrentAnimatorStateInfo(i).IsName(animName)) return i;
  return -1;
}

bool Utilities::DoesParameterExist(const engine::GameObject& theObject, std::string_view param) {
  const auto* animator = theObject.getComponent<engine::Animator>();
  if (!animator) return false;
  const auto& ps = animator->parameters();
  return std::any_of(ps.begin(), ps.end(), [&](const auto& p) { return p.name == param; });
}

// ---- scene messaging ----

namespace {
// The active root objects, taken before any message runs: a receiver may add or remove objects.
std::vector<std::shared_ptr<engine::GameObject>> activeRoots(engine::World& world) {
  std::vector<std::shared_ptr<engine::GameObject>> roots;
  for (const auto& go : world.roots())
    if (go && go->alive() && !go->parent() && go->activeInHierarchy()) roots.push_back(go);
  return roots;
}
}  // namespace

void Utilities::SendMessageToAll(engine::World& world, std::string_view functionName, SendMessageOptions options) {
  // A receiver may destroy a root that is still waiting its turn. The list's shared pointer keeps
  // the object in memory, and alive() is asked again just before the message.
  for (const auto& go : activeRoots(world))
    if (go->alive()) go->sendMessage(functionName, {}, options == SendMessageOptions::RequireReceiver);
}

void Utilities::BroadcastMessageToAll(engine::World& world, std::string_view functionName,
                                      SendMessageOptions options) {
  for (const auto& go : activeRoots(world))
    if (go->alive()) go->broadcastMessage(functionName, {}, options == SendMessageOptions::RequireReceiver);
}

// ---- routines ----

namespace {
// The first step yields the wait and the second reports the end. The flag is never reset, so a new
// wait needs a new routine.
class WaitRoutine final : public engine::Routine {
 public:
  explicit WaitRoutine(float seconds) : seconds_(seconds) {}
  Yield step(engine::World&) override {
    if (waited_) return Yield::done();
    waited_ = true;
    return Yield::wait(seconds_);
  }

 private:
  float seconds_;
  bool waited_ = false;
};
}  // namespace

std::unique_ptr<engine::Routine> Utilities::WaitForSeconds(float time) { return std::make_unique<WaitRoutine>(time); }

// ---- connectivity ----

namespace {
// Any body byte means the answer has arrived; stop there instead of reading the page.
std::size_t stopAtBody(char*, std::size_t, std::size_t, void*) { return 0; }
}  // namespace

bool Utilities::CheckForInternetConnection(const ConnectivitySettings& settings) {
  try {
    curl::open();
  } catch (const std::runtime_error&) {
    return false;  // no HTTP client: no connection to be found
  }
  CURL* easy = curl_easy_init();
  if (!easy) return false;
  curl_easy_setopt(easy, CURLOPT_URL, settings.address.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed up to five times, and each must stay on http or https as well.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, settings.timeoutMilliseconds);
  // This limit covers the whole transfer, connecting included, so the two timeouts do not add up.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, settings.timeoutMilliseconds);
  // Keeps libcurl from using signals for its timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Accepting 0 bytes of a non-empty block makes libcurl abort with CURLE_WRITE_ERROR, which is
  // why that code counts as an answer below. CURLE_OK is what an answer without a body gives.
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, stopAtBody);
  const CURLcode result = curl_easy_perform(easy);
  long status = 0;
  // Must be read before the cleanup frees the handle. Without any response the status stays 0 and
  // fails the range test.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  // An answer with an error status is a failed read too.
  const bool answered = result == CURLE_OK || result == CURLE_WRITE_ERROR;
  return answered && status >= 200 && status < 400;
}

bool Utilities::CheckForInternetConnection(engine::World& world) {
  return CheckForInternetConnection(world.state<ConnectivitySettings>());
}

// ---- editor panels ----

int Utilities::LayerMaskField(std::string_view, int layerMask) { return layerMask; }
int Utilities::LayerMaskField(const GuiContent&, int layerMask) { return layerMask; }
int Utilities::LayerMaskField(const engine::Rect&, std::string_view, int layerMask) { return layerMask; }
int Utilities::LayerMaskField(const engine::Rect&, const GuiContent&, int layerMask) { return layerMask; }

bool Utilities::PlayModeWarning() { return true; }

std::shared_ptr<engine::Texture> Utilities::DrawSquareTexture(int width, int height, const engine::Color& color) {
  return filledTexture(width, height, color);  // a side of 0 leaves nothing to paint
}

std::shared_ptr<engine::Texture> Utilities::MakeTex(int width, int height, const engine::Color& col) {
  return filledTexture(width, height, col);
}

// Fractions are dropped before the sides are clamped: 63.9 gives 63, and not-a-number gives 0.
std::shared_ptr<engine::Texture> Utilities::MakeTex(const engine::Vector2& size, const engine::Color& col) {
  return filledTexture(truncateToInt(size.x), truncateToInt(size.y), col);
}

engine::Vector2 Utilities::ShowTexture(const engine::Texture* texture) {
  if (!texture) return {};
  return {static_cast<float>(texture->width), static_cast<float>(texture->height)};
}

float Utilities::ProgressBar(std::string_view, float current, float minimum, float maximum) {
  // Tested before the division, whose divisor would be 0.
  if (maximum == minimum) return 0;
  // A reversed range works too, as both differences change sign: from 100 down to 0, a current
  // value of 75 gives -25 / -100 = 0.25.
  const float fraction = (current - minimum) / (maximum - minimum);
  if (!(fraction > 0)) return 0;  // also not-a-number
  return std::min(fraction, 1.0f);
}

}  // namespace korvel::actions
