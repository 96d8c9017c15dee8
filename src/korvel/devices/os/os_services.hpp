#pragma once
// What the operating system offers through the engine: the text-editing facility that copies
// to the system clipboard, and the low-memory notification, which the scene's OperatingSystem
// component schedules by frame or time.

#include <functional>
#include <string>
#include <vector>

#include "korvel/devices/scripting.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::devices {

class OsServices final : public engine::System {
 public:
  explicit OsServices(engine::World& world) : world_(world) {}
  static OsServices& of(engine::World& world) { return world.state<OsServices>(); }

  void configure(std::vector<Moment> lowMemory);

  // ---- the text editor and the clipboard ----
  struct TextEditor {
    std::string text;
    std::size_t selectBegin = 0, selectEnd = 0;
    void selectAll() {
      selectBegin = 0;
      selectEnd = text.size();
    }
  };
  TextEditor& textEditor() { return editor_; }
  // Copies the editor's selection to the clipboard.
  void copy();
  const std::string& clipboard() const { return clipboard_; }
  int copies() const { return copies_; }

  // ---- low memory ----
  int onLowMemory(std::function<void()> fn);
  void unsubscribeLowMemory(int subscription);
  void lowMemory();  // announces it now
  int lowMemoryNotices() const { return notices_; }

  void beginFrame() override;

 private:
  engine::World& world_;
  TextEditor editor_;
  std::string clipboard_;
  int copies_ = 0;
  std::vector<std::pair<int, std::function<void()>>> lowMemory_;
  int nextId_ = 1, notices_ = 0;
  Schedule<int> schedule_;
};

// {"type": "OperatingSystem", "lowMemory": [{"time": 2}]}
class OperatingSystem final : public engine::Component {
 public:
  void awake() override { OsServices::of(world()).configure(lowMemory); }
  static void describe(engine::ComponentBuilder<OperatingSystem>& b);
  std::vector<Moment> lowMemory;
};

}  // namespace korvel::devices
