/*
 * Applies small rules for two teams (balance, the opposite team, colours), counts state entries
 * and places a value in an interval, as state-machine actions. The parameters functions describe
 * the fields; onEnter then reads the inputs, writes the result variable and calls finish(). The
 * balance and opposite-team rules are plain functions that the actions merely wrap. Cycle keeps
 * its count in a private member, while WaitCycl keeps it in its cycleEnd parameter and holds the
 * state open until onUpdate has measured the pause.
 */
#include "korvel/utilities/team_actions.hpp"

#include <cmath>

#include "korvel/engine/world.hpp"
#include "korvel/utilities/registration.hpp"

namespace korvel::utilities {

// Flipping twice gives teams 1 and 2 back, and "no team" stays 0. Numbers outside that set, such
// as 3, fall to team 1.
int otherTeam(int com) {
  if (com == 0 || com == -1) return 0;
  return com == 1 ? 2 : 1;
}

// An empty side asks for a swap whatever the other holds, so 1 against 0 is true although the
// difference is below 2. With both sides filled, 3 against 2 is left alone and 4 against 2 is not.
bool teamsNeedSwap(float com1Count, float com2Count) {
  if (com1Count == 0 || com2Count == 0) return true;
  return std::abs(com1Count - com2Count) >= 2;
}

void BalansPlayers::parameters(fsm::ParamBuilder<BalansPlayers>& p) {
  p.param("com1Count", &BalansPlayers::com1Count).tooltip("Players in team 1");
  p.param("com2Count", &BalansPlayers::com2Count).tooltip("Players in team 2");
  p.param("swap", &BalansPlayers::swap).variableOnly().tooltip("True when the teams need rebalancing");
}

void BalansPlayers::onEnter() {
  swap = teamsNeedSwap(com1Count.value(), com2Count.value());
  finish();
}

void comFlip::parameters(fsm::ParamBuilder<comFlip>& p) {
  p.param("com", &comFlip::com).tooltip("A team number");
  p.param("flipCom", &comFlip::flipCom).variableOnly().tooltip("Receives the other team's number");
}

void comFlip::onEnter() {
  flipCom = otherTeam(com.value());
  finish();
}

void ComColor::parameters(fsm::ParamBuilder<ComColor>& p) {
  p.param("myCom", &ComColor::myCom).tooltip("The local player's team");
  p.param("com", &ComColor::com).tooltip("The team to colour");
  p.param("colorMy", &ComColor::colorMy).tooltip("The colour of the own team");
  p.param("colorOth", &ComColor::colorOth).tooltip("The colour of the other team");
  p.param("colorVariable", &ComColor::colorVariable).variableOnly().tooltip("Receives the colour");
}

void ComColor::onEnter() {
  // The numbers are compared as they are, so two objects without a team (0 and 0) get the own
  // colour.
  colorVariable = myCom.value() == com.value() ? colorMy.value() : colorOth.value();
  finish();
}

void ComToColor::parameters(fsm::ParamBuilder<ComToColor>& p) {
  p.param("com", &ComToColor::com).tooltip("The team number");
  p.param("colorCom1", &ComToColor::colorCom1).tooltip("Team 1's colour");
  p.param("colorCom2", &ComToColor::colorCom2).tooltip("Team 2's colour");
  p.param("colorResult", &ComToColor::colorResult).variableOnly().tooltip("Receives the team's colour");
  p.param("everyFrame", &ComToColor::everyFrame).tooltip("Compute again in every frame");
}

// A number other than 1 or 2 writes nothing: colorResult keeps the colour it had before.
void ComToColor::doWork() {
  if (com.value() == 1) colorResult = colorCom1.value();
  else if (com.value() == 2) colorResult = colorCom2.value();
}

void Cycle::parameters(fsm::ParamBuilder<Cycle>& p) {
  p.param("cycles", &Cycle::cycles).tooltip("Every how many entries the event is sent");
  p.param("equal", &Cycle::equal).tooltip("Sent on every n-th entry");
}

// With cycles at 3 the event goes out on entries 3, 6 and 9. The test is for equality after the
// increment, so a cycles value of 0 never matches a counter that starts at 0.
void Cycle::onEnter() {
  ++counter_;
  if (counter_ == cycles.value()) {
    // Cleared before the event is sent, so whatever reacts to it already sees count() at 0.
    counter_ = 0;
    fire(equal);
  }
  finish();
}

void WaitCycl::parameters(fsm::ParamBuilder<WaitCycl>& p) {
  p.param("cycles", &WaitCycl::cycles).tooltip("On every how many entries the state pauses");
  p.param("cycleEnd", &WaitCycl::cycleEnd).tooltip("The entry counter");
  p.param("finishEvent", &WaitCycl::finishEvent).tooltip("Sent when a pause ends");
  p.param("time", &WaitCycl::time).tooltip("Seconds to pause");
}

// With cycles at 3, entries 1 and 2 finish at once and entry 3 pauses; the end of the pause puts
// the counter back to 0.
void WaitCycl::onEnter() {
  // A counter already beyond the limit, for instance after cycles was lowered, starts over instead
  // of missing the equality test below.
  if (cycleEnd.value() > cycles.value()) cycleEnd = 0;
  cycleEnd = cycleEnd.value() + 1;
  if (cycleEnd.value() == cycles.value()) {
    elapsed_ = 0;
    // Returning without finish() is what keeps the state open for onUpdate to time the pause.
    return;
  }
  finish();
}

void WaitCycl::onUpdate() {
  // Entries that do not pause have already finished, so no time is added for them.
  if (cycleEnd.value() != cycles.value()) return;
  elapsed_ += world().time.deltaTime;
  if (elapsed_ >= time.value()) {
    // Besides starting the next round, this makes the guard above reject further updates, so the
    // pause ends once.
    cycleEnd = 0;
    // A pause that ends says so when the state machine asks to hear it.
    finish();
    fire(finishEvent);
  }
}

void ProcentInterval3Float::parameters(fsm::ParamBuilder<ProcentInterval3Float>& p) {
  using S = ProcentInterval3Float;
  p.param("start", &S::start).tooltip("The interval's start");
  p.param("real", &S::real).tooltip("The value");
  p.param("end", &S::end).tooltip("The interval's end");
  p.param("result", &S::result).variableOnly().tooltip("Receives the value's place in the interval (0 to 1)");
  p.param("everyFrame", &S::everyFrame).tooltip("Compute again in every frame");
  p.param("perSecond", &S::perSecond).tooltip("Multiply by the frame's duration");
}

void ProcentInterval3Float::onEnter() {
  compute();
  if (!everyFrame) finish();
}

// For start 10 and end 20, a value of 15 gives 0.5. Nothing is clamped: 25 gives 1.5 and 5 gives
// -0.5. A reversed interval works too, since both differences change sign.
void ProcentInterval3Float::compute() {
  const float span = end.value() - start.value();
  // An empty interval has no place in it: 0 rather than an infinity or NaN in the variable.
  float r = span == 0 ? 0.0f : (real.value() - start.value()) / span;
  if (perSecond) r *= world().time.deltaTime;
  result = r;
}

void registerTeamActions(fsm::Catalogue& c) {
  c.actions.add<BalansPlayers>("utilities");
  c.actions.add<comFlip>("utilities");
  c.actions.add<ComColor>("utilities");
  c.actions.add<ComToColor>("utilities");
  c.actions.add<Cycle>("utilities");
  c.actions.add<WaitCycl>("utilities");
  c.actions.add<ProcentInterval3Float>("utilities");
}

}  // namespace korvel::utilities
