#pragma once
// Between MemberIdentity records and the basic credentials that carry them in MLS.

#include <string>
#include <string_view>

#include "mls/credential.hpp"
#include "mls/group.hpp"
#include "vez_crypto_core/client/records.hpp"

namespace vez_crypto_core::client {

// Leading and trailing Unicode white space removed.
[[nodiscard]] std::string trim_white_space(std::string_view text);

// A basic credential whose identity is the compact JSON of the record with the inbox id alone:
// anyone may claim a key package from the relay, so name and device id stay out of it and travel
// encrypted inside the groups instead.
[[nodiscard]] mls::Credential member_credential(const MemberIdentity& identity);

inline constexpr std::string_view kUnboundMemberText = "a member's inbox id is not bound to its key";

// Group options under which every member's inbox id must be derived from the member's key.
[[nodiscard]] mls::GroupOptions member_group_options();

// The identity a credential names. Never fails: a non-basic credential reads as "unknown"
// ("Unbekannt"), identity bytes that are not a MemberIdentity as that text (lossy UTF-8) for
// both inbox id and display name. The inbox id is not checked against any key here.
[[nodiscard]] MemberIdentity parse_member_identity(const mls::Credential& credential);

}  // namespace vez_crypto_core::client
