#pragma once
// The machinery behind the model holders: small engine objects whose only content is one
// back-end record, so that records travel through object variables and arrays of them.
//
// A holder keeps a reference to the very record it was given (shared, never copied), and holders
// exist only behind std::shared_ptr: object variables share them, and an unreferenced holder is
// reclaimed with its last reference. Make one with `Holder::create(record)` or
// `makeHolder<Holder>(record)`.

#include <memory>
#include <string>
#include <string_view>

#include "korvel/engine/object.hpp"
#include "korvel/fsm/params.hpp"

namespace KorvelAssets::ClientModels {
class Region;
}

namespace korvel::models {

template <class H>
std::shared_ptr<H> makeHolder(std::shared_ptr<typename H::Record> record = {});

// Only the factories can mint a key, so no holder is ever built on the stack or by copy.
class HolderKey {
 private:
  HolderKey() = default;
  template <class H>
  friend std::shared_ptr<H> makeHolder(std::shared_ptr<typename H::Record>);
  friend class KorvelAssets::ClientModels::Region;
};

// The common base of the record holders; `Record` is the back-end type it wraps.
template <class R>
class ModelHolder : public engine::Object {
 public:
  using Record = R;
  ModelHolder(const ModelHolder&) = delete;
  ModelHolder& operator=(const ModelHolder&) = delete;

 protected:
  ModelHolder() = default;
};

template <class H>
std::shared_ptr<H> makeHolder(std::shared_ptr<typename H::Record> record) {
  auto holder = std::make_shared<H>(HolderKey{});
  holder->setRecord(std::move(record));
  return holder;
}

// Maps a record type to its holder class; specialised for every holder (client_models.hpp).
template <class R>
struct HolderFor;

template <class R>
using HolderOf = typename HolderFor<R>::type;

// The class name a parameter declares for holders of class H ("KorvelAssets.ClientModels.X").
template <class H>
std::string holderClass() {
  return std::string(H::kClassName);
}

// An object parameter that carries holders of class H: the parameter's type declares the class,
// and such a parameter takes only variables.
template <class H>
class FsmHolder : public fsm::FsmObject {
 public:
  using ParamBase = fsm::FsmObject;
  using Holder = H;
  static std::string_view holderClass() { return H::kClassName; }
  using fsm::FsmObject::FsmTyped;
  using fsm::FsmObject::operator=;
};

// An array parameter of holders of class H.
template <class H>
class FsmHolderArray : public fsm::FsmArray {
 public:
  using ParamBase = fsm::FsmArray;
  using Holder = H;
  static std::string_view holderClass() { return H::kClassName; }
  FsmHolderArray() : FsmArray(engine::VarType::Object) {}
  explicit FsmHolderArray(fsm::NoneTag n) : FsmArray(engine::VarType::Object, n) {}
  using FsmArray::operator=;
};

}  // namespace korvel::models

// Declares holder class `Name` (in the current namespace) wrapping `RecordType`, with the private
// field `_property` and the read-write property `property()` / `property(value)`. `record()` and
// `setRecord()` give the conversions one way to reach every holder's record. Its factory and
// class name are compiled once, where KORVEL_MODEL_HOLDER_DEFINE names it (client_models.cpp).
#define KORVEL_MODEL_HOLDER(Name, property, RecordType, Prefix)                                  \
  class Name final : public ::korvel::models::ModelHolder<RecordType> {                         \
   public:                                                                                       \
    static constexpr std::string_view kClassName = Prefix #Name;                                 \
    explicit Name(::korvel::models::HolderKey) {}                                                \
    static std::shared_ptr<Name> create(std::shared_ptr<Record> record = {});                   \
    std::string className() const override;                                                      \
    std::string fieldsJson() const override;                                                     \
    const std::shared_ptr<Record>& property() const { return _##property; }                      \
    void property(std::shared_ptr<Record> value) { _##property = std::move(value); }             \
    const std::shared_ptr<Record>& record() const { return _##property; }                        \
    void setRecord(std::shared_ptr<Record> value) { _##property = std::move(value); }            \
                                                                                                 \
   private:                                                                                      \
    std::shared_ptr<Record> _##property;                                                         \
  };

// The out-of-line part of holder class `Name` (in its namespace), where a
// `korvel::models::fieldsText(const Record&)` is in sight (client_models.cpp).
#define KORVEL_MODEL_HOLDER_DEFINE(Name)                                              \
  std::shared_ptr<Name> Name::create(std::shared_ptr<Record> record) {               \
    return ::korvel::models::makeHolder<Name>(std::move(record));                    \
  }                                                                                  \
  std::string Name::className() const { return std::string(kClassName); }                \
  std::string Name::fieldsJson() const { return record() ? ::korvel::models::fieldsText(*record()) : "null"; }
