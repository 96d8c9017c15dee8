// The wire envelope as the back-end client reads every answer: first two bytes the HTTP
// status, the rest the body. Whatever arrives, the reply is a success whose data is one JSON
// value inside the body, or an error with a name.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common.hpp"
#include "platform/backend/envelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvel::fuzz::require;
  if (size < 2) return 0;
  const int httpCode = (data[0] | data[1] << 8) % 1000;
  std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto reply = korvel::backend::parseEnvelope(httpCode, body);
  if (reply.ok()) {
    require(reply.body() == body, "a success keeps the body as received");
    const std::string_view d = reply.data();
    require(d.data() >= reply.body().data() && d.data() + d.size() <= reply.body().data() + reply.body().size(),
            "the data lies inside the body");
    require(nlohmann::json::accept(d), "the data is one JSON value");
    // A copy points into its own body.
    const auto copy = reply;
    require(copy.data() == d, "a copied reply has the same data");
  } else {
    require(!reply.error().name.empty(), "an error has a name");
  }
  return 0;
}
