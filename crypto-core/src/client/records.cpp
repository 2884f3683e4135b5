/*
 * Supplies the metadata a group starts with and limits its disappearing-message timer to the
 * offered durations.
 */
#include "vez_crypto_core/client/records.hpp"

#include <algorithm>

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

std::uint64_t offered_disappearing_ttl(std::uint64_t secs) {
  if (secs == 0) return 0;
  // A nonzero request becomes the largest option not above it. The search starts at the second
  // entry, so a request below that entry is raised to it.
  std::uint64_t offered = kDisappearingTimerOptions[1];
  for (const std::uint64_t option : kDisappearingTimerOptions) {
    if (option <= secs) offered = std::max(offered, option);
  }
  return offered;
}

LocalGroupMeta applied_group_meta(LocalGroupMeta meta) {
  meta.disappearing_ttl_secs = offered_disappearing_ttl(meta.disappearing_ttl_secs);
  return meta;
}

}  // namespace vez_crypto_core::client
