/*
 * Implements hashing, key derivation, signatures, authenticated encryption and HPKE for MLS on top
 * of libsodium. HMAC-SHA256 carries the key derivation: extract is one MAC, and Expander produces
 * output blocks from a saved keyed state. HPKE combines an X25519 exchange with these derivations
 * to get either an AEAD key and nonce or an exported secret. The functions taking an MLS label
 * wrap label and content in one length-prefixed structure before signing, hashing or encrypting.
 * Both sides must supply identical labels and contexts, since these feed the derived keys and the
 * signed bytes.
 */
#include "mls/cipher_suite.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <string>

#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::mls {
namespace {

// Buffers below are sized with the project's constants while libsodium writes its own sizes. A
// mismatch would overrun a buffer, so it stops the build instead.
static_assert(crypto_hash_sha256_BYTES == kHashSize);
static_assert(crypto_auth_hmacsha256_BYTES == kHashSize);
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == kAeadKeySize);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == kAeadNonceSize);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == kAeadTagSize);
static_assert(crypto_scalarmult_curve25519_BYTES == kHpkePublicKeySize);
static_assert(crypto_scalarmult_curve25519_SCALARBYTES == kHpkePrivateKeySize);
static_assert(crypto_sign_ed25519_PUBLICKEYBYTES == kSignaturePublicKeySize);
static_assert(crypto_sign_ed25519_SEEDBYTES == kSignatureSeedSize);

// The shared start-up picks the fastest code paths for this CPU before the first primitive runs.
[[maybe_unused]] const bool kSodiumReady = (ensure_sodium(), true);

// The trailing space is part of the prefix: the label "KeyPackage" becomes "MLS 1.0 KeyPackage".
constexpr std::string_view kMlsLabelPrefix = "MLS 1.0 ";

// libsodium declares its pointer arguments non-null even where the length may be zero.
const std::uint8_t* data_of(ByteView bytes) {
  // Static storage keeps the address valid after the return. The byte is not meant to be read,
  // since the length passed along with it is zero.
  static constexpr std::uint8_t kNothing = 0;
  return bytes.empty() ? &kNothing : bytes.data();
}

std::string mls_label(std::string_view label) {
  std::string full(kMlsLabelPrefix);
  full.append(label);
  return full;
}

// struct { opaque label<V>; opaque content<V>; } — the shape of RefHashInput, SignContent and
// EncryptContext alike.
Bytes labeled_pair(std::string_view label, ByteView content) {
  // Both parts carry a length prefix, so "ab" with "c" and "a" with "bc" encode differently.
  tls::Writer w;
  w.opaque(as_bytes(label));
  w.opaque(content);
  return w.take();
}

// The libsodium calls take bare pointers and assume fixed sizes, so a shorter view has to be
// refused before its data is handed over.
void check_size(ByteView value, std::size_t expected, std::string_view what) {
  if (value.size() != expected) throw CryptoCoreError::crypto(std::string(what) + " has the wrong length");
}

// ---- HPKE (RFC 9180): DHKEM(X25519, HKDF-SHA256) = 0x0020, HKDF-SHA256 = 0x0001,
// ChaCha20Poly1305 = 0x0003 ----

