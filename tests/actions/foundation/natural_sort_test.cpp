#include <gtest/gtest.h>

#include <random>

#include "korvel/actions/foundation/utilities.hpp"

namespace korvel::actions {
namespace {

using U = KorvelArts_Utilities;

// The order spelled out by the two public comparers, merged exactly as Sort merges (bottom-up,
// stable): Sort must give the same list for every input, including orders that are not
// transitive.
std::vector<std::string> reference(const std::vector<std::string>& in, const engine::Culture& culture) {
  const U::StringCompare sc(culture);
  const U::NumberCompare nc(culture);
  // The first piece decides; the number comparison is asked only on a tie. "b 2" and "b 10" tie on
  // "b", then 2 goes before 10.
  auto less = [&](const std::string& a, const std::string& b) {
    int c = sc.Compare(a, b);
    if (c == 0) c = nc.Compare(a, b);
    return c < 0;
  };
  std::vector<std::string> order = in, buffer(in.size());
  const std::size_t n = in.size();
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = less(order[j], order[i]) ? order[j++] : order[i++];
      while (i < mid) buffer[k++] = order[i++];
      while (j < hi) buffer[k++] = order[j++];
    }
    // Each pass writes into the buffer, so the swap makes its result the input of the next, wider
    // pass.
    order.swap(buffer);
  }
  return order;
}

TEST(UtilitiesSort, MatchesTheComparersOnRandomNames) {
  static const char* kParts[] = {"Player", "player", "PLAYER", "Ёж", "ёж", "Ёжик", "a", "A", "b", "-3", "+4", "07",
                                 "12", "2", "2b", "v10", "x", "", "٣", "9223372036854775808", "Lap", "lap"};
  // A fixed seed makes each run use the same lists, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (const char* cultureName : {"", "en-US", "ru-RU"}) {
    const auto& culture = *engine::Culture::find(cultureName);
    for (int round = 0; round < 40; ++round) {
      std::vector<std::string> names;
      const int count = 1 + static_cast<int>(rng() % 60);
      for (int i = 0; i < count; ++i) {
        std::string name = kParts[rng() % std::size(kParts)];
        for (int extra = static_cast<int>(rng() % 3); extra > 0; --extra) {
          name += ' ';
          name += kParts[rng() % std::size(kParts)];
        }
        names.push_back(std::move(name));
      }
      ASSERT_EQ(U::Sort(names, culture), reference(names, culture)) << "culture '" << cultureName << "' round " << round;
    }
  }
}

}  // namespace
}  // namespace korvel::actions
