#include "mls/mls_message.hpp"

namespace vez_crypto_core::mls {

void MlsMessage::tls_write(tls::Writer& w) const {
  w.u16(kProtocolVersion);
  tls::write(w, wire_format());
  std::visit([&w](const auto& value) { tls::write(w, value); }, body);
}

MlsMessage MlsMessage::tls_read(tls::Reader& r) {
  if (r.u16() != kProtocolVersion) throw tls::DecodeError("unsupported protocol version");
  switch (static_cast<WireFormat>(r.u16())) {
    case WireFormat::public_message: return {tls::read<PublicMessage>(r)};
    case WireFormat::private_message: return {tls::read<PrivateMessage>(r)};
    case WireFormat::welcome: return {tls::read<Welcome>(r)};
    case WireFormat::group_info: return {tls::read<GroupInfo>(r)};
    case WireFormat::key_package: return {tls::read<KeyPackage>(r)};
  }
  throw tls::DecodeError("unknown wire format");
}

}  // namespace vez_crypto_core::mls
