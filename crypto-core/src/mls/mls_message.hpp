#pragma once
// The MLSMessage envelope every message travels in (RFC 9420 section 6).
//
// struct {
//     ProtocolVersion version = mls10;
//     WireFormat wire_format;
//     select (MLSMessage.wire_format) {
//         case mls_public_message:  PublicMessage public_message;
//         case mls_private_message: PrivateMessage private_message;
//         case mls_welcome:         Welcome welcome;
//         case mls_group_info:      GroupInfo group_info;
//         case mls_key_package:     KeyPackage key_package;
//     };
// } MLSMessage;

#include <variant>

#include "mls/framing.hpp"
#include "mls/key_package.hpp"
#include "mls/welcome.hpp"

namespace vez_crypto_core::mls {

struct MlsMessage {
  // In WireFormat order.
  std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo, KeyPackage> body;

  [[nodiscard]] WireFormat wire_format() const { return static_cast<WireFormat>(body.index() + 1); }
  void tls_write(tls::Writer& w) const;
  static MlsMessage tls_read(tls::Reader& r);
  bool operator==(const MlsMessage&) const = default;
};

// The wire format named in an encoded MLSMessage's header, so that a caller can refuse a message
// of the wrong kind before decoding its body. Throws tls::DecodeError for another protocol
// version or an unknown wire format.
WireFormat peek_wire_format(ByteView message);

}  // namespace vez_crypto_core::mls
