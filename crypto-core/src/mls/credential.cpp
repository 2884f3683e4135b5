/*
 * Writes and reads a credential as its type followed by just the field that type selects; the
 * other field is not written and stays empty after reading.
 */
#include "mls/credential.hpp"

namespace vez_crypto_core::mls {

void Credential::tls_write(tls::Writer& w) const {
  tls::write(w, credential_type);
  switch (credential_type) {
    case CredentialType::basic: tls::write(w, identity); return;
    case CredentialType::x509: tls::write(w, certificates); return;
  }
  throw std::logic_error("credential of unknown type");
}

Credential Credential::tls_read(tls::Reader& r) {
  Credential c;
  c.credential_type = tls::read<CredentialType>(r);
  switch (c.credential_type) {
    case CredentialType::basic: c.identity = tls::read<tls::Bytes>(r); return c;
    case CredentialType::x509: c.certificates = tls::read<std::vector<Certificate>>(r); return c;
  }
  // The type decides the layout of what follows, so decoding cannot go on past an unknown one.
  throw tls::DecodeError("unknown credential type");
}

}  // namespace vez_crypto_core::mls
