// Wire structures against the interop vectors: every struct decodes and re-encodes to the same
// bytes, and variable-length headers decode to the stated lengths.

#include <gtest/gtest.h>

#include <functional>

#include "mls/commit.hpp"
#include "mls/framing.hpp"
#include "mls/key_package.hpp"
#include "mls/proposals.hpp"
#include "mls/ratchet_tree.hpp"
#include "mls/welcome.hpp"
#include "vectors.hpp"

namespace vez_crypto_core::mls {
namespace {

using testing::from_hex;
using testing::to_hex;

// Decodes to T and encodes again; the caller compares the bytes, so a field that is dropped or
// written differently shows up. Decode errors pass through to the caller.
template <class T>
Bytes round_trip(ByteView bytes) {
  return tls::encode(tls::decode<T>(bytes));
}

// MLSMessage: uint16 version, uint16 wire_format, then the body the wire format selects.
template <class T>
Bytes round_trip_mls_message(ByteView bytes, WireFormat expected) {
  tls::Reader r(bytes);
  const auto version = r.u16();
  const auto wire_format = static_cast<WireFormat>(r.u16());
  // Checked before the body is read, because T is fixed by the caller and another wire format
  // would be parsed as the wrong structure.
  if (version != kProtocolVersion || wire_format != expected) throw tls::DecodeError("unexpected MLSMessage header");
  const T body = tls::read<T>(r);
  // Bytes left over after the body are an error, not ignored.
  r.expect_end();
  tls::Writer w;
  w.u16(version);
  w.u16(static_cast<std::uint16_t>(wire_format));
  tls::write(w, body);
  return w.take();
}

TEST(MessagesVectors, EveryStructReencodesIdentically) {
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "messages.json");
  using Codec = std::function<Bytes(ByteView)>;
  // The names are keys in the vector file. The first seven fields carry an MLSMessage header, so
  // their codecs also check the wire format; the others are bare structures.
  const std::vector<std::pair<const char*, Codec>> fields{
      {"mls_welcome", [](ByteView b) { return round_trip_mls_message<Welcome>(b, WireFormat::welcome); }},
      {"mls_group_info", [](ByteView b) { return round_trip_mls_message<GroupInfo>(b, WireFormat::group_info); }},
      {"mls_key_package", [](ByteView b) { return round_trip_mls_message<KeyPackage>(b, WireFormat::key_package); }},
      {"public_message_application",
       [](ByteView b) { return round_trip_mls_message<PublicMessage>(b, WireFormat::public_message); }},
      {"public_message_proposal",
       [](ByteView b) { return round_trip_mls_message<PublicMessage>(b, WireFormat::public_message); }},
      {"public_message_commit",
       [](ByteView b) { return round_trip_mls_message<PublicMessage>(b, WireFormat::public_message); }},
      {"private_message",
       [](ByteView b) { return round_trip_mls_message<PrivateMessage>(b, WireFormat::private_message); }},
      {"ratchet_tree", round_trip<RatchetTree>},
      {"group_secrets", round_trip<GroupSecrets>},
      {"add_proposal", round_trip<Add>},
      {"update_proposal", round_trip<Update>},
      {"remove_proposal", round_trip<Remove>},
      {"pre_shared_key_proposal", round_trip<PreSharedKey>},
      {"re_init_proposal", round_trip<ReInit>},
      {"external_init_proposal", round_trip<ExternalInit>},
      {"group_context_extensions_proposal", round_trip<GroupContextExtensions>},
      {"commit", round_trip<Commit>},
  };
  int entry = 0;
  for (const auto& v : vectors) {
    for (const auto& [name, codec] : fields) {
      const auto bytes = from_hex(v[name]);
      // Caught per field, so that one failing decode is reported with its name and entry while the
      // other fields still run.
      try {
        EXPECT_EQ(to_hex(codec(bytes)), to_hex(bytes)) << name << " in entry " << entry;
      } catch (const std::exception& e) {
        ADD_FAILURE() << name << " in entry " << entry << ": " << e.what();
      }
    }
    ++entry;
  }
  // Guards against a shortened file passing with fewer entries.
  EXPECT_EQ(entry, 300);
}

TEST(MessagesVectors, VariableLengthHeaders) {
  KZ_LOAD_VECTORS_OR_SKIP(vectors, "deserialization.json");
  for (const auto& v : vectors) {
    const auto header = from_hex(v["vlbytes_header"]);
    tls::Reader r(header);
    EXPECT_EQ(r.varint(), v["length"].get<std::uint64_t>()) << v["vlbytes_header"];
    // The vector holds the length prefix alone, with no content after it, so reading the number
    // must use up all of the input.
    EXPECT_TRUE(r.empty());
  }
}

// Selects refuse type codes they do not know; lists of extensions refuse duplicates.
TEST(WireStructures, RejectUnknownSelectorsAndDuplicates) {
  struct Case {
    const char* name;
    // Returns nothing, so decoders of different types fit in one table; only the exception
    // matters.
    std::function<void()> decode;
  };
  // Proposal and credential types take two bytes; the other selectors take one. In the leaf node
  // case, 0000 is two empty keys, 000100 a basic credential with an empty identity, and the five
  // zero bytes are empty capability lists, so the reader gets as far as the source byte 04. In the
  // duplicate case, 06 is the length in bytes, followed by type 000a with empty data twice.
  const std::vector<Case> cases{
      {"proposal type 0", [] { (void)tls::decode<Proposal>(from_hex("0000")); }},
      {"proposal type 8", [] { (void)tls::decode<Proposal>(from_hex("000800")); }},
      {"proposal-or-ref type 3", [] { (void)tls::decode<ProposalOrRef>(from_hex("0300")); }},
      {"credential type 3", [] { (void)tls::decode<Credential>(from_hex("000300")); }},
      {"psk type 3", [] { (void)tls::decode<PreSharedKeyID>(from_hex("030000")); }},
      {"leaf node source 4",
       [] {
         (void)tls::decode<LeafNode>(
             from_hex("0000"
                      "000100"
                      "0000000000"
                      "04"
                      "00"
                      "00"));
       }},
      {"duplicate extension",
       [] {
         (void)tls::decode<ExtensionList>(
             from_hex("06"
                      "000a00"
                      "000a00"));
       }},
  };
  for (const auto& c : cases) EXPECT_THROW(c.decode(), tls::DecodeError) << c.name;

  // The same list without the duplicate decodes.
  EXPECT_EQ(tls::decode<ExtensionList>(from_hex("06"
                                                "000a00"
                                                "000200"))
                .entries.size(),
            2u);
}

}  // namespace
}  // namespace vez_crypto_core::mls
