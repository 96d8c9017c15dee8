#include "korvel/backend/transport_in_process.hpp"

#include <exception>

namespace korvel::backend {

InProcessTransport::InProcessTransport(Service& service, std::uint32_t latencyPolls)
    : service_(service), latency_(latencyPolls == 0 ? 1 : latencyPolls) {}

void InProcessTransport::send(ServiceCall call, std::string_view /*titleId*/, Completion done) {
  Reply reply;
  try {
    ServiceReply answer = service_.handle(call);
    // The same parser as for HTTP answers: the service is held to the wire envelope.
    reply = parseEnvelope(answer.httpCode, std::move(answer.body));
  } catch (const std::exception& e) {
    // A fault inside the service becomes what an HTTP server would have answered.
    reply = Reply::failure(makeError(ErrorCode::InternalServerError, e.what()), 500);
  } catch (...) {
    reply = Reply::failure(makeError(ErrorCode::InternalServerError), 500);
  }
  queue_.push(std::move(done), std::move(reply), latency_);
}

}  // namespace korvel::backend
