// What arrives inside network messages, read on its own: the synchronised-variable stream of a
// state machine (one variable of each kind the stream carries), the tagged values of remote-call
// arguments and properties, and the shared records (room options, room, player). The first byte
// picks the reader. Whatever a reader accepts, writing it back and reading that again must give
// the same bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common.hpp"
#include "korvel/network/net_object_proxy.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/net/codec.hpp"
#include "korvel/net/protocol.hpp"

namespace {

using namespace korvel;
using engine::Value;
using engine::VarType;
using fuzz::require;
using net::ByteView;
using net::Bytes;
using net::Reader;
using net::Writer;

// A state machine with one synchronised variable of each kind, and its variable view.
struct Synced {
  engine::World world;
  fsm::Fsm* machine = nullptr;
  network::FsmNetView* view = nullptr;

  Synced() {
    auto& go = world.createObject("O");
    machine = &go.addComponent<fsm::Fsm>();
    machine->name = std::string("M");
    const VarType kinds[] = {VarType::Bool, VarType::Int,        VarType::Float, VarType::String, VarType::Vector2,
                             VarType::Vector3, VarType::Quaternion, VarType::Rect, VarType::Color};
    int i = 0;
    for (VarType k : kinds) machine->addVariable("v" + std::to_string(i++), k).networkSync = true;
    view = &go.addComponent<network::FsmNetView>();
    view->setObserved(machine);
  }
  Bytes write() {
    Bytes out;
    Writer w(out);
    net::Stream s(w);
    view->onSerializeNetworkView(s, {});
    return out;
  }
  void read(ByteView in) {
    Reader r(in);
    net::Stream s(r);
    view->onSerializeNetworkView(s, {});
  }
};

void variableStream(ByteView in) {
  Synced a;
  a.read(in);
  const Bytes once = a.write();
  Synced b;
  b.read(once);
  require(b.write() == once, "a variable stream reads back to the same bytes");
}

// Reads with `read`, writes with `write`, and checks that the writing reads back the same.
template <class T, class ReadFn, class WriteFn>
void record(ByteView in, ReadFn read, WriteFn write) {
  T first{};
  Reader r(in);
  if (!read(r, first)) return;
  Bytes once;
  Writer w(once);
  write(w, first);
  T second{};
  Reader r2(once);
  require(read(r2, second) && r2.atEnd(), "a written record reads back whole");
  Bytes twice;
  Writer w2(twice);
  write(w2, second);
  require(once == twice, "a record reads back to the same bytes");
}

void values(ByteView in) {
  record<std::vector<Value>>(in, [](Reader& r, std::vector<Value>& v) { return net::readValues(r, v); },
                             [](Writer& w, const std::vector<Value>& v) { net::writeValues(w, v); });
}
void oneValue(ByteView in) {
  record<Value>(in, [](Reader& r, Value& v) { return r.readValue(v); }, [](Writer& w, const Value& v) { w.writeValue(v); });
}
void properties(ByteView in) {
  record<net::Properties>(in, net::proto::readProperties, net::proto::writeProperties);
}
void roomOptions(ByteView in) {
  record<net::RoomOptions>(in, net::proto::readRoomOptions, net::proto::writeRoomOptions);
}
void roomInfo(ByteView in) { record<net::RoomInfo>(in, net::proto::readRoomInfo, net::proto::writeRoomInfo); }
void player(ByteView in) { record<net::Player>(in, net::proto::readPlayer, net::proto::writePlayer); }

using Check = void (*)(ByteView);
constexpr Check kChecks[] = {variableStream, values, oneValue, properties, roomOptions, roomInfo, player};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  kChecks[data[0] % (sizeof(kChecks) / sizeof(kChecks[0]))](ByteView(data + 1, size - 1));
  return 0;
}
