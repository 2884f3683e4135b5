/*
 * Strips the kind prefix from an error's text by building a detail-free error of the same kind and
 * removing its text from the front, which stops prefixes from piling up in nested steps.
 */
#include "mls_step.hpp"

namespace vez_crypto_core::client {

std::string cause_of(const std::exception& failure) {
  std::string_view message = failure.what();
  if (const auto* error = dynamic_cast<const CryptoCoreError*>(&failure)) {
    const std::string bare_prefix = CryptoCoreError(error->kind()).what();
    if (bare_prefix.ends_with(": ") && message.starts_with(bare_prefix)) message.remove_prefix(bare_prefix.size());
  }
  return std::string(message);
}

}  // namespace vez_crypto_core::client
