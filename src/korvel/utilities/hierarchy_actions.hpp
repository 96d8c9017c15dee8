#pragma once
// Hierarchy and search actions: counting children, moving all children under another parent,
// finding the farthest object, and drawing an object from a spawn pool under a parent.

#include <cstdint>
#include <memory>

#include "korvel/fsm/action.hpp"

namespace korvel::engine {
class Animator;
}

namespace korvel::utilities {

KORVEL_ENUM(ActiveType, ActiveInHirarchy, ActiveSelf, Active)

class GetChildCountAdvanced final : public fsm::ExtendedAction {
 public:
  fsm::FsmOwner gameObject;
  fsm::FsmInt storeResult{fsm::none};
  fsm::FsmBool getActive{fsm::none};
  ActiveType activeType = ActiveType::ActiveInHirarchy;
  fsm::FsmBool recursive{false};

  static void parameters(fsm::ParamBuilder<GetChildCountAdvanced>& p);
  void onExit() override { resolved_ = false; }

 protected:
  void doWork() override;

 private:
  void countUnder(const engine::GameObject& node);
  bool counts(const engine::GameObject& child) const;
  // Resolved on entry; the repeated counts reuse it.
  std::weak_ptr<engine::GameObject> go;
  bool resolved_ = false;
  int tmpResult = 0;
};

class SetParentChildren final : public fsm::Action {
 public:
  fsm::FsmOwner gameObject;
  fsm::FsmGameObject parent{fsm::none};
  fsm::FsmBool allReset{fsm::none};
  fsm::FsmBool resetLocalPosition{fsm::none};
  fsm::FsmBool resetLocalRotation{fsm::none};
  fsm::FsmBool resetLocalScale{fsm::none};

  static void parameters(fsm::ParamBuilder<SetParentChildren>& p);
  void onEnter() override;
};

class FindFarthest final : public fsm::Action {
 public:
  fsm::FsmOwner gameObject;
  fsm::FsmString withTag{"Untagged"};
  fsm::FsmBool ignoreOwner{true};
  fsm::FsmBool mustBeVisible{false};
  fsm::FsmVarList layerMask;
  fsm::FsmBool invertMask{false};
  fsm::FsmGameObject storeObject{fsm::none};
  fsm::FsmFloat storeDistance{fsm::none};
  bool everyFrame = false;

  static void parameters(fsm::ParamBuilder<FindFarthest>& p);
  void onEnter() override;
  void onUpdate() override { search(); }

 private:
  void search();
  std::int32_t _layerMask = 0;
};

class CreateGilz final : public fsm::Action {
 public:
  fsm::FsmGameObject gameObject{fsm::none};
  fsm::FsmString poolName{fsm::none};
  fsm::FsmGameObject spawnPoint{fsm::none};
  fsm::FsmGameObject parent{fsm::none};
  fsm::FsmString parameter{fsm::none};
  fsm::FsmInt Value{fsm::none};
  fsm::FsmGameObject storeObject{fsm::none};

  static void parameters(fsm::ParamBuilder<CreateGilz>& p);
  void onEnter() override;

 private:
  std::weak_ptr<engine::Object> _animator;
  int _paramID = 0;
};

// Whether any active camera of the World sees the object's renderer: the object carries an
// active mesh renderer and its position lies inside a camera's view.
bool visibleToAnyCamera(const engine::GameObject& object);

void registerHierarchyActions(fsm::Catalogue& c);

}  // namespace korvel::utilities
