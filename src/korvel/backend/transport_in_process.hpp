#pragma once
// Straight into a Service living in the same process (the local back-end service). The
// request is handled when it is sent; its answer is handed back on a later poll, as an answer
// over the network would be, never inside the call.

#include <cstdint>

#include "korvel/backend/service.hpp"
#include "korvel/backend/transport.hpp"

namespace korvel::backend {

class InProcessTransport final : public Transport {
 public:
  // `service` must outlive the transport. `latencyPolls` is how many polls an answer waits:
  // 1 = the next poll (next frame); larger values simulate a slower link.
  explicit InProcessTransport(Service& service, std::uint32_t latencyPolls = 1);

  void send(ServiceCall call, std::string_view titleId, Completion done) override;
  void poll() override { queue_.deliver(); }

  std::size_t pending() const { return queue_.size(); }

 private:
  Service& service_;
  std::uint32_t latency_;
  DeliveryQueue queue_;
};

}  // namespace korvel::backend
