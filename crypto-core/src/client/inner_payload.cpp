/*
 * Fixes the generic JSON codec to InnerPayload, so callers can convert payloads without including
 * the codec's templates.
 */
#include "vez_crypto_core/client/inner_payload.hpp"

#include "json_codec.hpp"

namespace vez_crypto_core::client {

std::string write_inner_payload(const InnerPayload& payload) { return json::write(payload); }

InnerPayload parse_inner_payload(std::string_view text) { return json::read<InnerPayload>(text); }

}  // namespace vez_crypto_core::client
