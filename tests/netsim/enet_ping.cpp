// enet_ping: plain ENet's round trip over a link, the yardstick for what the relay adds.
//
//   enet_ping server --bind ADDR --port PORT [--seconds S]
//   enet_ping client --connect ADDR:PORT [--count N] [--rate HZ]
//
// The server echoes every packet back on the channel it came on. The client sends N reliable
// pings on channel 0 (reliable and ordered, like the relay's calls), RATE a second, each carrying
// its number and send time, and prints one JSON line: how many were sent and came back, and the
// round trip's p50, p99, min and max in milliseconds. Both service ENet with a 1 ms wait, so the
// figures are the link's and ENet's, with no frame loop in them. Both are bounded: the server
// ends after S seconds (or on SIGTERM/SIGINT), the client 10 s after its last ping at the latest.

#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A signal handler may do very little, so it just sets this flag. The loops of server() and
// client() test it on each pass and then leave by the normal path, which destroys the host and
// prints the result.
volatile std::sig_atomic_t stopping = 0;
extern "C" void onSignal(int) { stopping = 1; }

// The clock is steady, so a change of the system time cannot bend a round trip or a deadline.
double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Returns 2 so that callers can write "return usage(...)"; failures at run time give 1 instead.
int usage(const char* why) {
  std::fprintf(stderr,
               "enet_ping: %s\nusage: enet_ping server --bind ADDR --port PORT [--seconds S]\n"
               "       enet_ping client --connect ADDR:PORT [--count N] [--rate HZ]\n",
               why);
  return 2;
}

// Port 0, the default when --port is not given, is refused here. A numeric address is tried first,
// and a name is looked up only if that fails.
bool address(const std::string& host, long port, ENetAddress& a) {
  if (port <= 0 || port > 65535) return false;
  a.port = static_cast<enet_uint16>(port);
  return enet_address_set_host_ip(&a, host.c_str()) == 0 || enet_address_set_host(&a, host.c_str()) == 0;
}

// The whole text must be a number: "12x" leaves end at the x and fails, and an empty text leaves
// end at its start.
bool number(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end && end != text && *end == '\0';
}

int server(const std::string& bind, long port, double seconds) {
  ENetAddress a{};
  if (!address(bind, port, a)) return usage("--bind and --port name no address to listen on");
  // Room for 8 peers with 2 channels each; the zeros set no bandwidth limit.
  ENetHost* host = enet_host_create(&a, 8, 2, 0, 0);
  if (!host) {
    std::fprintf(stderr, "enet_ping: cannot listen on %s:%ld\n", bind.c_str(), port);
    return 1;
  }
  std::printf("listening on %s:%ld\n", bind.c_str(), port);
  // Output to a pipe is buffered, so without the flush a script waiting for this line would not
  // see it while the loop runs.
  std::fflush(stdout);
  const double end = now() + seconds;
  long echoed = 0;
  while (!stopping && now() < end) {
    ENetEvent ev;
    // The first call waits up to 1 ms and does the network work; the later ones take events
    // already queued, without waiting.
    for (int r = enet_host_service(host, &ev, 1); r > 0; r = enet_host_check_events(host, &ev)) {
      if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
      ENetPacket* back = enet_packet_create(ev.packet->data, ev.packet->dataLength, ev.packet->flags);
      // A successful send hands the packet to ENet. A failed one leaves it with the caller, who
      // must destroy it.
      if (back && enet_peer_send(ev.peer, ev.channelID, back) < 0) enet_packet_destroy(back);
      enet_packet_destroy(ev.packet);
      ++echoed;
    }
  }
  // Echoes queued in the last pass would otherwise be dropped with the host.
  enet_host_flush(host);
  enet_host_destroy(host);
  std::printf("echoed %ld\n", echoed);
  return 0;
}

// Sent as raw memory, padding included. That works because the server returns the bytes untouched
// and the process that wrote them reads them.
struct Ping {
  std::uint32_t seq;
  double sent;
};

// Needs ascending input. With 100 values, p 0.5 takes index 50 and p 0.99 index 99; the min keeps
// the index inside for a p of 1.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto i = static_cast<std::size_t>(p * static_cast<double>(sorted.size()));
  return sorted[std::min(sorted.size() - 1, i)];
}

