/*
 * Turns MLS content into signed, protected wire messages and back. A sender fills an
 * AuthenticatedContent, signs it, adds the confirmation tag if it is a commit, and hands it to
 * protect_public or protect_private. A receiver reverses this with unprotect_public, or with
 * open_sender_data followed by open_private_content, and gets an AuthenticatedContent whose
 * signature it must still verify. The wire format is part of the signed bytes, so it has to be
 * chosen before signing. The caller's SecretTree is the one piece of state changed here: sending
 * advances a ratchet and a completed decryption consumes a key.
 */
#include "mls/framing.hpp"

#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

constexpr std::string_view kFramedContentLabel = "FramedContentTBS";

RatchetType ratchet_for(ContentType type) {
  // Proposals and commits draw from the same ratchet, so their generations count together, apart
  // from application data.
  return type == ContentType::application ? RatchetType::application : RatchetType::handshake;
}

ContentType read_content_type(tls::Reader& r) {
  const auto type = r.u8();
  // The range check comes before the cast because FramedContent::content_type() and read_content
  // rely on the values 1 to 3.
  if (type < 1 || type > 3) throw tls::DecodeError("invalid content type");
  return static_cast<ContentType>(type);
}

// The select on content_type shared by FramedContent and PrivateMessageContent.
void write_content(tls::Writer& w, const std::variant<Bytes, Proposal, Commit>& content) {
  // The type byte is not written here: FramedContent writes it just before the body, and a
  // PrivateMessage carries it in its clear header.
  std::visit([&w](const auto& value) { tls::write(w, value); }, content);
}

std::variant<Bytes, Proposal, Commit> read_content(tls::Reader& r, ContentType type) {
  switch (type) {
    case ContentType::application: return r.opaque();
    case ContentType::proposal: return tls::read<Proposal>(r);
    case ContentType::commit: return tls::read<Commit>(r);
  }
  // A ContentType can hold a byte outside its three names, and open_private_content passes the
  // message's own type without read_content_type, so such a value must end here.
  throw tls::DecodeError("invalid content type");
}

bool carries_group_context(SenderType type) {
  // The other two sender types, external and new_member_proposal, sign without the group context.
  return type == SenderType::member || type == SenderType::new_member_commit;
}

// struct { FramedContentTBS content_tbs; FramedContentAuthData auth; } AuthenticatedContentTBM;
Bytes membership_tag(const AuthenticatedContent& content, ByteView membership_key, const GroupContext& context) {
  tls::Writer w;
  // The tag covers the signed bytes plus the signature and confirmation tag, so it can only be
  // computed once both of those are final.
  w.raw(content.to_be_signed(&context));
  content.auth.write(w, content.content.content_type());
  return mac(membership_key, w.bytes());
}

// struct { opaque group_id<V>; uint64 epoch; ContentType content_type; opaque
//   authenticated_data<V>; } PrivateContentAAD;
Bytes content_aad(const PrivateMessage& m) {
  // Binds the clear header to the ciphertext. Both ends must build exactly these bytes in this
  // order, or opening fails.
  tls::Writer w;
  w.opaque(m.group_id);
  w.u64(m.epoch);
  tls::write(w, m.content_type);
  w.opaque(m.authenticated_data);
  return w.take();
}

// struct { opaque group_id<V>; uint64 epoch; ContentType content_type; } SenderDataAAD;
Bytes sender_data_aad(const PrivateMessage& m) {
  // Same header as content_aad but without authenticated_data, which is bound by the content
  // ciphertext instead.
  tls::Writer w;
  w.opaque(m.group_id);
  w.u64(m.epoch);
  tls::write(w, m.content_type);
  return w.take();
}

// XORs the guard into the first four nonce bytes, on a clone so that the ratchet key keeps its own
// nonce. A nonce starting 10 20 30 40 with guard 01 02 03 04 becomes 11 22 33 44. The receiver
// repeats the same XOR with the guard from the sender data. Should one generation ever be used
// twice, differing guards still give differing nonces.
SecureBytes guarded_nonce(const RatchetKey& key, const std::array<std::uint8_t, 4>& reuse_guard) {
  auto nonce = key.nonce.clone();
  for (std::size_t i = 0; i < reuse_guard.size(); ++i) nonce.data()[i] ^= reuse_guard[i];
  return nonce;
}

}  // namespace

void Sender::tls_write(tls::Writer& w) const {
  tls::write(w, sender_type);
  // For new-member senders the index is left off the wire; on reading it keeps its default of 0.
  if (sender_type == SenderType::member || sender_type == SenderType::external) w.u32(index);
}