constexpr std::array<std::uint8_t, 5> kKemSuiteId{'K', 'E', 'M', 0x00, 0x20};
// Four letters plus three two-byte ids make 10 bytes. Having a different suite id here than for
// the KEM keeps the derivations of the two stages apart, even where other inputs agree.
constexpr std::array<std::uint8_t, 10> kHpkeSuiteId{'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x03};
constexpr std::string_view kHpkeVersion = "HPKE-v1";
constexpr std::uint8_t kModeBase = 0x00;

// The MAC input is version, suite id, label and key material in that order. For "eae_prk" with a
// 32-byte exchange result that is 7 + 5 + 7 + 32 = 51 bytes. The buffer is a SecureBytes because
// the key material can be secret.
SecureBytes labeled_extract(ByteView suite_id, ByteView salt, std::string_view label, ByteView ikm) {
  SecureBytes labeled_ikm(kHpkeVersion.size() + suite_id.size() + label.size() + ikm.size());
  auto* out = labeled_ikm.data();
  for (ByteView part : {as_bytes(kHpkeVersion), suite_id, as_bytes(label), ikm}) {
    std::copy(part.begin(), part.end(), out);
    out += part.size();
  }
  return kdf_extract(salt, labeled_ikm);
}

SecureBytes labeled_expand(ByteView suite_id, const Expander& prk, std::string_view label, ByteView info,
                           std::size_t length) {
  Bytes labeled_info;
  labeled_info.reserve(2 + kHpkeVersion.size() + suite_id.size() + label.size() + info.size());
  // The output length goes first, high byte first, so 32 is written as 00 20. Because it is part
  // of the input, a shorter request does not yield a prefix of a longer one.
  labeled_info.push_back(static_cast<std::uint8_t>(length >> 8));
  labeled_info.push_back(static_cast<std::uint8_t>(length));
  for (ByteView part : {as_bytes(kHpkeVersion), suite_id, as_bytes(label), info}) {
    labeled_info.insert(labeled_info.end(), part.begin(), part.end());
  }
  return prk.expand(labeled_info, length);
}

// For a single derivation from a secret; with several from the same one, the overload above avoids
// keying HMAC again each time.
SecureBytes labeled_expand(ByteView suite_id, ByteView prk, std::string_view label, ByteView info, std::size_t length) {
  return labeled_expand(suite_id, Expander(prk), label, info, length);
}

SecureBytes x25519(ByteView private_key, ByteView public_key) {
  check_size(private_key, kHpkePrivateKeySize, "HPKE private key");
  check_size(public_key, kHpkePublicKeySize, "HPKE public key");
  SecureBytes shared(crypto_scalarmult_curve25519_BYTES);
  // libsodium refuses an all-zero result (a low-order public key), as RFC 9180 section 7.1.4 asks.
  if (crypto_scalarmult_curve25519(shared.data(), private_key.data(), public_key.data()) != 0) {
    throw CryptoCoreError::crypto("invalid HPKE public key");
  }
  return shared;
}

// The length of the private key is not checked here, so callers must pass kHpkePrivateKeySize
// bytes, as both key pair functions below do.
Bytes x25519_public(ByteView private_key) {
  Bytes public_key(kHpkePublicKeySize);
  if (crypto_scalarmult_curve25519_base(public_key.data(), private_key.data()) != 0) {
    throw CryptoCoreError::crypto("invalid HPKE private key");
  }
  return public_key;
}

// ExtractAndExpand(dh, enc || pkR)
SecureBytes kem_shared_secret(ByteView dh, ByteView enc, ByteView recipient_public_key) {
  // The context is the encapsulated key followed by the recipient's public key, 32 + 32 = 64
  // bytes. Sender and recipient must join them in this order, or they arrive at different secrets.
  Bytes kem_context(enc.begin(), enc.end());
  kem_context.insert(kem_context.end(), recipient_public_key.begin(), recipient_public_key.end());
  auto eae_prk = labeled_extract(kKemSuiteId, {}, "eae_prk", dh);
  return labeled_expand(kKemSuiteId, eae_prk, "shared_secret", kem_context, kHashSize);
}

struct Encapsulation {
  SecureBytes shared_secret;
  Bytes enc;
};

// Uses a new ephemeral key pair on each call, so sealing twice to one recipient gives unrelated
// secrets. The ephemeral private key is dropped on return.
Encapsulation encap(ByteView recipient_public_key) {
  auto ephemeral = generate_hpke_key_pair();
  auto dh = x25519(ephemeral.private_key, recipient_public_key);
  // Braced initializers are evaluated left to right, so the public key is read for the shared
  // secret before it is moved out.
  return {kem_shared_secret(dh, ephemeral.public_key, recipient_public_key), std::move(ephemeral.public_key)};
}

// The public key must belong to the private key. It serves as context alone, so a wrong one raises
// no error here but yields another secret, and opening then fails authentication.
SecureBytes decap(ByteView enc, ByteView private_key, ByteView public_key) {
  check_size(enc, kHpkePublicKeySize, "HPKE encapsulated key");
  auto dh = x25519(private_key, enc);
  return kem_shared_secret(dh, enc, public_key);
}

// KeySchedule for mode_base (no PSK): the key_schedule_context depends on `info` alone.
Bytes key_schedule_context(ByteView info) {
  // Its inputs are constant, so the hash is computed once, on the first call, and kept. C++ makes
  // this initialization thread-safe.
  static const SecureBytes psk_id_hash = labeled_extract(kHpkeSuiteId, {}, "psk_id_hash", {});
  const auto info_hash = labeled_extract(kHpkeSuiteId, {}, "info_hash", info);
  // Braces create one byte holding the mode; parentheses would treat the value as a size. With the
  // two hashes the context is 1 + 32 + 32 = 65 bytes.
  Bytes context{kModeBase};
  context.insert(context.end(), psk_id_hash.view().begin(), psk_id_hash.view().end());
  context.insert(context.end(), info_hash.view().begin(), info_hash.view().end());
  return context;
}

// The shared secret takes the salt position and the key material is empty, because base mode has
// no PSK. Swapping the two would break agreement with other HPKE implementations.
SecureBytes schedule_secret(ByteView shared_secret) {
  return labeled_extract(kHpkeSuiteId, shared_secret, "secret", {});
}

struct AeadKeys {
  SecureBytes key;
  SecureBytes base_nonce;
};

// Key and nonce come from the same secret and context and differ by label and length. One Expander
// serves both, so HMAC is keyed once.
AeadKeys aead_keys(ByteView secret, ByteView context) {
  const Expander prk(secret);
  return {labeled_expand(kHpkeSuiteId, prk, "key", context, kAeadKeySize),
          labeled_expand(kHpkeSuiteId, prk, "base_nonce", context, kAeadNonceSize)};
}

// Exporting takes two steps: the key schedule context yields an exporter secret, and the caller's
// exporter context then yields the output. Different exporter contexts thus give independent
// values from one exchange.
SecureBytes hpke_export(ByteView secret, ByteView context, ByteView exporter_context, std::size_t length) {
  const auto exporter_secret = labeled_expand(kHpkeSuiteId, secret, "exp", context, kHashSize);
  return labeled_expand(kHpkeSuiteId, exporter_secret, "sec", exporter_context, length);
}

}  // namespace

