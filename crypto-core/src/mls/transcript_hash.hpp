#pragma once
// Transcript hashes (RFC 9420 section 8.2): the running hash over every commit of the group.
//
// struct { WireFormat wire_format; FramedContent content; opaque signature<V>; }
//     ConfirmedTranscriptHashInput;
// struct { MAC confirmation_tag; } InterimTranscriptHashInput;
//
// confirmed_[n] = Hash(interim_[n-1] || ConfirmedTranscriptHashInput_[n])
// interim_[n]   = Hash(confirmed_[n] || InterimTranscriptHashInput_[n])

#include "mls/cipher_suite.hpp"
#include "mls/framing.hpp"

namespace vez_crypto_core::mls {

Bytes confirmed_transcript_hash(ByteView interim_before, const AuthenticatedContent& commit);
Bytes interim_transcript_hash(ByteView confirmed, ByteView confirmation_tag);

}  // namespace vez_crypto_core::mls
