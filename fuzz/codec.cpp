// The answer codec on the heaviest records. The first byte picks the record (and whether the
// text is a whole envelope); the rest is the JSON text. A decode either fails with a path and
// a reason, or gives a record whose encoding decodes again to the same encoding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common.hpp"
#include "korvel/backend/records.hpp"

namespace {

using namespace korvel::backend;
using korvel::fuzz::require;

template <class T>
void roundTrip(std::string_view text, bool envelope) {
  auto first = envelope ? decodeData<T>(text) : decode<T>(text);
  if (!first) {
    require(!first.error().reason.empty(), "a refusal gives a reason");
    korvel::fuzz::refused(first.error().message());
    return;
  }
  const std::string once = envelope ? encodeEnvelope(first.value()) : encode(first.value());
  auto second = envelope ? decodeData<T>(once) : decode<T>(once);
  if (!second) korvel::fuzz::broken("our own encoding does not decode: " + second.error().message() + " in " + once);
  const std::string twice = envelope ? encodeEnvelope(second.value()) : encode(second.value());
  if (once != twice) korvel::fuzz::broken("encoding is not stable:\n" + once + "\n" + twice);
}

using Decoder = void (*)(std::string_view, bool);
constexpr Decoder kDecoders[] = {
    &roundTrip<GetPlayerCombinedInfoResult>,
    &roundTrip<LoginResult>,
    &roundTrip<GetAccountInfoResult>,
    &roundTrip<GetCatalogItemsResult>,
    &roundTrip<GetStoreItemsResult>,
    &roundTrip<GetUserInventoryResult>,
    &roundTrip<UnlockContainerItemResult>,
    &roundTrip<GetPlayerTradesResult>,
    &roundTrip<PlayerLeaderboardResult>,
    &roundTrip<ExecuteCloudScriptResult>,
    &roundTrip<GetCurrentGamesResult>,
    &roundTrip<GetFriendsListResult>,
    &roundTrip<GetTitleNewsResult>,
    &roundTrip<GetUserDataResult>,
    &roundTrip<GetAllUsersCharactersResult>,
    &roundTrip<StartPurchaseResult>,
};
constexpr std::size_t kCount = sizeof(kDecoders) / sizeof(kDecoders[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t pick = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  kDecoders[(pick & 0x7F) % kCount](text, (pick & 0x80) != 0);
  return 0;
}