// ---- hashing and key derivation ----

Bytes hash(ByteView data) {
  Bytes out(kHashSize);
  crypto_hash_sha256(out.data(), data_of(data), data.size());
  return out;
}

// The incremental API is used because it accepts keys of any length, while libsodium's one-shot
// call expects exactly 32 bytes. The state is cleared afterwards since it depends on the key.
Bytes mac(ByteView key, ByteView data) {
  crypto_auth_hmacsha256_state state;
  Bytes out(kHashSize);
  crypto_auth_hmacsha256_init(&state, data_of(key), key.size());
  crypto_auth_hmacsha256_update(&state, data_of(data), data.size());
  crypto_auth_hmacsha256_final(&state, out.data());
  sodium_memzero(&state, sizeof state);
  return out;
}

SecureBytes kdf_extract(ByteView salt, ByteView ikm) {
  // An absent salt is Nh zero bytes (RFC 5869); HMAC pads short keys with zeros, so the empty key
  // gives the same result.
  return SecureBytes(mac(salt, ikm));
}

// Saves the HMAC state right after keying, so that each output block can start from a copy without
// processing the key again. The assertion ties the raw byte buffer to the size of libsodium's
// state, which the copy in both directions relies on.
Expander::Expander(ByteView prk) {
  static_assert(sizeof(crypto_auth_hmacsha256_state) == kStateSize);
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, data_of(prk), prk.size());
  std::memcpy(keyed_.data(), &state, sizeof state);
  sodium_memzero(&state, sizeof state);
}

Expander::~Expander() { sodium_memzero(keyed_.data(), keyed_.size()); }

SecureBytes Expander::expand(ByteView info, std::size_t length) const {
  // The block counter is one byte and starts at 1, so 255 blocks of 32 bytes, 8160 in total, is
  // the limit. At exactly that length the counter wraps after the last block, but the loop has
  // already ended.
  if (length > 255 * kHashSize) throw CryptoCoreError::crypto("HKDF output too long");
  SecureBytes out(length);
  std::array<std::uint8_t, kHashSize> block{};
  std::size_t produced = 0;
  for (std::uint8_t counter = 1; produced < length; ++counter) {
    crypto_auth_hmacsha256_state state;
    std::memcpy(&state, keyed_.data(), sizeof state);
    // Each block covers the previous block, the info and the counter; the first has no
    // predecessor. A 44-byte request runs twice, taking 32 bytes and then 12.
    if (counter > 1) crypto_auth_hmacsha256_update(&state, block.data(), block.size());
    crypto_auth_hmacsha256_update(&state, data_of(info), info.size());
    crypto_auth_hmacsha256_update(&state, &counter, 1);
    crypto_auth_hmacsha256_final(&state, block.data());
    sodium_memzero(&state, sizeof state);
    const std::size_t take = std::min(block.size(), length - produced);
    std::copy_n(block.begin(), take, out.data() + produced);
    produced += take;
  }
  // The last block can hold output bytes beyond those the caller asked for, so it is cleared as
  // well.
  sodium_memzero(block.data(), block.size());
  return out;
}

