#pragma once
// Ciphersuite 0x0003, MLS_128_DHKEMX25519_CHACHA20POLY1305_SHA256_Ed25519, on libsodium:
// SHA-256, HMAC-SHA256/HKDF, ChaCha20-Poly1305, Ed25519, and HPKE base mode with
// DHKEM(X25519, HKDF-SHA256) (RFC 9180). Only this file's implementation includes <sodium.h>;
// everything else in the engine goes through these functions and the core's shared runtime
// (start-up and the random source).

#include <array>
#include <cstdint>
#include <string_view>

#include "mls/tls_codec.hpp"
#include "vez_crypto_core/secure_bytes.hpp"
#include "vez_crypto_core/sodium_runtime.hpp"

namespace vez_crypto_core::mls {

using vez_crypto_core::Bytes;
using vez_crypto_core::ByteView;
using vez_crypto_core::random_bytes;
using vez_crypto_core::SecureBytes;

inline constexpr std::uint16_t kCipherSuite = 0x0003;
inline constexpr std::uint16_t kProtocolVersion = 1;  // mls10

inline constexpr std::size_t kHashSize = 32;       // Nh / KDF.Nh
inline constexpr std::size_t kAeadKeySize = 32;    // AEAD.Nk
inline constexpr std::size_t kAeadNonceSize = 12;  // AEAD.Nn
inline constexpr std::size_t kAeadTagSize = 16;
inline constexpr std::size_t kHpkePublicKeySize = 32;   // Npk
inline constexpr std::size_t kHpkePrivateKeySize = 32;  // Nsk
inline constexpr std::size_t kSignaturePublicKeySize = 32;
inline constexpr std::size_t kSignatureSeedSize = 32;

// ---- hashing and key derivation ----
Bytes hash(ByteView data);
Bytes mac(ByteView key, ByteView data);
SecureBytes kdf_extract(ByteView salt, ByteView ikm);
// ExpandWithLabel(Secret, Label, Context, Length) with "MLS 1.0 " prefixed to Label.
SecureBytes expand_with_label(ByteView secret, std::string_view label, ByteView context, std::size_t length);

// HKDF-Expand of one PRK under several infos (a ratchet's key, nonce and next secret): HMAC's key
// set-up, two of the five SHA-256 blocks of a short expansion, is done once. The keyed state is
// secret and wiped with the object.
class Expander {
 public:
  explicit Expander(ByteView prk);
  ~Expander();
  Expander(const Expander&) = delete;
  Expander& operator=(const Expander&) = delete;

  [[nodiscard]] SecureBytes expand(ByteView info, std::size_t length) const;
  [[nodiscard]] SecureBytes expand_with_label(std::string_view label, ByteView context, std::size_t length) const;

 private:
  static constexpr std::size_t kStateSize = 208;             // sizeof(crypto_auth_hmacsha256_state)
  alignas(8) std::array<std::uint8_t, kStateSize> keyed_{};  // that state, keyed
};
// DeriveSecret(Secret, Label) = ExpandWithLabel(Secret, Label, "", Nh)
SecureBytes derive_secret(ByteView secret, std::string_view label);
// RefHash(label, value); label is used as given (e.g. "MLS 1.0 KeyPackage Reference").
Bytes ref_hash(std::string_view label, ByteView value);
Bytes make_key_package_ref(ByteView encoded_key_package);
Bytes make_proposal_ref(ByteView encoded_authenticated_content);

// ---- signatures (Ed25519) ----
struct SignatureKeyPair {
  SecureBytes seed;        // 32-byte private seed (the form test vectors and stored states use)
  Bytes public_key;        // 32 bytes
  SecureBytes secret_key;  // the seed expanded once (64 bytes): what signing takes
};
SignatureKeyPair generate_signature_key_pair();
SignatureKeyPair signature_key_pair_from_seed(ByteView seed);
// The 64-byte signing key of a 32-byte seed (its public key derived from it, never taken on trust).
SecureBytes expand_signature_seed(ByteView seed);
// A plain detached Ed25519 signature over `message`. `signing_key` is an expanded key, or a bare
// 32-byte seed, which is expanded for this one signature.
Bytes sign_detached(ByteView signing_key, ByteView message);
// SignWithLabel / VerifyWithLabel: "MLS 1.0 " prefixed to Label; the key as for sign_detached.
Bytes sign_with_label(ByteView signing_key, std::string_view label, ByteView content);
[[nodiscard]] bool verify_with_label(ByteView public_key, std::string_view label, ByteView content, ByteView signature);

// ---- AEAD (ChaCha20-Poly1305, IETF) ----
Bytes aead_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
// Throws CryptoCoreError (Cryptographic) when authentication fails.
SecureBytes aead_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext);

// ---- HPKE (base mode, DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20-Poly1305) ----
struct HpkeKeyPair {
  SecureBytes private_key;  // 32 bytes, SerializePrivateKey form
  Bytes public_key;         // 32 bytes
  TLS_FIELDS(private_key, public_key)
};
HpkeKeyPair derive_hpke_key_pair(ByteView ikm);  // DeriveKeyPair
HpkeKeyPair generate_hpke_key_pair();

struct HpkeCiphertext {
  Bytes kem_output;
  Bytes ciphertext;
  TLS_FIELDS(kem_output, ciphertext)
  bool operator==(const HpkeCiphertext&) const = default;
};

// Single-shot base-mode seal/open (RFC 9180 section 6.1). The recipient's public key goes into the
// KEM context; opening takes it as given rather than deriving it from the private key again (a
// key that does not match fails authentication).
HpkeCiphertext hpke_seal(ByteView public_key, ByteView info, ByteView aad, ByteView plaintext);
SecureBytes hpke_open(ByteView private_key, ByteView public_key, ByteView kem_output, ByteView info, ByteView aad,
                      ByteView ciphertext);

// Sealing under one `info` to any number of recipients: the part of the key schedule that depends
// on `info` alone is computed once.
class HpkeSealer {
 public:
  explicit HpkeSealer(ByteView info);
  [[nodiscard]] HpkeCiphertext seal(ByteView public_key, ByteView aad, ByteView plaintext) const;

 private:
  Bytes context_;  // key_schedule_context: mode, psk_id_hash, info_hash
};

// Single-shot secret export (SendExport / ReceiveExport).
struct HpkeExport {
  Bytes kem_output;
  SecureBytes exported;
};
HpkeExport hpke_send_export(ByteView public_key, ByteView info, ByteView exporter_context, std::size_t length);
SecureBytes hpke_receive_export(ByteView private_key, ByteView public_key, ByteView kem_output, ByteView info,
                                ByteView exporter_context, std::size_t length);

// EncryptWithLabel / DecryptWithLabel: "MLS 1.0 " prefixed to Label.
HpkeCiphertext encrypt_with_label(ByteView public_key, std::string_view label, ByteView context, ByteView plaintext);
SecureBytes decrypt_with_label(ByteView private_key, ByteView public_key, std::string_view label, ByteView context,
                               const HpkeCiphertext& ciphertext);

// EncryptWithLabel of one label and context to many recipients (the ciphertexts of an update path).
class LabeledSealer {
 public:
  LabeledSealer(std::string_view label, ByteView context);
  [[nodiscard]] HpkeCiphertext seal(ByteView public_key, ByteView plaintext) const;

 private:
  HpkeSealer sealer_;
};

}  // namespace vez_crypto_core::mls
