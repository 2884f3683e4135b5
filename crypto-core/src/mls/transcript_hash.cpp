/*
 * Chains commits into two running hashes, each taken over a single Writer buffer, so the order of
 * the appends defines the hash input.
 */
#include "mls/transcript_hash.hpp"

#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {

Bytes confirmed_transcript_hash(ByteView interim_before, const AuthenticatedContent& commit) {
  if (commit.content.content_type() != ContentType::commit) {
    throw CryptoCoreError::mls("transcript hash over a message that is not a commit");
  }
  tls::Writer w;
  // The earlier hash goes in raw, without the length prefix that the signature gets.
  w.raw(interim_before);
  tls::write(w, commit.wire_format);
  tls::write(w, commit.content);
  w.opaque(commit.auth.signature);
  return hash(w.bytes());
}

Bytes interim_transcript_hash(ByteView confirmed, ByteView confirmation_tag) {
  tls::Writer w;
  w.raw(confirmed);
  w.opaque(confirmation_tag);
  return hash(w.bytes());
}

}  // namespace vez_crypto_core::mls