Sender Sender::tls_read(tls::Reader& r) {
  Sender s;
  const auto type = r.u8();
  if (type < 1 || type > 4) throw tls::DecodeError("invalid sender type");
  s.sender_type = static_cast<SenderType>(type);
  if (s.sender_type == SenderType::member || s.sender_type == SenderType::external) s.index = r.u32();
  return s;
}

void FramedContent::tls_write(tls::Writer& w) const {
  w.opaque(group_id);
  w.u64(epoch);
  tls::write(w, sender);
  w.opaque(authenticated_data);
  // The type goes ahead of the body because the reader needs it to choose which alternative to
  // decode.
  tls::write(w, content_type());
  write_content(w, content);
}

FramedContent FramedContent::tls_read(tls::Reader& r) {
  FramedContent c;
  c.group_id = r.opaque();
  c.epoch = r.u64();
  c.sender = tls::read<Sender>(r);
  c.authenticated_data = r.opaque();
  // The argument is evaluated before read_content runs, so the type byte is consumed first, as the
  // wire order demands.
  c.content = read_content(r, read_content_type(r));
  return c;
}

void FramedContentAuthData::write(tls::Writer& w, ContentType type) const {
  w.opaque(signature);
  // Presence depends on the type alone: a tag set on anything but a commit is silently left out,
  // and read leaves it empty.
  if (type == ContentType::commit) w.opaque(confirmation_tag);
}

FramedContentAuthData FramedContentAuthData::read(tls::Reader& r, ContentType type) {
  FramedContentAuthData auth;
  auth.signature = r.opaque();
  if (type == ContentType::commit) auth.confirmation_tag = r.opaque();
  return auth;
}

Bytes AuthenticatedContent::to_be_signed(const GroupContext* context) const {
  // struct { ProtocolVersion version; WireFormat wire_format; FramedContent content;
  //          select (sender_type) { member, new_member_commit: GroupContext context; ... }; }
  tls::Writer w;
  w.u16(kProtocolVersion);
  // With the wire format signed, content signed as a PrivateMessage does not verify when reframed
  // as a PublicMessage.
  tls::write(w, wire_format);
  tls::write(w, content);
  // For senders outside the group the context is ignored and may be null.
  if (carries_group_context(content.sender.sender_type)) {
    if (context == nullptr) throw CryptoCoreError::mls("group context missing for a member's signature");
    tls::write(w, *context);
  }
  return w.take();
}

void AuthenticatedContent::sign(ByteView signing_key, const GroupContext* context) {
  // Changing the content afterwards invalidates the signature. The confirmation tag is outside the
  // signed bytes, which lets Group::commit sign first and derive the tag from the signed commit.
  auth.signature = sign_with_label(signing_key, kFramedContentLabel, to_be_signed(context));
}

bool AuthenticatedContent::verify(ByteView signature_public_key, const GroupContext* context) const {
  // Rebuilds the signed bytes from the current fields. A null context for a member sender throws
  // instead of returning false.
  return verify_with_label(signature_public_key, kFramedContentLabel, to_be_signed(context), auth.signature);
}

void AuthenticatedContent::tls_write(tls::Writer& w) const {
  tls::write(w, wire_format);
  tls::write(w, content);
  auth.write(w, content.content_type());
}

AuthenticatedContent AuthenticatedContent::tls_read(tls::Reader& r) {
  AuthenticatedContent a;
  const auto format = r.u16();
  if (format != static_cast<std::uint16_t>(WireFormat::public_message) &&
      format != static_cast<std::uint16_t>(WireFormat::private_message)) {
    throw tls::DecodeError("invalid wire format for framed content");
  }
  a.wire_format = static_cast<WireFormat>(format);
  a.content = tls::read<FramedContent>(r);
  // Whether a confirmation tag follows depends on the content, so the content has to be decoded
  // first.
  a.auth = FramedContentAuthData::read(r, a.content.content_type());
  return a;
}

void PublicMessage::tls_write(tls::Writer& w) const {
  tls::write(w, content);
  auth.write(w, content.content_type());
  if (content.sender.sender_type == SenderType::member) w.opaque(membership_tag);
}

PublicMessage PublicMessage::tls_read(tls::Reader& r) {
  PublicMessage m;
  m.content = tls::read<FramedContent>(r);
  m.auth = FramedContentAuthData::read(r, m.content.content_type());
  if (m.content.sender.sender_type == SenderType::member) m.membership_tag = r.opaque();
  return m;
}

PublicMessage protect_public(const AuthenticatedContent& content, ByteView membership_key,
                             const GroupContext& context) {
  if (content.wire_format != WireFormat::public_message)
    throw CryptoCoreError::mls("content not framed for a PublicMessage");
  if (content.content.content_type() == ContentType::application) {
    throw CryptoCoreError::mls("application data cannot be sent as a PublicMessage");
  }
  PublicMessage message{content.content, content.auth, {}};
  if (content.content.sender.sender_type == SenderType::member) {
    message.membership_tag = membership_tag(content, membership_key, context);
  }
  return message;
}

