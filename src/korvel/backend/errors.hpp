#pragma once
// The back-end's error names. Actions show the name (it is their error text); the number is a
// stable code carried on the wire beside it. Numbers are never reused or renumbered: stored
// logs, recorded scripts and peers compare them. docs/errors.md lists them all.

#include <optional>
#include <string>
#include <string_view>

namespace korvel::backend {

// X(Name, number, httpStatus, default message). One table: the enum, the names, the numbers,
// the statuses and the default messages all come from it.
#define KORVEL_BACKEND_ERRORS(X)                                                                 \
  /* request and service */                                                                      \
  X(InternalServerError, 1000, 500, "The service failed to handle the request")                  \
  X(InvalidRequest, 1001, 400, "The request is malformed")                                       \
  X(InvalidParams, 1002, 400, "A request field is missing or invalid")                           \
  X(RequestTooLarge, 1003, 413, "The request is too large")                                      \
  X(OperationNotFound, 1004, 404, "No such operation")                                           \
  X(NotImplemented, 1005, 501, "The operation is not implemented")                               \
  X(InvalidTitleId, 1006, 400, "Unknown title identifier")                                       \
  X(ServiceUnavailable, 1007, 503, "The service is unavailable")                                 \
  X(RequestHeadersTooLarge, 1008, 431, "The request's headers are too many or too large")        \
  X(RequestTimeout, 1009, 408, "The request did not arrive in time")                             \
  /* sessions and access */                                                                      \
  X(NotAuthenticated, 1100, 401, "No valid session: log in first")                               \
  X(SessionTicketExpired, 1101, 401, "The session ticket has expired")                           \
  X(InvalidEntityToken, 1102, 401, "The entity token is missing, invalid or expired")            \
  X(NotAuthorized, 1103, 403, "The player may not do this")                                      \
  X(AccountBanned, 1104, 403, "The account is banned")                                           \
  X(TooManyLoginAttempts, 1105, 429, "Too many failed logins: try again later")                  \
  X(APINotEnabledForGameClientAccess, 1106, 403, "The title does not let clients do this")       \
  /* accounts, credentials and profiles */                                                       \
  X(AccountNotFound, 1200, 404, "No account matches")                                            \
  X(InvalidUsernameOrPassword, 1201, 401, "Invalid user name or password")                       \
  X(InvalidUsername, 1202, 400, "Invalid user name")                                             \
  X(InvalidPassword, 1203, 400, "Invalid password")                                              \
  X(InvalidEmailAddress, 1204, 400, "Invalid e-mail address")                                    \
  X(UsernameNotAvailable, 1205, 409, "The user name is taken")                                   \
  X(EmailAddressNotAvailable, 1206, 409, "The e-mail address is taken")                          \
  X(InvalidDisplayName, 1207, 400, "Invalid display name")                                       \
  X(NameNotAvailable, 1208, 409, "The display name is taken")                                    \
  X(LinkedAccountAlreadyClaimed, 1209, 409, "The credential is linked to another account")       \
  X(AccountAlreadyLinked, 1210, 409, "The account already has a credential of this kind")        \
  X(AccountNotLinked, 1211, 400, "The account has no credential of this kind")                   \
  X(ProfileDoesNotExist, 1212, 404, "No such profile")                                           \
  /* player, title and group data */                                                             \
  X(InvalidSharedGroupId, 1300, 404, "No such shared group")                                     \
  X(NotMemberOfGroup, 1301, 403, "The player is not a member of the shared group")               \
  X(SharedGroupIdInUse, 1302, 409, "The shared group identifier is taken")                       \
  X(DataLimitExceeded, 1303, 400, "The data store would hold more keys or bytes than allowed")    \
  /* catalog, store, purchases, inventory, currencies */                                         \
  X(CatalogNotFound, 1400, 404, "No such catalog version")                                       \
  X(StoreNotFound, 1401, 404, "No such store")                                                   \
  X(ItemNotFound, 1402, 404, "No such item")                                                     \
  X(InsufficientFunds, 1403, 400, "Not enough virtual currency")                                 \
  X(WrongPrice, 1404, 400, "The price does not match the item's price")                          \
  X(WrongVirtualCurrency, 1405, 400, "The item has no price in this currency")                   \
  X(InvalidVirtualCurrency, 1406, 400, "No such virtual currency")                               \
  X(CouponCodeNotFound, 1407, 404, "No such coupon code")                                        \
  X(NoRemainingUses, 1408, 400, "No uses left")                                                  \
  X(ItemNotConsumable, 1409, 400, "The item is not consumable")                                  \
  X(ItemIsNotContainer, 1410, 400, "The item is not a container")                                \
  X(KeyNotOwned, 1411, 400, "The container needs a key the player does not hold")                \
  X(OrderNotFound, 1412, 404, "No such order")                                                   \
  X(InvalidPaymentProvider, 1413, 400, "Unknown payment provider")                               \
  X(InvalidPurchaseTransactionStatus, 1414, 400, "The order is not in a state that allows this") \
  /* trading */                                                                                  \
  X(TradeNotFound, 1500, 404, "No such trade")                                                   \
  X(TradeStatusNotValidForAccepting, 1501, 400, "The trade is not open")                         \
  X(TradeStatusNotValidForCancelling, 1502, 400, "The trade can no longer be cancelled")         \
  X(TradeAcceptingUserNotAllowed, 1503, 403, "The trade is not offered to this player")          \
  X(CannotAcceptOwnTrade, 1504, 400, "A player cannot accept their own trade")                   \
  X(TradeItemNotOwned, 1505, 400, "An item of the trade is not held by the player")              \
  X(TradeItemsMismatch, 1506, 400, "The items given do not match the items requested")           \
  /* statistics and leaderboards */                                                              \
  X(StatisticNotFound, 1600, 404, "No such statistic")                                           \
  /* characters */                                                                               \
  X(CharacterNotFound, 1700, 404, "No such character")                                           \
  X(ItemCannotBecomeCharacter, 1701, 400, "The item cannot become a character")                  \
  /* game servers and matchmaking */                                                             \
  X(InvalidRegion, 1800, 400, "Unknown region")                                                  \
  X(BuildNotFound, 1801, 404, "No such server build")                                            \
  X(GameModeNotFound, 1802, 404, "No such game mode")                                            \
  /* server functions and content */                                                             \
  X(FunctionNotFound, 1900, 404, "No such server function")                                      \
  X(ContentNotFound, 1901, 404, "No such content file")                                          \
  /* friends */                                                                                  \
  X(FriendNotFound, 2000, 404, "The player is not on the friends list")                          \
  X(UsersAlreadyFriends, 2001, 409, "The player is already on the friends list")                 \
  X(CannotAddSelfAsFriend, 2002, 400, "A player cannot befriend themselves")                     \
  /* transport faults: made on the client side, never sent by a service */                       \
  X(ConnectionError, 9000, 503, "Could not reach the service")                                   \
  X(Timeout, 9001, 504, "The service did not answer in time")                                    \
  X(InvalidResponse, 9002, 502, "The answer is not a service envelope")                          \
  X(ResponseTooLarge, 9003, 502, "The answer is too large")

enum class ErrorCode : int {
#define KORVEL_X(name, number, status, message) name = number,
  KORVEL_BACKEND_ERRORS(KORVEL_X)
#undef KORVEL_X
};

// "AccountNotFound"; "" for a value outside the table.
std::string_view errorName(ErrorCode code);
std::optional<ErrorCode> errorFromName(std::string_view name);
std::optional<ErrorCode> errorFromNumber(int number);
// The HTTP status a service answers with; 500 for a value outside the table.
int httpStatusFor(ErrorCode code);
std::string_view defaultMessage(ErrorCode code);

// A failure as actions see it. `name` is the error text; `code` its number (0 when the service
// sent a name we do not know and no number); `message` the service's free text.
struct Error {
  std::string name;
  int code = 0;
  std::string message;

  // The known code behind the name, if any.
  std::optional<ErrorCode> known() const { return errorFromName(name); }
  bool is(ErrorCode c) const { return name == errorName(c); }
  friend bool operator==(const Error&, const Error&) = default;
};

// An empty message takes the code's default message.
Error makeError(ErrorCode code, std::string message = {});

}  // namespace korvel::backend
