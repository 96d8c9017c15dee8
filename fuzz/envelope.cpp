// The wire envelope as the back-end client reads every answer: first two bytes the HTTP
// status, the rest the body. Whatever arrives, the reply is a success whose data is one JSON
// value inside the body, or an error with a name.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common.hpp"
#include "korvel/backend/envelope.hpp"

namespace {

// JSON by the grammar: numbers beyond a double are valid JSON too (the record decoder judges
// their range), where a parser that converts them stops with a range error.
struct Grammar : nlohmann::json_sax<nlohmann::json> {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    outOfRange = e.id == 406;
    return false;
  }
  bool outOfRange = false;
};

bool isJson(std::string_view text) {
  Grammar g;
  return nlohmann::json::sax_parse(text, &g) || g.outOfRange;
}

}  // namespace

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
    require(isJson(d), "the data is one JSON value");
    // A copy points into its own body.
    const auto copy = reply;
    require(copy.data() == d, "a copied reply has the same data");
  } else {
    require(!reply.error().name.empty(), "an error has a name");
  }
  return 0;
}
