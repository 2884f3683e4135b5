// SerializedClientState: the persisted form of a VezClient.

#include <utility>

#include "client_state.hpp"
#include "credential_identity.hpp"
#include "json_codec.hpp"
#include "vez_crypto_core/codec.hpp"
#include "vez_crypto_core/secure_bytes.hpp"

namespace vez_crypto_core::client {
namespace {

// Export writes this number and from_state_json accepts no other, so a change to the layout that
// old readers cannot handle needs a new value.
constexpr std::uint64_t kStateVersion = 1;
constexpr std::string_view kSignatureScheme = "ED25519";

// Writes each byte as a JSON number, so a 32-byte seed becomes an array of 32 numbers. The storage
// rows use base64 strings instead, which is why the two are wiped by different helpers.
json::Json byte_array(ByteView bytes) {
  json::Json array = json::Json::array();
  for (const std::uint8_t byte : bytes) array.push_back(byte);
  return array;
}

// Overwrites the numbers of a key's byte array in place once they have been read or written.
void wipe_byte_array(json::Json& array) {
  // This can run on input that failed validation, so the value may have any JSON type. Elements
  // that are not numbers are left alone.
  if (!array.is_array()) return;
  for (auto& element : array) {
    if (element.is_number()) element = 0;
  }
}

// The key bytes of `signer`; anything but 32 bytes would make every signature read past the key.
Bytes read_key_bytes(const json::Json& signer, std::string_view key) {
  auto bytes = json::from_json<Bytes>(detail::require_member(signer, key), key);
  if (bytes.size() != mls::kSignatureSeedSize) {
    // Bytes of the wrong length may still be key material, so they are cleared before the
    // exception drops them.
    wipe(bytes);
    throw FormatError("invalid length " + std::to_string(bytes.size()) + " for `" + std::string(key) +
                      "`, expected 32 bytes");
  }
  return bytes;
}

// Rebuilds the key pair from its stored halves. The expanded secret key is not part of the JSON;
// it is derived again from the seed.
mls::SignatureKeyPair read_signer(const json::Json& state) {
  const json::Json& signer = detail::require_member(state, "signer");
  if (!signer.is_object()) detail::wrong_type("signer", "an object");
  const std::string scheme =
      json::from_json<std::string>(detail::require_member(signer, "signature_scheme"), "signature_scheme");
  if (scheme != kSignatureScheme) {
    throw FormatError("unknown variant `" + scheme + "`, expected `" + std::string(kSignatureScheme) + "`");
  }
  SecureBytes seed(read_key_bytes(signer, "private"));
  // A seed of the wrong size is refused when it is first used, as before.
  SecureBytes secret_key = seed.size() == mls::kSignatureSeedSize ? mls::expand_signature_seed(seed) : SecureBytes();
  // The public key passes the same length check as the seed, which works because Ed25519 uses 32
  // bytes for both.
  return {.seed = std::move(seed), .public_key = read_key_bytes(signer, "public"), .secret_key = std::move(secret_key)};
}

// Unlike member_names, this member is required. Each group id doubles as the field name passed to
// the decoder for its entry.
std::map<std::string, LocalGroupMeta> read_group_meta(const json::Json& state) {
  const json::Json& object = detail::require_member(state, "group_meta");
  if (!object.is_object()) detail::wrong_type("group_meta", "an object");
  std::map<std::string, LocalGroupMeta> meta;
  for (const auto& [group_id, value] : object.items())
    meta[group_id] = json::from_json<LocalGroupMeta>(value, group_id);
  return meta;
}

// Names members told; a state from before names left the credentials has none.
ToldNames read_member_names(const json::Json& state) {
  ToldNames names;
  const json::Json* object = detail::find_member(state, "member_names");
  if (object == nullptr) return names;
  // Absence is accepted above, but a member that is present with another type is still an error.
  if (!object->is_object()) detail::wrong_type("member_names", "an object");
  for (const auto& [inbox_id, value] : object->items()) names[inbox_id] = json::from_json<std::string>(value, inbox_id);
  return names;
}

// Parses the rows as plain string lists, so the length of each row has to be checked here: two
// strings become a pair, one or three are refused. The strings stay base64 and are decoded later.
std::vector<std::pair<std::string, std::string>> read_storage_pairs(const json::Json& state) {
  auto rows = json::from_json<std::vector<std::vector<std::string>>>(detail::require_member(state, "mls_storage"),
                                                                     "mls_storage");
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(rows.size());
  for (auto& row : rows) {
    if (row.size() != 2) detail::wrong_type("mls_storage", "pairs of two strings");
    pairs.emplace_back(std::move(row[0]), std::move(row[1]));
  }
  return pairs;
}

// The prefix in `what` brings its own separator, so "decode key: " gives the message "decode key:
// invalid base64".
Bytes decode_storage_text(std::string_view text, std::string_view what) {
  auto bytes = base64_decode(text);
  if (!bytes) throw CryptoCoreError::vault(std::string(what) + "invalid base64");
  return std::move(*bytes);
}

}  // namespace

std::string VezClient::export_state_json() const {
  // The signer is looked up in storage by public key, and its seed is what gets exported. An
  // export therefore fails if storage does not hold the signer, even though the state has its own
  // copy.
  const auto signer = mls::load_signer(state_->storage, state_->signer.public_key);
  if (!signer) throw CryptoCoreError::mls("signer missing from storage");

  json::Json state = json::Json::object();
  state["version"] = kStateVersion;
  state["identity"] = json::to_json(state_->identity);
  state["inbox_auth"] = state_->inbox_auth;
  state["signer"] = {{"private", byte_array(signer->seed)},
                     {"public", byte_array(signer->public_key)},
                     {"signature_scheme", kSignatureScheme}};
  json::Json group_ids = json::Json::array();
  // Just the ids are listed here. The group contents travel in mls_storage, and the ids tell the
  // loader which groups to look for there.
  for (const auto& [group_id, group] : state_->groups) group_ids.push_back(group_id);
  state["group_ids"] = std::move(group_ids);
  json::Json meta = json::Json::object();
  for (const auto& [group_id, entry] : state_->group_meta) meta[group_id] = json::to_json(entry);
  state["group_meta"] = std::move(meta);
  state["member_names"] = state_->told_names;
  json::Json storage = json::Json::array();
  // Keys and values are arbitrary bytes, which JSON strings cannot carry, so both are base64
  // encoded.
  for (const auto& entry : state_->storage.entries()) {
    storage.push_back({base64_encode(entry.key), base64_encode(entry.value)});
  }
  state["mls_storage"] = std::move(storage);
  // The text has to be produced before the seed in the tree is zeroed, otherwise zeros would be
  // exported. The returned string still contains the seed.
  std::string text = detail::write_secret_json(state);
  wipe_byte_array(state["signer"]["private"]);
  return text;
}

// Extracts and type-checks the JSON members first, then checks the version, fills the storage,
// loads the groups from it and finally rebuilds the credential. The state is local until the end,
// so a failure leaves no half-built client.
VezClient VezClient::from_state_json(std::string_view state_json) {
  auto state = std::make_unique<State>();
  std::uint64_t version = 0;
  std::vector<std::string> group_ids;
  std::vector<std::pair<std::string, std::string>> storage_pairs;
  // Clears the base64 values on every way out, including exceptions from the decoding below. It
  // must be declared after storage_pairs, because locals are destroyed in reverse order and the
  // destructor still uses the vector.
  const struct WipePairs {
    std::vector<std::pair<std::string, std::string>>& pairs;
    ~WipePairs() {
      for (auto& [key, value] : pairs) wipe(value);
    }
  } wipe_pairs{storage_pairs};
  try {
    json::Json parsed = detail::parse_json_object(state_json);
    // The parsed tree holds the seed and, as base64, every stored secret.
    const struct WipeSecrets {
      json::Json& state;
      ~WipeSecrets() {
        // Uses find instead of assuming the members exist, since this also runs when the parse is
        // abandoned because one of them is absent or has the wrong type.
        if (const auto signer = state.find("signer"); signer != state.end() && signer->is_object()) {
          if (const auto seed = signer->find("private"); seed != signer->end()) wipe_byte_array(*seed);
        }
        detail::wipe_strings(state);
      }
    } wipe_secrets{parsed};
    version = json::from_json<std::uint64_t>(detail::require_member(parsed, "version"), "version");
    state->identity = json::from_json<MemberIdentity>(detail::require_member(parsed, "identity"), "identity");
    state->inbox_auth = json::from_json<std::string>(detail::require_member(parsed, "inbox_auth"), "inbox_auth");
    state->signer = read_signer(parsed);
    group_ids = json::from_json<std::vector<std::string>>(detail::require_member(parsed, "group_ids"), "group_ids");
    state->group_meta = read_group_meta(parsed);
    state->told_names = read_member_names(parsed);
    storage_pairs = read_storage_pairs(parsed);
  } catch (const FormatError& e) {
    // Problems with the shape of the JSON surface as serialization errors; other exception types
    // pass through unchanged.
    throw CryptoCoreError::serialization(e.what());
  }
  // Checked after all members are read, so a state with another version and an absent member
  // reports the serialization error, not this one.
  if (version != kStateVersion) throw CryptoCoreError::vault("unsupported client state version");

  // Storage must be complete before the next loop, because Group::load reads from it.
  for (const auto& [key, value] : storage_pairs) {
    const Bytes key_bytes = decode_storage_text(key, "decode key: ");
    const SecureBytes value_bytes(decode_storage_text(value, "decode val: "));
    state->storage.put(key_bytes, value_bytes);
  }
  for (const auto& group_id : group_ids) {
    const auto id_bytes = hex_decode(group_id);
    // An id that is not hex is skipped like a group that does not load. Export lists loaded
    // groups, so a skipped id is absent from the next export.
    if (!id_bytes) continue;
    try {
      if (auto group = mls::Group::load(state->storage, *id_bytes, member_group_options()))
        state->groups.insert_or_assign(group_id, std::move(*group));
    } catch (const std::exception&) {
      // A group that no longer loads is left out; the other groups stay reachable.
    }
  }
  // The credential is not stored in the JSON, so it is derived from the identity just read.
  state->rebuild_credential();
  return VezClient(std::move(state));
}

}  // namespace vez_crypto_core::client
