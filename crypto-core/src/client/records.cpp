/*
 * Supplies the starting metadata for a group: a placeholder name, no avatar image, and a zero
 * disappearing time and update time.
 */
#include "vez_crypto_core/client/records.hpp"

namespace vez_crypto_core::client {

LocalGroupMeta default_group_meta() {
  return {.name = "Unsichtbare Gruppe",
          .description = "",
          .is_direct = false,
          .avatar_color = "#22d3ee",
          .avatar_data_url = std::nullopt,
          .is_saved_notes = false,
          .disappearing_ttl_secs = 0,
          .updated_at_ms = 0};
}

}  // namespace vez_crypto_core::client
