// The synchronised-variable table writes its entries straight into the message: the bytes must
// be those the stream's writer makes for the same values, and read back whole on another device.

#include <gtest/gtest.h>

#include "korvel/network/net_object_proxy.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::network {
namespace {

using engine::Value;
using engine::VarType;

struct Case {
  VarType type;
  Value sent;
  Value initial;  // what the receiver holds before
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {VarType::Bool, Value(true), Value(false)},
      {VarType::Int, Value(-123456), Value(1)},
      {VarType::Float, Value(3.25f), Value(0.0f)},
      {VarType::String, Value("armour-plate"), Value("old")},
      {VarType::String, Value(""), Value("not empty")},
      {VarType::Vector2, Value(engine::Vector2{1, -2}), Value(engine::Vector2{})},
      {VarType::Vector3, Value(engine::Vector3{1, 2, 3}), Value(engine::Vector3{})},
      {VarType::Quaternion, Value(engine::Quaternion{0, 0.7f, 0, 0.7f}), Value(engine::Quaternion{})},
      {VarType::Rect, Value(engine::Rect{0, 1, 10, 20}), Value(engine::Rect{})},
      {VarType::Color, Value(engine::Color{0.5f, 0.25f, 1, 0}), Value(engine::Color{})},
  };
  return all;
}

struct Device {
  engine::World world;
  fsm::Fsm* fsm;
  FsmNetView* view;
  explicit Device(bool sender) {
    auto& go = world.createObject("Tank");
    fsm = &go.addComponent<fsm::Fsm>();
    int i = 0;
    for (auto& c : cases())
      fsm->addVariable("v" + std::to_string(i++), c.type, sender ? c.sent : c.initial).networkSync = true;
    view = &go.addComponent<FsmNetView>();
    view->setObserved(fsm);
  }
};

TEST(FsmNetViewTable, WritesWhatTheStreamWriterWritesAndReadsBackEveryKind) {
  Device sender(true), receiver(false);
  net::Bytes bytes{0xAB};  // the table is appended after what the message already holds
  net::Writer w(bytes);
  net::Stream out(w);
  sender.view->onSerializeNetworkView(out, {});

  // The same values through the writer, in the table's order (kind by kind, as declared).
  net::Bytes expected{0xAB};
  net::Writer ew(expected);
  for (auto& d : sender.view->variableLOT) {
    const Value& v = d.pointer()->value();
    switch (d.type) {
      case FsmNetVarTypes::Bool: ew.writeBool(*v.as<bool>()); break;
      case FsmNetVarTypes::Int: ew.writeInt(*v.as<int>()); break;
      case FsmNetVarTypes::Float: ew.writeFloat(*v.as<float>()); break;
      case FsmNetVarTypes::String: ew.writeString(*v.as<std::string>()); break;
      case FsmNetVarTypes::Vector2: ew.writeVector2(*v.as<engine::Vector2>()); break;
      case FsmNetVarTypes::Vector3: ew.writeVector3(*v.as<engine::Vector3>()); break;
      case FsmNetVarTypes::Quaternion: ew.writeQuaternion(*v.as<engine::Quaternion>()); break;
      case FsmNetVarTypes::Rect: ew.writeRect(*v.as<engine::Rect>()); break;
      case FsmNetVarTypes::Color: {
        std::uint8_t raw[16];
        net::encodeColor16(*v.as<engine::Color>(), raw);
        ew.writeBytes(raw);
        break;
      }
    }
  }
  ASSERT_EQ(sender.view->variableLOT.size(), cases().size());
  EXPECT_EQ(bytes, expected);

  net::Reader r(net::ByteView(bytes).subspan(1));
  net::Stream in(r);
  receiver.view->onSerializeNetworkView(in, {});
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.atEnd());
  for (std::size_t i = 0; i < cases().size(); ++i) {
    SCOPED_TRACE("variable v" + std::to_string(i));
    const auto* v = receiver.fsm->findVariable("v" + std::to_string(i));
    EXPECT_EQ(v->value().index(), cases()[i].sent.index());  // still of its own kind
    EXPECT_TRUE(engine::equal(v->value(), cases()[i].sent));
  }
}

}  // namespace
}  // namespace korvel::network
