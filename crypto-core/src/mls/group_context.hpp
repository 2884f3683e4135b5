#pragma once
// The GroupContext that every epoch's secrets and signatures are bound to (RFC 9420 section 8.1).
//
// struct {
//     ProtocolVersion version = mls10;
//     CipherSuite cipher_suite;
//     opaque group_id<V>;
//     uint64 epoch;
//     opaque tree_hash<V>;
//     opaque confirmed_transcript_hash<V>;
//     Extension extensions<V>;
// } GroupContext;

#include <cstdint>

#include "mls/cipher_suite.hpp"
#include "mls/extensions.hpp"
#include "mls/tls_codec.hpp"

namespace vez_crypto_core::mls {

struct GroupContext {
  std::uint16_t version = kProtocolVersion;
  std::uint16_t cipher_suite = kCipherSuite;
  Bytes group_id;
  std::uint64_t epoch = 0;
  Bytes tree_hash;
  Bytes confirmed_transcript_hash;
  ExtensionList extensions;
  TLS_FIELDS(version, cipher_suite, group_id, epoch, tree_hash, confirmed_transcript_hash, extensions)
  bool operator==(const GroupContext&) const = default;
};

}  // namespace vez_crypto_core::mls
