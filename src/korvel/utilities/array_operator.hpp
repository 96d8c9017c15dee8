#pragma once
// ArrayOperator: filters the first array by comparing it, index by index, with the second, and
// writes the kept elements of the first into the result.

#include "korvel/fsm/action.hpp"

namespace korvel::utilities {

KORVEL_ENUM(ArrayOperations, AND, OR, NAND)

class ArrayOperator final : public fsm::ExtendedAction {
 public:
  fsm::FsmArray firstArray{engine::VarType::None, fsm::none};
  fsm::FsmArray secondArray{engine::VarType::None, fsm::none};
  ArrayOperations operation = ArrayOperations::AND;
  fsm::FsmArray result{engine::VarType::None, fsm::none};

  static void parameters(fsm::ParamBuilder<ArrayOperator>& p);

 protected:
  void doWork() override;
};

// Whether two elements are equal by the rules of `type`, the first array's element type. `a`
// and `b` are the stored items themselves: kinds compared by identity (enumerations, arrays)
// are equal only when both are the same item. A missing second element (`b` null) equals nothing.
bool arrayElementsEqual(engine::VarType type, const engine::Value& a, const engine::Value* b);

void registerArrayOperator(fsm::Catalogue& c);

}  // namespace korvel::utilities