AuthenticatedContent unprotect_public(const PublicMessage& message, ByteView membership_key,
                                      const GroupContext& context) {
  // A PublicMessage does not store its wire format, but the tag and the signature cover it, so it
  // is restored before either is checked.
  AuthenticatedContent content{WireFormat::public_message, message.content, message.auth};
  if (message.content.content_type() == ContentType::application) {
    throw CryptoCoreError::mls("application data in a PublicMessage");
  }
  // Senders other than members carry no tag and pass without this check; Group::process_message
  // refuses them itself.
  if (message.content.sender.sender_type == SenderType::member &&
      !SecureBytes(membership_tag(content, membership_key, context)).equals(message.membership_tag)) {
    throw CryptoCoreError::mls("invalid membership tag");
  }
  return content;
}

PrivateMessage protect_private(const AuthenticatedContent& content, SecretTree& secrets, ByteView sender_data_secret,
                               std::size_t padding) {
  const auto& framed = content.content;
  if (content.wire_format != WireFormat::private_message) {
    throw CryptoCoreError::mls("content not framed for a PrivateMessage");
  }
  if (framed.sender.sender_type != SenderType::member) throw CryptoCoreError::mls("only members send PrivateMessages");

  // The header fields must be in place before sealing, since both AAD builders read them from the
  // message.
  PrivateMessage message{framed.group_id, framed.epoch, framed.content_type(), framed.authenticated_data, {}, {}};
  const LeafIndex sender(framed.sender.index);
  // This advances the caller's ratchet at once, so the generation stays used even if a later step
  // throws.
  auto key = secrets.next_key(sender, ratchet_for(message.content_type));
  SenderData sender_data{sender.value, key.generation, {}};
  auto guard = random_bytes(sender_data.reuse_guard.size());
  std::copy(guard.begin(), guard.end(), sender_data.reuse_guard.begin());

  // PrivateMessageContent: the content, its auth data, then zero padding.
  tls::Writer plaintext;
  // The sender is not part of this plaintext. It travels in the encrypted sender data, and the
  // receiver rebuilds it from there.
  write_content(plaintext, framed.content);
  content.auth.write(plaintext, message.content_type);
  plaintext.raw(Bytes(padding, 0));
  SecureBytes secret_plaintext(plaintext.take());
  message.ciphertext =
      aead_seal(key.key, guarded_nonce(key, sender_data.reuse_guard), content_aad(message), secret_plaintext);

  // The sender data key is derived from the finished ciphertext, so the content has to be sealed
  // first.
  auto sd_key = sender_data_key(sender_data_secret, message.ciphertext);
  message.encrypted_sender_data =
      aead_seal(sd_key.key, sd_key.nonce, sender_data_aad(message), tls::encode(sender_data));
  return message;
}

SenderData open_sender_data(const PrivateMessage& message, ByteView sender_data_secret) {
  auto sd_key = sender_data_key(sender_data_secret, message.ciphertext);
  auto plaintext = aead_open(sd_key.key, sd_key.nonce, sender_data_aad(message), message.encrypted_sender_data);
  return tls::decode<SenderData>(plaintext);
}

AuthenticatedContent open_private_content(const PrivateMessage& message, const SenderData& sender,
                                          SecretTree& secrets) {
  const LeafIndex leaf(sender.leaf_index);
  const auto type = ratchet_for(message.content_type);
  // The key is fetched without being consumed. A message that fails to decrypt or has bad padding
  // throws before consume, so the genuine message can still be opened.
  auto key = secrets.key_for(leaf, type, sender.generation);
  auto plaintext = aead_open(key.key, guarded_nonce(key, sender.reuse_guard), content_aad(message), message.ciphertext);

  tls::Reader r(plaintext);
  AuthenticatedContent content;
  content.wire_format = WireFormat::private_message;
  content.content = FramedContent{message.group_id, message.epoch, Sender::member(leaf), message.authenticated_data,
                                  read_content(r, message.content_type)};
  content.auth = FramedContentAuthData::read(r, message.content_type);
  // Whatever follows the auth data counts as padding; none at all is valid.
  auto padding = r.raw(r.remaining());
  if (std::any_of(padding.begin(), padding.end(), [](std::uint8_t b) { return b != 0; })) {
    throw CryptoCoreError::mls("non-zero padding in PrivateMessage");
  }
  secrets.consume(leaf, type, sender.generation);
  return content;
}

}  // namespace vez_crypto_core::mls