int client(const std::string& target, long count, double rate) {
  // Splits at the last colon. A port that is not a number becomes 0 through strtol, which
  // address() refuses.
  const auto colon = target.rfind(':');
  if (colon == std::string::npos) return usage("--connect takes ADDR:PORT");
  ENetAddress a{};
  if (!address(target.substr(0, colon), std::strtol(target.c_str() + colon + 1, nullptr, 10), a))
    return usage("--connect names no address");
  ENetHost* host = enet_host_create(nullptr, 1, 2, 0, 0);
  ENetPeer* peer = host ? enet_host_connect(host, &a, 2, 0) : nullptr;
  if (!peer) {
    std::printf("{\"error\": \"cannot open an ENet host\"}\n");
    return 1;
  }
  ENetEvent ev;
  bool connected = false;
  // enet_host_connect only starts the handshake; it completes while the host is serviced. A
  // disconnect event ends the wait before its 10 s are up.
  for (double end = now() + 10; !stopping && !connected && now() < end;)
    if (enet_host_service(host, &ev, 10) > 0) {
      if (ev.type == ENET_EVENT_TYPE_CONNECT) connected = true;
      else if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
      else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) break;
    }
  if (!connected) {
    std::printf("{\"error\": \"no connection to %s\"}\n", target.c_str());
    enet_host_destroy(host);
    return 1;
  }
  std::vector<double> rtts;
  // One mark per ping number, so a second echo counts as a duplicate and adds no round trip.
  std::vector<bool> back(static_cast<std::size_t>(count), false);
  long sent = 0, duplicates = 0, outOfOrder = 0;
  std::uint32_t lastSeq = 0;
  const double start = now(), interval = 1.0 / rate;
  // At 100 pings and 20 a second this is 5 s of sending plus 10 s of grace.
  const double deadline = start + static_cast<double>(count) * interval + 10;
  bool lost = false;
  while (!stopping && !lost && now() < deadline && static_cast<long>(rtts.size()) < count) {
    // Due times count from start, not from the last send, so delays do not add up: at 20 a second
    // ping 3 is due at 0.15 s. After a stall, the overdue pings go out together.
    while (sent < count && now() >= start + static_cast<double>(sent) * interval) {
      const Ping p{static_cast<std::uint32_t>(sent), now()};
      ENetPacket* packet = enet_packet_create(&p, sizeof p, ENET_PACKET_FLAG_RELIABLE);
      if (packet && enet_peer_send(peer, 0, packet) < 0) enet_packet_destroy(packet);
      ++sent;
    }
    for (int r = enet_host_service(host, &ev, 1); r > 0; r = enet_host_check_events(host, &ev)) {
      if (ev.type == ENET_EVENT_TYPE_DISCONNECT) lost = true;
      if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
      Ping p{};
      if (ev.packet->dataLength == sizeof p) {
        std::memcpy(&p, ev.packet->data, sizeof p);
        if (p.seq < back.size() && !back[p.seq]) {
          back[p.seq] = true;
          // Compares with the echo before: for arrivals 0, 2, 1 the last one counts once.
          if (p.seq < lastSeq) ++outOfOrder;
          lastSeq = p.seq;
          rtts.push_back((now() - p.sent) * 1000.0);
        } else {
          ++duplicates;
        }
      }
      enet_packet_destroy(ev.packet);
    }
  }
  // Tells the server at once without waiting for an answer, so the host can be destroyed right
  // after.
  enet_peer_disconnect_now(peer, 0);
  enet_host_destroy(host);
  std::sort(rtts.begin(), rtts.end());
  std::printf(
      "{\"sent\": %ld, \"received\": %zu, \"duplicates\": %ld, \"out_of_order\": %ld, \"rate_hz\": %.1f, "
      "\"rtt_p50_ms\": %.1f, \"rtt_p99_ms\": %.1f, \"rtt_min_ms\": %.1f, \"rtt_max_ms\": %.1f%s}\n",
      sent, rtts.size(), duplicates, outOfOrder, rate, percentile(rtts, 0.5), percentile(rtts, 0.99),
      rtts.empty() ? 0.0 : rtts.front(), rtts.empty() ? 0.0 : rtts.back(),
      lost ? ", \"error\": \"the connection was lost\"" : "");
  // Pings that did not return by the deadline do not change the exit code; compare sent with
  // received for those.
  return lost ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("say server or client");
  const std::string mode = argv[1];
  std::string bind = "0.0.0.0", target;
  long port = 0, count = 100;
  double seconds = 120, rate = 20;
  for (int i = 2; i < argc; ++i) {
    const std::string o = argv[i];
    if (i + 1 >= argc) return usage(("no value after " + o).c_str());
    const char* v = argv[++i];
    double x = 0;
    // The two text options are matched first; what follows them has to pass number(). The ranges
    // below keep the division by rate and the size of the client's table within bounds.
    if (o == "--bind") bind = v;
    else if (o == "--connect") target = v;
    else if (!number(v, x)) return usage(("'" + std::string(v) + "' is not a number for " + o).c_str());
    else if (o == "--port") port = static_cast<long>(x);
    else if (o == "--seconds" && x > 0 && x <= 3600) seconds = x;
    else if (o == "--count" && x >= 1 && x <= 1e6) count = static_cast<long>(x);
    else if (o == "--rate" && x > 0 && x <= 1000) rate = x;
    else return usage(("unknown option or value out of range: " + o).c_str());
  }
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  if (enet_initialize() != 0) {
    std::fprintf(stderr, "enet_ping: cannot initialise ENet\n");
    return 1;
  }
  int rc = 0;
  if (mode == "server") rc = server(bind, port, seconds);
  else if (mode == "client" && !target.empty()) rc = client(target, count, rate);
  else rc = usage(mode == "client" ? "the client needs --connect" : "say server or client");
  enet_deinitialize();
  return rc;
}
