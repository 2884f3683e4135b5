#pragma once
// The secret tree of an epoch (RFC 9420 section 9): node secrets derived lazily from the
// encryption secret, and per member a handshake and an application hash ratchet that yield
// single-use keys and nonces. Consumed secrets are wiped as soon as they are used; a few keys
// of skipped generations are kept for messages that arrive out of order.

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include "mls/cipher_suite.hpp"
#include "mls/tls_codec.hpp"
#include "mls/tree_math.hpp"

namespace vez_crypto_core::mls {

// DeriveTreeSecret(Secret, Label, Generation, Length)
SecureBytes derive_tree_secret(ByteView secret, std::string_view label, std::uint32_t generation, std::size_t length);

enum class RatchetType : std::uint8_t { handshake = 0, application = 1 };

struct RatchetKey {
  std::uint32_t generation = 0;
  SecureBytes key;
  SecureBytes nonce;
};

// How far behind and ahead of a ratchet's position received generations may lie.
inline constexpr std::uint32_t kOutOfOrderTolerance = 5;
inline constexpr std::uint32_t kMaximumForwardDistance = 1000;

class SecretTree {
 public:
  SecretTree() = default;
  SecretTree(ByteView encryption_secret, LeafCount leaves);

  // The next unused key of our own ratchet; the ratchet moves past it.
  RatchetKey next_key(LeafIndex sender, RatchetType type);
  // The key of a received generation. It stays available until consume() so that a message
  // failing to decrypt does not burn it. Throws CryptoCoreError (MlsProtocol) when the
  // generation was used already, lies too far back or too far ahead.
  RatchetKey key_for(LeafIndex sender, RatchetType type, std::uint32_t generation);
  // Deletes a received generation's key after it decrypted a message.
  void consume(LeafIndex sender, RatchetType type, std::uint32_t generation);

  // A copy to work on while a message is not yet known to be valid.
  [[nodiscard]] SecretTree clone() const;

  // Stored form: every remaining node secret, ratchet position and kept key.
  void tls_write(tls::Writer& w) const;
  static SecretTree tls_read(tls::Reader& r);

 private:
  struct Ratchet {
    std::uint32_t next_generation = 0;
    SecureBytes secret;                        // ratchet secret at next_generation
    std::map<std::uint32_t, RatchetKey> kept;  // derived but not yet used keys
  };
  using RatchetId = std::pair<std::uint32_t, RatchetType>;

  Ratchet& ratchet(LeafIndex sender, RatchetType type);
  void start_ratchets(LeafIndex sender);
  RatchetKey advance(Ratchet& r);

  LeafCount leaves_;
  std::map<std::uint32_t, SecureBytes> node_secrets_;  // by node index
  std::map<RatchetId, Ratchet> ratchets_;
};

// Key and nonce protecting the SenderData of a PrivateMessage, from the first Nh bytes of its
// content ciphertext.
struct SenderDataKey {
  SecureBytes key;
  SecureBytes nonce;
};
SenderDataKey sender_data_key(ByteView sender_data_secret, ByteView ciphertext);

}  // namespace vez_crypto_core::mls
