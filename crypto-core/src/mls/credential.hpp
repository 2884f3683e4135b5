#pragma once
// Credentials (RFC 9420 section 5.3). We issue basic credentials; X.509 chains are parsed so
// that trees and key packages carrying them decode, but nothing validates them.
//
// struct {
//     CredentialType credential_type;
//     select (Credential.credential_type) {
//         case basic: opaque identity<V>;
//         case x509:  Certificate certificates<V>;
//     };
// } Credential;

#include <cstdint>
#include <vector>

#include "mls/tls_codec.hpp"

namespace vez_crypto_core::mls {

enum class CredentialType : std::uint16_t { basic = 1, x509 = 2 };

struct Certificate {
  tls::Bytes cert_data;
  TLS_FIELDS(cert_data)
  bool operator==(const Certificate&) const = default;
};

struct Credential {
  CredentialType credential_type = CredentialType::basic;
  tls::Bytes identity;                    // basic
  std::vector<Certificate> certificates;  // x509

  static Credential basic(tls::ByteView identity) {
    return Credential{CredentialType::basic, {identity.begin(), identity.end()}, {}};
  }

  void tls_write(tls::Writer& w) const;
  static Credential tls_read(tls::Reader& r);
  bool operator==(const Credential&) const = default;
};

}  // namespace vez_crypto_core::mls