SecureBytes Expander::expand_with_label(std::string_view label, ByteView context, std::size_t length) const {
  // struct { uint16 length; opaque label<V>; opaque context<V>; } KDFLabel;
  tls::Writer w;
  // The length is encoded in the label structure too, so the same label and context with another
  // length give unrelated output.
  w.u16(static_cast<std::uint16_t>(length));
  w.opaque(as_bytes(mls_label(label)));
  w.opaque(context);
  return expand(w.bytes(), length);
}

SecureBytes expand_with_label(ByteView secret, std::string_view label, ByteView context, std::size_t length) {
  return Expander(secret).expand_with_label(label, context, length);
}

// Derives a secret of hash size, 32 bytes, under an empty context.
SecureBytes derive_secret(ByteView secret, std::string_view label) {
  return expand_with_label(secret, label, {}, kHashSize);
}

// The label is used as given, without the prefix mls_label adds, so callers pass the full text
// including "MLS 1.0 ".
Bytes ref_hash(std::string_view label, ByteView value) { return hash(labeled_pair(label, value)); }

Bytes make_key_package_ref(ByteView encoded_key_package) {
  return ref_hash("MLS 1.0 KeyPackage Reference", encoded_key_package);
}

Bytes make_proposal_ref(ByteView encoded_authenticated_content) {
  return ref_hash("MLS 1.0 Proposal Reference", encoded_authenticated_content);
}

// ---- signatures ----

SignatureKeyPair generate_signature_key_pair() {
  SecureBytes seed(kSignatureSeedSize);
  random_fill(seed.span());
  return signature_key_pair_from_seed(seed);
}

SecureBytes expand_signature_seed(ByteView seed) {
  check_size(seed, kSignatureSeedSize, "signature seed");
  SecureBytes expanded(crypto_sign_ed25519_SECRETKEYBYTES);
  // libsodium always writes the public key as well; this copy is dropped because the expanded key
  // already ends with it.
  Bytes public_key(kSignaturePublicKeySize);
  crypto_sign_ed25519_seed_keypair(public_key.data(), expanded.data(), seed.data());
  return expanded;
}

SignatureKeyPair signature_key_pair_from_seed(ByteView seed) {
  auto expanded = expand_signature_seed(seed);
  // libsodium's secret key is the seed followed by the public key.
  const auto public_key = expanded.view().subspan(kSignatureSeedSize);
  // public_key is a view into expanded, so its bytes must be copied before expanded is moved. The
  // left-to-right order of the braces ensures that.
  return {SecureBytes(seed), Bytes(public_key.begin(), public_key.end()), std::move(expanded)};
}

Bytes sign_detached(ByteView signing_key, ByteView message) {
  // Accepts the 64-byte expanded key or a 32-byte seed. Anything not 64 bytes long goes through
  // the expansion, which throws unless it is a seed, so the recursion is at most one level deep.
  // Passing the expanded key saves deriving it for every signature.
  if (signing_key.size() != crypto_sign_ed25519_SECRETKEYBYTES) {
    return sign_detached(expand_signature_seed(signing_key), message);
  }
  Bytes signature(crypto_sign_ed25519_BYTES);
  crypto_sign_ed25519_detached(signature.data(), nullptr, data_of(message), message.size(), signing_key.data());
  return signature;
}

Bytes sign_with_label(ByteView seed, std::string_view label, ByteView content) {
  return sign_detached(seed, labeled_pair(mls_label(label), content));
}

bool verify_with_label(ByteView public_key, std::string_view label, ByteView content, ByteView signature) {
  // Wrong sizes count as a failed verification and do not throw, so callers have one result to
  // test for malformed and forged signatures alike.
  if (public_key.size() != kSignaturePublicKeySize || signature.size() != crypto_sign_ed25519_BYTES) return false;
  auto message = labeled_pair(mls_label(label), content);
  return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

// ---- AEAD ----

Bytes aead_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  check_size(key, kAeadKeySize, "AEAD key");
  check_size(nonce, kAeadNonceSize, "AEAD nonce");
  // The tag follows the ciphertext in the same buffer: 100 bytes of plaintext give 116. A nonce
  // must not be used twice with one key.
  Bytes out(plaintext.size() + kAeadTagSize);
  unsigned long long written = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, data_of(plaintext), plaintext.size(), data_of(aad),
                                            aad.size(), nullptr, nonce.data(), key.data());
  out.resize(static_cast<std::size_t>(written));
  return out;
}

