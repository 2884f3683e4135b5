#pragma once
// What a VezClient holds, shared by the files that implement its operations.

#include <map>
#include <set>
#include <string>

#include "mls/cipher_suite.hpp"
#include "mls/credential.hpp"
#include "mls/storage.hpp"
#include "vez_crypto_core/client/records.hpp"
#include "vez_crypto_core/client/vez_client.hpp"

namespace vez_crypto_core::client {

struct VezClient::State {
  MemberIdentity identity;
  std::string inbox_auth;  // 64 hex digits; the secret of the identity's relay inbox
  mls::SignatureKeyPair signer;
  mls::Credential credential;  // derived from identity and signer
  std::set<std::string> groups;  // group id text as entered
  std::map<std::string, LocalGroupMeta> group_meta;  // may hold entries without a group
  mls::MemoryStorage storage;

  void rebuild_credential();
};

}  // namespace vez_crypto_core::client
