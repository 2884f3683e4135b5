/*
 * Ties a member's inbox id to its signature key and turns credentials into identities and back.
 * The id is a shortened hash of the key, so a claimed id is checked by deriving it again, and
 * member_group_options hands that check to the MLS layer as a callback. Credentials are read in
 * three steps: a fast path for the usual text, the general JSON parser, and last the raw bytes
 * taken as a name. No state is kept between calls.
 */
#include "vez_crypto_core/client/identity.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "credential_identity.hpp"
#include "json_codec.hpp"
#include "vez_crypto_core/sodium_runtime.hpp"
#include "utf8_text.hpp"
#include "vez_crypto_core/codec.hpp"

namespace vez_crypto_core::client {
namespace {

// The label is hashed ahead of the key, which keeps these digests apart from other hashes of the
// same key. A change to it or to kInboxIdBytes changes every derived id, and ids already handed
// out stop matching.
constexpr std::string_view kInboxIdLabel = "vez-inbox-id-v2";
constexpr std::size_t kInboxIdBytes = 20;

// Decodes one code point at text[i] for the white-space test; ill-formed bytes read as U+FFFD,
// which is not white space, so they stop trimming.
struct CodePoint {
  char32_t value;
  std::size_t length;
};

CodePoint decode_at(std::string_view text, std::size_t i) {
  constexpr CodePoint kIllFormed{0xfffd, 1};
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
  // The caller makes sure that i is inside the text; only the bytes after the lead are checked
  // against its end.
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xc0) return kIllFormed;
  const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  if (i + length > text.size()) return kIllFormed;
  // The mask keeps the payload bits of the lead. For E3 80 80 the length is 3 and the mask 0x0f,
  // so value starts at 3, becomes 0xc0 and then 0x3000, the ideographic space.
  char32_t value = lead & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xc0) != 0x80) return kIllFormed;
    value = (value << 6) | (byte(k) & 0x3f);
  }
  return {value, length};
}

// The White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool is_continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xc0) == 0x80; }

// The text member_credential writes when no value needs an escape, read without the general
// parser, which gives the same identity for it: every leaf of a group is read this way. Anything
// else (escapes, other key orders or keys, white space) returns nullopt and takes the general way.
std::optional<MemberIdentity> read_plain_identity(std::string_view text) {
  MemberIdentity identity;
  // Each opening after the first starts with the quote that closes the value before it, so
  // matching the three in turn also fixes the key order and the lack of white space.
  const std::pair<std::string_view, std::string*> parts[] = {{R"({"inbox_id":")", &identity.inbox_id},
                                                             {R"(","display_name":")", &identity.display_name},
                                                             {R"(","device_id":")", &identity.device_id}};
  for (const auto& [opening, value] : parts) {
    if (!text.starts_with(opening)) return std::nullopt;
    text.remove_prefix(opening.size());
    const std::string_view plain = text.substr(0, text.find('"'));
    const bool escaped = std::any_of(plain.begin(), plain.end(),
                                     [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 0x20; });
    // Without a closing quote find gives npos and plain takes all that is left, which the size
    // comparison catches.
    if (plain.size() == text.size() || escaped || !detail::is_utf8(as_bytes(plain))) return std::nullopt;
    value->assign(plain);
    text.remove_prefix(plain.size());
  }
  if (text != R"("})") return std::nullopt;
  return identity;
}

}  // namespace

std::string derive_inbox_id(ByteView signature_public_key) {
  // Hashes label and key together and keeps the first 20 of the 32 digest bytes, which gives 40
  // hex characters.
  Bytes input(kInboxIdLabel.begin(), kInboxIdLabel.end());
  input.insert(input.end(), signature_public_key.begin(), signature_public_key.end());
  const auto digest = sha256(input);
  return hex_encode(ByteView(digest).first(kInboxIdBytes));
}

bool is_identity_bound(std::string_view inbox_id, ByteView signature_public_key) {
  const std::string expected = derive_inbox_id(signature_public_key);
  // The texts are compared, not the decoded bytes, so an id has to be spelled just as hex_encode
  // spells it.
  return constant_time_equal(as_bytes(inbox_id), as_bytes(expected));
}

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const CodePoint c = decode_at(text, begin);
    if (!is_white_space(c.value)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back from the last byte to the lead of its code point. For 61 C2 A0, start goes from 2
    // to 1, C2 A0 decodes to U+00A0 with length 2, and end drops to 1, which leaves "a".
    std::size_t start = end - 1;
    while (start > begin && is_continuation(text[start])) --start;
    const CodePoint c = decode_at(text, start);
    // If the decoded length does not end exactly at end, the tail is no whole code point and
    // trimming stops.
    if (start + c.length != end || !is_white_space(c.value)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

mls::Credential member_credential(const MemberIdentity& identity) {
  // Only the inbox id is filled in, so a credential shows other members neither a display name nor
  // a device id. Names travel in encrypted payloads instead.
  return mls::Credential::basic(as_bytes(json::write(MemberIdentity{.inbox_id = identity.inbox_id})));
}

mls::GroupOptions member_group_options() {
  // Refuses by throwing. A credential that is not basic parses to the inbox id "unknown", which no
  // derived id can equal, so it is refused too.
  return {.check_credential = [](const mls::Credential& credential, ByteView signature_key) {
    if (!is_identity_bound(parse_member_identity(credential).inbox_id, signature_key)) {
      throw CryptoCoreError::mls(std::string(kUnboundMemberText));
    }
  }};
}

MemberIdentity parse_member_identity(const mls::Credential& credential) {
  if (credential.credential_type != mls::CredentialType::basic) return {"unknown", "Unbekannt", "unknown"};
  const std::string_view text(reinterpret_cast<const char*>(credential.identity.data()), credential.identity.size());
  if (auto plain = read_plain_identity(text)) return std::move(*plain);
  try {
    return json::read<MemberIdentity>(text);
  } catch (const FormatError&) {
    // A credential that is not the expected JSON still yields an identity: the bytes "alice"
    // become both inbox id and display name, with the device "unknown".
    std::string name = detail::utf8_lossy_text(credential.identity);
    return {name, name, "unknown"};
  }
}

}  // namespace vez_crypto_core::client