SecureBytes aead_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext) {
  check_size(key, kAeadKeySize, "AEAD key");
  check_size(nonce, kAeadNonceSize, "AEAD nonce");
  // Without this check the subtraction below would wrap around for inputs under 16 bytes. An input
  // of exactly 16 bytes is valid and opens to an empty plaintext.
  if (ciphertext.size() < kAeadTagSize) throw CryptoCoreError::crypto("ciphertext too short");
  SecureBytes out(ciphertext.size() - kAeadTagSize);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, ciphertext.data(), ciphertext.size(),
                                                data_of(aad), aad.size(), nonce.data(), key.data()) != 0) {
    throw CryptoCoreError::crypto("message authentication failed");
  }
  return out;
}

// ---- HPKE ----

HpkeKeyPair derive_hpke_key_pair(ByteView ikm) {
  // The same input always gives the same key pair, so the input must be as secret as the private
  // key. X25519 accepts any 32 bytes as a private key, so no retry loop is needed.
  auto dkp_prk = labeled_extract(kKemSuiteId, {}, "dkp_prk", ikm);
  auto private_key = labeled_expand(kKemSuiteId, dkp_prk, "sk", {}, kHpkePrivateKeySize);
  auto public_key = x25519_public(private_key);
  return {std::move(private_key), std::move(public_key)};
}

HpkeKeyPair generate_hpke_key_pair() {
  SecureBytes private_key(kHpkePrivateKeySize);
  random_fill(private_key.span());
  auto public_key = x25519_public(private_key);
  return {std::move(private_key), std::move(public_key)};
}

// The context depends on info alone, so it is computed once here and reused for every recipient
// this sealer serves.
HpkeSealer::HpkeSealer(ByteView info) : context_(key_schedule_context(info)) {}

// The base nonce is used directly, which is sound because each call encapsulates anew and so gets
// its own key for a single message.
HpkeCiphertext HpkeSealer::seal(ByteView public_key, ByteView aad, ByteView plaintext) const {
  auto encapsulation = encap(public_key);
  const auto keys = aead_keys(schedule_secret(encapsulation.shared_secret), context_);
  return {std::move(encapsulation.enc), aead_seal(keys.key, keys.base_nonce, aad, plaintext)};
}

HpkeCiphertext hpke_seal(ByteView public_key, ByteView info, ByteView aad, ByteView plaintext) {
  return HpkeSealer(info).seal(public_key, aad, plaintext);
}

SecureBytes hpke_open(ByteView private_key, ByteView public_key, ByteView kem_output, ByteView info, ByteView aad,
                      ByteView ciphertext) {
  // Mirrors seal: the decapsulated secret and the same info lead to the same key and nonce. A
  // different info is not detected as such; it shows up as failed authentication in aead_open.
  const auto keys = aead_keys(schedule_secret(decap(kem_output, private_key, public_key)), key_schedule_context(info));
  return aead_open(keys.key, keys.base_nonce, aad, ciphertext);
}

// Agrees on a secret without sending a ciphertext. The recipient passes the returned encapsulated
// key to hpke_receive_export, and gets the same bytes if info, exporter context and length match.
HpkeExport hpke_send_export(ByteView public_key, ByteView info, ByteView exporter_context, std::size_t length) {
  auto encapsulation = encap(public_key);
  auto exported =
      hpke_export(schedule_secret(encapsulation.shared_secret), key_schedule_context(info), exporter_context, length);
  return {std::move(encapsulation.enc), std::move(exported)};
}

SecureBytes hpke_receive_export(ByteView private_key, ByteView public_key, ByteView kem_output, ByteView info,
                                ByteView exporter_context, std::size_t length) {
  return hpke_export(schedule_secret(decap(kem_output, private_key, public_key)), key_schedule_context(info),
                     exporter_context, length);
}

// Label and context travel in the HPKE info, which is why seal passes empty additional data.
LabeledSealer::LabeledSealer(std::string_view label, ByteView context)
    : sealer_(labeled_pair(mls_label(label), context)) {}

HpkeCiphertext LabeledSealer::seal(ByteView public_key, ByteView plaintext) const {
  return sealer_.seal(public_key, {}, plaintext);
}

// For a single recipient; to seal under one label and context for several, keep a LabeledSealer
// and reuse its context.
HpkeCiphertext encrypt_with_label(ByteView public_key, std::string_view label, ByteView context, ByteView plaintext) {
  return LabeledSealer(label, context).seal(public_key, plaintext);
}

// Label and context must equal those used for sealing, because they are rebuilt into the info that
// determines the key.
SecureBytes decrypt_with_label(ByteView private_key, ByteView public_key, std::string_view label, ByteView context,
                               const HpkeCiphertext& ciphertext) {
  return hpke_open(private_key, public_key, ciphertext.kem_output, labeled_pair(mls_label(label), context), {},
                   ciphertext.ciphertext);
}

}  // namespace vez_crypto_core::mls
