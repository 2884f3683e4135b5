#pragma once
// Runs one step of a client operation and reports any failure as the MLS protocol error
// "<detail prefix><cause>", the cause being the failing layer's own description.

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::client {

// The description of a failure without the kind prefix a CryptoCoreError already carries.
[[nodiscard]] std::string cause_of(const std::exception& failure);

template <class Step>
auto mls_step(std::string_view detail_prefix, Step&& step) -> decltype(step()) {
  try {
    return std::forward<Step>(step)();
  } catch (const std::exception& failure) {
    throw CryptoCoreError::mls(std::string(detail_prefix) + cause_of(failure));
  }
}

}  // namespace vez_crypto_core::client
