/*
 * Writes and reads the envelope around an MLS message: protocol version, wire format, then the
 * body. tls_read and peek_wire_format share read_header, so both refuse the same headers.
 */
#include "mls/mls_message.hpp"

namespace vez_crypto_core::mls {

void MlsMessage::tls_write(tls::Writer& w) const {
  w.u16(kProtocolVersion);
  tls::write(w, wire_format());
  std::visit([&w](const auto& value) { tls::write(w, value); }, body);
}

namespace {

WireFormat read_header(tls::Reader& r) {
  if (r.u16() != kProtocolVersion) throw tls::DecodeError("unsupported protocol version");
  const auto format = r.u16();
  // The range test precedes the cast and relies on the wire formats being consecutive:
  // wire_format() derives them as variant index plus one, 1 to 5.
  if (format < static_cast<std::uint16_t>(WireFormat::public_message) ||
      format > static_cast<std::uint16_t>(WireFormat::key_package)) {
    throw tls::DecodeError("unknown wire format");
  }
  return static_cast<WireFormat>(format);
}

}  // namespace

MlsMessage MlsMessage::tls_read(tls::Reader& r) {
  switch (read_header(r)) {
    case WireFormat::public_message: return {tls::read<PublicMessage>(r)};
    case WireFormat::private_message: return {tls::read<PrivateMessage>(r)};
    case WireFormat::welcome: return {tls::read<Welcome>(r)};
    case WireFormat::group_info: return {tls::read<GroupInfo>(r)};
    case WireFormat::key_package: return {tls::read<KeyPackage>(r)};
  }
  // Not reached while the cases above cover the range read_header accepts.
  throw tls::DecodeError("unknown wire format");
}

WireFormat peek_wire_format(ByteView message) {
  tls::Reader r(message);
  return read_header(r);
}

}  // namespace vez_crypto_core::mls
