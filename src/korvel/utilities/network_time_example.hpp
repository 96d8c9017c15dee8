#pragma once
// Example: how the game reads the time from the network. When its object starts it asks the
// network-time client for the UTC time, then for a connectivity check; it shows the time in
// its `Time` text element (the "text" field of a component on that object) and logs the
// connection state.

#include <string>

#include "korvel/engine/reflection.hpp"

namespace korvel::utilities {

class Example final : public engine::Component {
 public:
  engine::GameObjectRef Time;  // the on-screen text element

  const std::string& shownText() const { return shown_; }
  void start() override;
  static void describe(engine::ComponentBuilder<Example>& b);

 private:
  void show(const std::string& text);
  std::string shown_;
};

void registerNetworkTimeExample(engine::TypeRegistry& types);

}  // namespace korvel::utilities
