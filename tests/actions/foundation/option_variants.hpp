#pragma once
// One test action per set of the skeleton's options, for the tests of what each option changes
// (backend_options_test.cpp) and of the parameters an option removes (backend_action_test.cpp).

#include <cstddef>

#include "korvel/actions/foundation/backend_action.hpp"
#include "korvel/backend/records_operations_account.hpp"

namespace korvel::actions::variants {

namespace ops = backend::ops;

// One action per set of options; it notes how many log lines existed when it wrote outputs.
template <const BackendOptions& O>
class Variant final : public BackendAction<Variant<O>, ops::GetTitleData> {
 public:
  static constexpr bool kTestOnly = true;
  using Base = BackendAction<Variant<O>, ops::GetTitleData>;
  FsmString titleID;
  FsmArray Data_Keys{VarType::String};
  std::size_t linesAtWrite = 0;
  static constexpr const BackendOptions& options = O;
  static void fields(ParamBuilder<Variant>& p) {
    p.in("titleID", &Variant::titleID);
    p.out("Data_Keys", &Variant::Data_Keys);
  }
  void write(const typename Base::Result& r) {
    linesAtWrite = this->world().log.entries().size();
    setTexts(Data_Keys, r.Data.keys());
  }
};

inline constexpr BackendOptions kPlain{.phrase = "Doing Things"};
inline constexpr BackendOptions kNoClientTag{.phrase = "Doing Things", .clientOnSuccess = false, .clientOnError = false};
inline constexpr BackendOptions kNoClientTagOnError{.phrase = "Doing Things", .clientOnError = false};
inline constexpr BackendOptions kOtherErrorPhrase{.phrase = "Doing Things", .errorPhrase = "doing the things"};
inline constexpr BackendOptions kLineFirst{.phrase = "Doing Things", .lineBeforeOutputs = true};
inline constexpr BackendOptions kFinishOnFailure{.phrase = "Doing Things", .finishOnFailure = true, .logFlag = false};
inline constexpr BackendOptions kSetsTitle{.phrase = "Doing Things", .setsTitleId = true};

}  // namespace korvel::actions::variants
