#pragma once
// Records that cross the boundary as JSON declare their fields once, in written order, with a
// static fields() returning a tuple of JsonField; reading and writing follow from it.
//
// A std::optional member is "or null": a missing key and null both mean absent. Any other member
// is either required or, when its key is missing, keeps the value it was initialised with.

#include <string_view>

namespace vez_crypto_core::client {

template <class Struct, class Value>
struct JsonField {
  std::string_view name;
  Value Struct::*member;
  bool required;
};

template <class Struct, class Value>
constexpr JsonField<Struct, Value> required(std::string_view name, Value Struct::*member) {
  return {name, member, true};
}
template <class Struct, class Value>
constexpr JsonField<Struct, Value> defaulted(std::string_view name, Value Struct::*member) {
  return {name, member, false};
}

}  // namespace vez_crypto_core::client
