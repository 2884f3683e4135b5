#pragma once
// Extensions and the capability records that advertise them (RFC 9420 sections 7.2, 11.1, 13.4).
//
// struct { ExtensionType extension_type; opaque extension_data<V>; } Extension;
// struct { ProtocolVersion versions<V>; CipherSuite cipher_suites<V>; ExtensionType extensions<V>;
//          ProposalType proposals<V>; CredentialType credentials<V>; } Capabilities;
// struct { uint64 not_before; uint64 not_after; } Lifetime;
// struct { ExtensionType extension_types<V>; ProposalType proposal_types<V>;
//          CredentialType credential_types<V>; } RequiredCapabilities;

#include <cstdint>
#include <optional>
#include <vector>

#include "mls/tls_codec.hpp"

namespace vez_crypto_core::mls {

namespace extension_type {
inline constexpr std::uint16_t kApplicationId = 0x0001;
inline constexpr std::uint16_t kRatchetTree = 0x0002;
inline constexpr std::uint16_t kRequiredCapabilities = 0x0003;
inline constexpr std::uint16_t kExternalPub = 0x0004;
inline constexpr std::uint16_t kExternalSenders = 0x0005;
// Marks a key package that may be used for more than one join.
inline constexpr std::uint16_t kLastResort = 0x000A;
}  // namespace extension_type

// Types every client implements; they are never listed in capabilities.
bool is_default_extension(std::uint16_t type);
bool is_default_proposal(std::uint16_t type);

struct Extension {
  std::uint16_t extension_type = 0;
  tls::Bytes extension_data;
  TLS_FIELDS(extension_type, extension_data)
  bool operator==(const Extension&) const = default;
};

// Extension<V> with at most one entry per type (decoding refuses duplicates).
struct ExtensionList {
  std::vector<Extension> entries;

  [[nodiscard]] const Extension* find(std::uint16_t type) const;
  [[nodiscard]] Extension* find(std::uint16_t type);
  [[nodiscard]] bool has(std::uint16_t type) const { return find(type) != nullptr; }

  TLS_FIELDS(entries)
  void tls_check() const;
  bool operator==(const ExtensionList&) const = default;
};

struct Capabilities {
  std::vector<std::uint16_t> versions;
  std::vector<std::uint16_t> cipher_suites;
  std::vector<std::uint16_t> extensions;
  std::vector<std::uint16_t> proposals;
  std::vector<std::uint16_t> credentials;
  TLS_FIELDS(versions, cipher_suites, extensions, proposals, credentials)
  bool operator==(const Capabilities&) const = default;

  [[nodiscard]] bool supports_extension(std::uint16_t type) const;
  [[nodiscard]] bool supports_proposal(std::uint16_t type) const;
  [[nodiscard]] bool supports_credential(std::uint16_t type) const;
};

struct Lifetime {
  std::uint64_t not_before = 0;
  std::uint64_t not_after = 0;
  TLS_FIELDS(not_before, not_after)
  bool operator==(const Lifetime&) const = default;
  // not_before <= now < not_after, in seconds since the Unix epoch.
  [[nodiscard]] bool covers(std::uint64_t now) const { return not_before <= now && now < not_after; }
};

struct RequiredCapabilities {
  std::vector<std::uint16_t> extension_types;
  std::vector<std::uint16_t> proposal_types;
  std::vector<std::uint16_t> credential_types;
  TLS_FIELDS(extension_types, proposal_types, credential_types)
  bool operator==(const RequiredCapabilities&) const = default;

  // True when `caps` lists everything required here.
  [[nodiscard]] bool satisfied_by(const Capabilities& caps) const;
};

}  // namespace vez_crypto_core::mls
