#include "korvel/models/client_models.hpp"

#include "korvel/backend/codec.hpp"
#include "korvel/backend/records.hpp"

namespace korvel::models {
// A holder's record as the wire writes it; free JSON as itself.
template <class R>
std::string fieldsText(const R& record) {
  if constexpr (std::is_same_v<R, backend::JsonValue>) return record.dump();
  else return backend::encode(record);
}
}  // namespace korvel::models

// The holders' factories and class names, compiled once for the whole program.
namespace KorvelAssets {
namespace ClientModels {
#define KORVEL_CLIENT_MODEL_DEFINE_(Name, property) KORVEL_MODEL_HOLDER_DEFINE(Name)
KORVEL_CLIENT_MODELS(KORVEL_CLIENT_MODEL_DEFINE_)
#undef KORVEL_CLIENT_MODEL_DEFINE_
}  // namespace ClientModels

KORVEL_MODEL_HOLDER_DEFINE(JsonObject)
}  // namespace KorvelAssets

namespace korvel::models {
#define KORVEL_CLIENT_MODEL_FACTORY_(Name, property)                \
  template std::shared_ptr<KorvelAssets::ClientModels::Name>        \
  makeHolder<KorvelAssets::ClientModels::Name>(std::shared_ptr<backend::Name>);
KORVEL_CLIENT_MODELS(KORVEL_CLIENT_MODEL_FACTORY_)
#undef KORVEL_CLIENT_MODEL_FACTORY_
template std::shared_ptr<KorvelAssets::JsonObject> makeHolder<KorvelAssets::JsonObject>(
    std::shared_ptr<backend::JsonValue>);
}  // namespace korvel::models
