#include "korvel/backend/transport.hpp"

#include <vector>

namespace korvel::backend {

void DeliveryQueue::push(Completion done, Reply reply, std::uint32_t afterPolls) {
  entries_.push_back({tick_ + (afterPolls == 0 ? 1 : afterPolls), std::move(done), std::move(reply)});
}

void DeliveryQueue::deliver() {
  ++tick_;
  // Take the due entries out first: a completion may push (send again) or even destroy the
  // transport that owns this queue, so nothing of `this` is touched while they run.
  std::vector<Entry> due;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->dueAt <= tick_) {
      due.push_back(std::move(*it));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  for (Entry& e : due)
    if (e.done) e.done(std::move(e.reply));
}

}  // namespace korvel::backend
