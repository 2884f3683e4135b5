#pragma once
// What a VezClient holds, shared by the files that implement its operations.

#include <map>
#include <string>

#include "group_view.hpp"
#include "mls/cipher_suite.hpp"
#include "mls/credential.hpp"
#include "mls/group.hpp"
#include "mls/storage.hpp"
#include "vez_crypto_core/client/records.hpp"
#include "vez_crypto_core/client/vez_client.hpp"

namespace vez_crypto_core::client {

struct VezClient::State {
  MemberIdentity identity;
  std::string inbox_auth;  // 64 hex digits; the secret of the identity's relay inbox
  mls::SignatureKeyPair signer;
  mls::Credential credential;                        // derived from identity and signer
  mls::MemoryStorage storage;                        // groups keep a pointer to it: declared first, destroyed last
  std::map<std::string, mls::Group> groups;          // loaded views over the store, by group id text
  std::map<std::string, LocalGroupMeta> group_meta;  // may hold entries without a group
  EpochViews views;                                  // read from `groups`, never saved
  std::vector<OwnDevice> own_devices;                // told by the application, never saved
  ToldNames told_names;                              // what members told of their names, by inbox id

  [[nodiscard]] const EpochView& view(std::string_view group_id, const mls::Group& group) {
    return views.of(group_id, group);
  }
  [[nodiscard]] BlindMailboxCreds mailbox(std::string_view group_id, const mls::Group& group) const {
    return views.mailbox(group_id, group);
  }
  [[nodiscard]] GroupSummary summary(std::string_view group_id, const mls::Group& group) {
    return build_group_summary(group_id, view(group_id, group), group_meta, names(), own_devices);
  }
  [[nodiscard]] MemberNames names() const { return {identity, told_names}; }

  void rebuild_credential();
  // Throws GroupNotFound with the id as given.
  [[nodiscard]] mls::Group& group(std::string_view group_id);
};

}  // namespace vez_crypto_core::client
