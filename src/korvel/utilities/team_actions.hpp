#pragma once
// Team rules (balance, the other team, team colours) and counters of state entries: every n-th
// entry, a pause on every n-th entry, and a value's place in an interval.

#include "korvel/fsm/action.hpp"

namespace korvel::utilities {

class BalansPlayers final : public fsm::Action {
 public:
  fsm::FsmFloat com1Count{fsm::none};
  fsm::FsmFloat com2Count{fsm::none};
  fsm::FsmBool swap{fsm::none};

  static void parameters(fsm::ParamBuilder<BalansPlayers>& p);
  void onEnter() override;
};

class comFlip final : public fsm::Action {
 public:
  fsm::FsmInt com{0};
  fsm::FsmInt flipCom{0};

  static void parameters(fsm::ParamBuilder<comFlip>& p);
  void onEnter() override;
};

class ComColor final : public fsm::Action {
 public:
  fsm::FsmInt myCom{0};
  fsm::FsmInt com{0};
  fsm::FsmColor colorMy{fsm::none};
  fsm::FsmColor colorOth{fsm::none};
  fsm::FsmColor colorVariable{fsm::none};

  static void parameters(fsm::ParamBuilder<ComColor>& p);
  void onEnter() override;
};

class ComToColor final : public fsm::EveryFrameAction {
 public:
  fsm::FsmInt com;
  fsm::FsmColor colorCom1;
  fsm::FsmColor colorCom2;
  fsm::FsmColor colorResult;

  static void parameters(fsm::ParamBuilder<ComToColor>& p);

 protected:
  void doWork() override;
};

class Cycle final : public fsm::Action {
 public:
  fsm::FsmInt cycles{fsm::none};
  fsm::FsmEvent equal;

  static void parameters(fsm::ParamBuilder<Cycle>& p);
  void onEnter() override;
  int count() const { return counter_; }

 private:
  int counter_ = 0;  // entries so far, for the life of the state machine
};

class WaitCycl final : public fsm::Action {
 public:
  fsm::FsmInt cycles{500};
  fsm::FsmInt cycleEnd{0};
  fsm::FsmEvent finishEvent;
  fsm::FsmFloat time{0.1f};

  static void parameters(fsm::ParamBuilder<WaitCycl>& p);
  void onEnter() override;
  void onUpdate() override;

 private:
  float elapsed_ = 0;
};

class ProcentInterval3Float final : public fsm::Action {
 public:
  fsm::FsmFloat start{fsm::none};
  fsm::FsmFloat real{fsm::none};
  fsm::FsmFloat end{fsm::none};
  fsm::FsmFloat result{fsm::none};
  bool everyFrame = false;
  bool perSecond = false;

  static void parameters(fsm::ParamBuilder<ProcentInterval3Float>& p);
  void onEnter() override;
  void onUpdate() override { compute(); }

 private:
  void compute();
};

// The other team's number: 0 for no team (0 or -1), 2 for team 1, 1 otherwise.
int otherTeam(int com);
// Whether the teams of these sizes need rebalancing.
bool teamsNeedSwap(float com1Count, float com2Count);

void registerTeamActions(fsm::Catalogue& c);

}  // namespace korvel::utilities
