/*
 * Hides the exact plaintext length in a padded bucket, then encrypts with an authentication tag;
 * opening reverses both steps in a single buffer.
 */
#include "padded_aead.hpp"

#include <sodium.h>

#include "vez_crypto_core/padding.hpp"

namespace vez_crypto_core::detail {

std::optional<Bytes> seal_padded(AeadKey key, AeadNonce nonce, ByteView plaintext) {
  const std::size_t bucket = padding::bucket_size(plaintext.size());
  // The padded bucket fills the front and the cipher writes its tag behind it: a 256-byte bucket
  // gives 272 bytes.
  Bytes sealed(bucket + kAeadTagBytes);
  padding::pad_into(plaintext, std::span(sealed).first(bucket));
  unsigned long long sealed_len = 0;
  // In place: libsodium allows the ciphertext to overwrite the message.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealed_len, sealed.data(), bucket, nullptr, 0, nullptr,
                                                 nonce.data(), key.data()) != 0) {
    return std::nullopt;
  }
  return sealed;
}

std::optional<Bytes> open_padded(AeadKey key, AeadNonce nonce, Bytes ciphertext) {
  // Input shorter than a tag cannot be a sealed message.
  if (ciphertext.size() < kAeadTagBytes) return std::nullopt;
  unsigned long long opened_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(ciphertext.data(), &opened_len, nullptr, ciphertext.data(),
                                                 ciphertext.size(), nullptr, 0, nonce.data(), key.data()) != 0) {
    return std::nullopt;
  }
  // Padding is read only after the tag has verified. opened_len leaves out the tag, which would
  // otherwise be scanned as padding.
  ciphertext.resize(padding::unpadded_length(ByteView(ciphertext).first(opened_len)));
  return ciphertext;
}

}  // namespace vez_crypto_core::detail
