#pragma once
// Back-end calls over HTTP: POST {base}/{family}/{operation} with a JSON body, through
// libcurl's multi interface. Nothing here blocks: send() only queues the transfer and poll()
// moves every transfer as far as it can go without waiting, then hands back the finished ones.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "korvel/backend/transport.hpp"

namespace korvel::backend {

struct HttpSettings {
  // May hold "{titleId}", replaced (percent-encoded) by the client's title identifier, e.g.
  // "http://127.0.0.1:8080" or "https://{titleId}.backend.example".
  std::string baseUrl = "http://127.0.0.1:8080";
  // Whole-call limit; 0 = none.
  std::chrono::milliseconds timeout{10000};
  // Limit for establishing the connection; 0 = libcurl's default.
  std::chrono::milliseconds connectTimeout{5000};
  // Answers larger than this end as ResponseTooLarge.
  std::size_t maxResponseBytes = 16u * 1024u * 1024u;
};

class HttpTransport final : public Transport {
 public:
  explicit HttpTransport(HttpSettings settings);
  ~HttpTransport() override;
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  void send(ServiceCall call, std::string_view titleId, Completion done) override;
  void poll() override;
  void wait(std::chrono::milliseconds max) override;

  // Transfers not yet handed back.
  std::size_t pending() const { return transfers_.size() + queue_.size(); }
  const HttpSettings& settings() const { return settings_; }

  // The full address of one call.
  static std::string urlFor(std::string_view baseUrl, std::string_view titleId,
                            std::string_view family, std::string_view operation);

 private:
  struct Transfer;

  HttpSettings settings_;
  void* multi_ = nullptr;  // CURLM*, kept out of the header
  std::map<void*, std::unique_ptr<Transfer>> transfers_;
  // Calls refused before they reach the wire; they still answer on a later poll.
  DeliveryQueue queue_;
};

}  // namespace korvel::backend
