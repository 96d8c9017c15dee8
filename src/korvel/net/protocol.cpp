/*
 * Turns the records that messages share into bytes and back, in pairs of a write and a read
 * function. Fields carry no names in the bytes, so both functions of a pair must take them in the
 * same order and widths. A reader returns false at the first field that fails, and the record may
 * then be half overwritten. Lists start with a count, which readCount checks before memory is set
 * aside for the entries.
 */
#include "korvel/net/protocol.hpp"

namespace korvel::net::proto {

bool readCount(Reader& r, std::uint32_t& n, std::size_t minBytes) {
  if (!r.u32(n)) return false;
  // Dividing instead of multiplying keeps a huge count from overflowing. With 23 bytes left and
  // minBytes 5, 23 / 5 = 4, so a count of 4 passes and 5 fails the reader.
  if (minBytes > 0 && n > r.remaining() / minBytes) {
    r.fail();
    return false;
  }
  return true;
}

void writeProperties(Writer& w, const Properties& p) {
  w.u32(static_cast<std::uint32_t>(p.size()));
  for (auto& [k, v] : p) {
    w.str(k);
    w.writeValue(v);
  }
}

// On failure p is left empty, because the entries gather in a separate list until the last one is
// read.
bool readProperties(Reader& r, Properties& p) {
  p.clear();
  std::uint32_t n;
  if (!readCount(r, n, 5)) return false;
  // Read as they come, then merged: a repeated key keeps its first place and its last value,
  // through an index rather than a look along the list for every key.
  Properties read;
  read.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string key;
    engine::Value v;
    if (!r.str(key) || !r.readValue(v)) return false;
    read.emplace_back(std::move(key), std::move(v));
  }
  mergeProperties(p, read);
  return true;
}

// Encodes into a throwaway buffer, so the size follows any change to writeProperties, at the price
// of a full encoding.
std::size_t encodedSize(const Properties& p) {
  Bytes b;
  Writer w(b);
  writeProperties(w, p);
  return b.size();
}

namespace {
// An unset value still writes a 0 after the flag, so the field keeps one width and only the flag
// tells unset from a real 0.
void writeOptionalInt(Writer& w, const std::optional<int>& v) {
  w.u8(v ? 1 : 0);
  w.i32(v.value_or(0));
}
bool readOptionalInt(Reader& r, std::optional<int>& v) {
  std::uint8_t has;
  std::int32_t x;
  if (!r.u8(has) || !r.i32(x)) return false;
  v = has ? std::optional<int>(x) : std::nullopt;
  return true;
}
// 0 is unset, 1 false and 2 true; the reader fails on anything higher.
void writeOptionalBool(Writer& w, const std::optional<bool>& v) { w.u8(v ? (*v ? 2 : 1) : 0); }
bool readOptionalBool(Reader& r, std::optional<bool>& v) {
  std::uint8_t x;
  if (!r.u8(x) || x > 2) {
    r.fail();
    return false;
  }
  v = x == 0 ? std::nullopt : std::optional<bool>(x == 2);
  return true;
}
void writeStrings(Writer& w, const std::vector<std::string>& v) {
  w.u32(static_cast<std::uint32_t>(v.size()));
  for (auto& s : v) w.str(s);
}
bool readStrings(Reader& r, std::vector<std::string>& v) {
  v.clear();
  std::uint32_t n;
  if (!readCount(r, n, 4)) return false;
  v.resize(n);
  for (auto& s : v)
    if (!r.str(s)) return false;
  return true;
}
}  // namespace

void writeRoomOptions(Writer& w, const RoomOptions& o) {
  w.u8(o.maxPlayers);
  w.u8(o.isVisible ? 1 : 0);
  w.u8(o.isOpen ? 1 : 0);
  writeProperties(w, o.customRoomProperties);
  writeStrings(w, o.customRoomPropertiesForLobby);
  writeOptionalInt(w, o.playerTtl);
  writeOptionalInt(w, o.emptyRoomTtl);
  writeOptionalBool(w, o.cleanupCacheOnLeave);
  writeOptionalBool(w, o.publishUserId);
  writeStrings(w, o.plugins);
}

bool readRoomOptions(Reader& r, RoomOptions& o) {
  std::uint8_t visible, open;
  if (!r.u8(o.maxPlayers) || !r.u8(visible) || !r.u8(open)) return false;
  o.isVisible = visible != 0;
  o.isOpen = open != 0;
  return readProperties(r, o.customRoomProperties) && readStrings(r, o.customRoomPropertiesForLobby) &&
         readOptionalInt(r, o.playerTtl) && readOptionalInt(r, o.emptyRoomTtl) &&
         readOptionalBool(r, o.cleanupCacheOnLeave) && readOptionalBool(r, o.publishUserId) &&
         readStrings(r, o.plugins);
}

void writeRoomInfo(Writer& w, const RoomInfo& i) {
  w.str(i.name);
  w.i32(i.playerCount);
  w.u8(i.maxPlayers);
  // Open goes before visible here, the reverse of writeRoomOptions.
  w.u8(i.isOpen ? 1 : 0);
  w.u8(i.isVisible ? 1 : 0);
  writeProperties(w, i.customProperties);
}

bool readRoomInfo(Reader& r, RoomInfo& i) {
  std::uint8_t open, visible;
  if (!r.str(i.name) || !r.i32(i.playerCount) || !r.u8(i.maxPlayers) || !r.u8(open) || !r.u8(visible)) return false;
  i.isOpen = open != 0;
  i.isVisible = visible != 0;
  return readProperties(r, i.customProperties);
}

void writePlayer(Writer& w, const Player& p) {
  w.i32(p.actorNumber);
  w.str(p.nickName);
  w.str(p.userId);
  writeProperties(w, p.customProperties);
}

bool readPlayer(Reader& r, Player& p) {
  std::int32_t actor;
  if (!r.i32(actor) || !r.str(p.nickName) || !r.str(p.userId) || !readProperties(r, p.customProperties)) return false;
  p.actorNumber = actor;
  return true;
}

}  // namespace korvel::net::proto
