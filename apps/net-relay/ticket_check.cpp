// `net-relay --auth URL`: a device's session ticket is checked with the back-end service at URL
// by asking it for the ticket's own account (GetAccountInfo with the ticket, nothing else), so
// the relay learns whose session it is without the device's word for it. Over HTTP, without
// blocking: the relay polls the answers between its service rounds.

#include "ticket_check.hpp"

#include <memory>

#include "korvel/backend/codec.hpp"
#include "korvel/backend/records_account.hpp"
#include "korvel/backend/transport_http.hpp"

namespace korvel::relayapp {

namespace {

class BackendTicketCheck final : public net::TicketCheck {
 public:
  explicit BackendTicketCheck(const std::string& url) {
    backend::HttpSettings settings;
    settings.baseUrl = url;
    settings.timeout = std::chrono::milliseconds(5000);
    settings.connectTimeout = std::chrono::milliseconds(2000);
    settings.maxResponseBytes = 256 * 1024;
    http_ = std::make_unique<backend::HttpTransport>(settings);
  }

  void check(const std::string& ticket, std::function<void(Verdict)> done) override {
    backend::ServiceCall call;
    call.operation = "GetAccountInfo";
    call.body = "{}";
    call.sessionTicket = ticket;
    http_->send(std::move(call), "", [done = std::move(done)](backend::Reply reply) {
      Verdict v;
      if (!reply.ok()) {
        // The service's error name says why (an unknown or expired ticket is NotAuthenticated);
        // the ticket itself is never repeated.
        v.refusal = "the session ticket was not accepted (" + reply.error().name + ")";
      } else if (auto r = backend::decode<backend::GetAccountInfoResult>(reply.data());
                 !r.ok() || !r.value().AccountInfo || r.value().AccountInfo->BackendId.empty()) {
        v.refusal = "the back-end's answer names no account";
      } else {
        v.ok = true;
        v.userId = r.value().AccountInfo->BackendId;
      }
      done(std::move(v));
    });
  }

  void poll() override { http_->poll(); }

 private:
  std::unique_ptr<backend::HttpTransport> http_;
};

}  // namespace

std::shared_ptr<net::TicketCheck> backendTicketCheck(const std::string& url) {
  return std::make_shared<BackendTicketCheck>(url);
}

}  // namespace korvel::relayapp
