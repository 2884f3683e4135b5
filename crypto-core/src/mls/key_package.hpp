#pragma once
// KeyPackages (RFC 9420 section 10): building and signing our own, validating received ones,
// and the hash reference that welcomes use to address them.
//
// struct {
//     ProtocolVersion version;
//     CipherSuite cipher_suite;
//     HPKEPublicKey init_key;
//     LeafNode leaf_node;
//     Extension extensions<V>;
//     /* SignWithLabel(., "KeyPackageTBS", KeyPackageTBS) */
//     opaque signature<V>;
// } KeyPackage;

#include <cstdint>

#include "mls/cipher_suite.hpp"
#include "mls/credential.hpp"
#include "mls/extensions.hpp"
#include "mls/leaf_node.hpp"

namespace vez_crypto_core::mls {

struct KeyPackage {
  std::uint16_t version = kProtocolVersion;
  std::uint16_t cipher_suite = kCipherSuite;
  Bytes init_key;
  LeafNode leaf_node;
  ExtensionList extensions;
  Bytes signature;
  TLS_FIELDS(version, cipher_suite, init_key, leaf_node, extensions, signature)
  bool operator==(const KeyPackage&) const = default;

  // Every field but the signature (KeyPackageTBS).
  [[nodiscard]] Bytes to_be_signed() const;
  // Signs with the seed matching leaf_node.signature_key and stores the signature.
  void sign(ByteView signing_key);
  // MakeKeyPackageRef over the encoded package.
  [[nodiscard]] Bytes ref() const;
  [[nodiscard]] bool is_last_resort() const { return extensions.has(extension_type::kLastResort); }
};

// A package together with the private halves of its init key and leaf encryption key.
struct KeyPackageBundle {
  KeyPackage key_package;
  HpkeKeyPair init_key;
  HpkeKeyPair encryption_key;
};

// A key package stays valid from an hour before its creation (clock skew) for 84 days.
inline constexpr std::uint64_t kKeyPackageBackdate = 3600;
inline constexpr std::uint64_t kKeyPackageValidity = 7'257'600;

// The capabilities our leaves advertise; the last-resort extension is listed only where used.
Capabilities default_capabilities(bool last_resort);

// Builds and signs a fresh key package; `now` is in seconds since the Unix epoch. A last-resort
// package carries the last-resort extension.
KeyPackageBundle build_key_package(const SignatureKeyPair& signer, const Credential& credential, std::uint64_t now,
                                   bool last_resort);

// The checks a received key package must pass before it is used (RFC 9420 section 10.1):
// version and cipher suite, the leaf node (source, signature, lifetime at `now`, extensions
// covered by its capabilities), the package signature, and distinct init/encryption keys.
// Throws CryptoCoreError (MlsProtocol).
void validate_key_package(const KeyPackage& key_package, std::uint64_t now);

}  // namespace vez_crypto_core::mls
