/*
 * Declares the actions whose inputs and outputs are state-machine variables, described to the
 * machine by a static parameters function. Those deriving from Action do their work in onEnter and
 * decide there whether to finish. IntToBool and FloatPositive derive from EveryFrameAction instead
 * and supply only doWork, leaving the choice between one run and repeated runs to the base class.
 */
#pragma once
// Small actions for texts, dates and values: translated texts by identifier, Cyrillic-only
// text, date conversion in the device's culture, value tests, bringing an array element to the
// front, the on-screen keyboard's visibility, and registering templates for networked creation.

#include "korvel/fsm/action.hpp"

namespace korvel::utilities {

class SetTextIDTranslate final : public fsm::Action {
 public:
  fsm::FsmOwner gameObject;
  fsm::FsmString setID{fsm::none};

  static void parameters(fsm::ParamBuilder<SetTextIDTranslate>& p);
  void onEnter() override;

 private:
  // The machine found by the latest entry, or empty when that entry found none.
  std::weak_ptr<engine::Object> fsmTranslate_;
};

// Despite the name, the result holds Cyrillic letters; ch is a by-product that shows the scan's
// progress.
class StringLatin final : public fsm::Action {
 public:
  fsm::FsmString stringVariable{fsm::none};
  fsm::FsmString ch;
  fsm::FsmString storeResult{fsm::none};

  static void parameters(fsm::ParamBuilder<StringLatin>& p);
  void onEnter() override;
};

class DateConvert final : public fsm::Action {
 public:
  fsm::FsmString timeString{fsm::none};
  // The default pattern puts the month first and uses a 24-hour clock.
  fsm::FsmString format{"MM/dd/yyyy HH:mm"};
  fsm::FsmString storeString{fsm::none};

  static void parameters(fsm::ParamBuilder<DateConvert>& p);
  void onEnter() override;
};

// For texts written in universal time or naming their zone; DateConvert suits texts that are
// already local.
class DateTimeToLocal final : public fsm::Action {
 public:
  fsm::FsmString timeString{fsm::none};
  fsm::FsmString storeString{fsm::none};

  static void parameters(fsm::ParamBuilder<DateTimeToLocal>& p);
  void onEnter() override;
};

class KeyboardShowEvent final : public fsm::Action {
 public:
  fsm::FsmEvent isVisible;

  static void parameters(fsm::ParamBuilder<KeyboardShowEvent>& p);
  void onEnter() override;
};

class IntToBool final : public fsm::EveryFrameAction {
 public:
  // Both inputs start at 0, so an action left with its defaults reports true.
  fsm::FsmInt integer1{0};
  fsm::FsmInt integerEquad{0};
  fsm::FsmBool storeResult{fsm::none};

  static void parameters(fsm::ParamBuilder<IntToBool>& p);

 protected:
  // Writes false as well as true, so a repeated run also clears an earlier match.
  void doWork() override { storeResult = integer1.value() == integerEquad.value(); }
};

class FloatPositive final : public fsm::EveryFrameAction {
 public:
  fsm::FsmFloat floatVariable{fsm::none};
  fsm::FsmBool storeResult{fsm::none};

  static void parameters(fsm::ParamBuilder<FloatPositive>& p);

 protected:
  // Zero counts as positive; NaN fails the comparison and gives false.
  void doWork() override { storeResult = floatVariable.value() >= 0; }
};

class Vector3Compare final : public fsm::Action {
 public:
  fsm::FsmVector3 vector3Variable{fsm::none};
  fsm::FsmFloat floatComp{fsm::none};
  fsm::FsmBool result{fsm::none};

  static void parameters(fsm::ParamBuilder<Vector3Compare>& p);
  void onEnter() override;
};

class ArrayTransTop final : public fsm::Action {
 public:
  // Input and output at once: the reordered array replaces the one read from this variable.
  fsm::FsmArray array{engine::VarType::None, fsm::none};
  fsm::FsmInt index{fsm::none};

  static void parameters(fsm::ParamBuilder<ArrayTransTop>& p);
  void onEnter() override;
};

class AddObjectCache final : public fsm::Action {
 public:
  fsm::FsmString nameObject;
  // Needed only while the name is not cached yet.
  fsm::FsmGameObject objectSet;

  static void parameters(fsm::ParamBuilder<AddObjectCache>& p);
  void onEnter() override;
};

// Keeps only the 33 lower-case letters of the Russian alphabet, in order.
std::string keepCyrillic(std::string_view text);

void registerTextActions(fsm::Catalogue& c);

}  // namespace korvel::utilities
