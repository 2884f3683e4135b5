/*
 * Signs update manifests and converts the Ed25519 seed to and from the text of a key file.
 * sign_manifest checks the fields, dumps them to one compact text, signs that text and stores it
 * beside the signature, so a verifier checks the stored bytes and need not rebuild the JSON. The
 * full key pair is derived from the seed at each use.
 */
#include "manifest_signing.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "update_manifest.hpp"

namespace kz::host {
namespace {

using Json = nlohmann::ordered_json;

// Both the list of permitted fields and their order in the signed text; reordering it changes the
// bytes that get signed.
constexpr const char* kFields[] = {"version", "version_code", "release_notes", "apk_url", "exe_url", "download_page"};
constexpr const char* kPaths[] = {"apk_url", "exe_url", "download_page"};

// sodium_init returns 1 when the library is already running, so repeated calls are fine and only a
// negative result is a failure.
void init_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium does not start");
}

struct KeyPair {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  // Runs on exceptions too, so the secret key is wiped however the scope ends.
  ~KeyPair() { sodium_memzero(secret_key.data(), secret_key.size()); }
};

void derive(const ReleaseSeed& seed, KeyPair& pair) {
  init_sodium();
  crypto_sign_seed_keypair(pair.public_key.data(), pair.secret_key.data(), seed.data());
}

template <std::size_t N>
std::string base64(const std::array<unsigned char, N>& bytes) {
  // The length includes the terminating zero: 32 bytes need 44 characters and that zero.
  std::string out(sodium_base64_ENCODED_LEN(N, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

}  // namespace

ReleaseSeed generate_release_seed() {
  init_sodium();
  ReleaseSeed seed{};
  randombytes_buf(seed.data(), seed.size());
  return seed;
}

ReleaseSeed parse_release_seed(std::string_view text) {
  init_sodium();
  const auto first = text.find_first_not_of(" \t\r\n");
  const auto last = text.find_last_not_of(" \t\r\n");
  if (first == std::string_view::npos) throw std::runtime_error("the key file is empty");
  text = text.substr(first, last - first + 1);
  ReleaseSeed seed{};
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character and still reports
  // success, hence the comparison of end. A seed that is too short also decodes, hence the check
  // of length.
  if (sodium_base642bin(seed.data(), seed.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != seed.size()) {
    throw std::runtime_error("the key file does not hold the base64 of a 32-byte seed");
  }
  return seed;
}

std::string release_key_file_text(const ReleaseSeed& seed) { return base64(seed) + "\n"; }

std::string release_public_key(const ReleaseSeed& seed) {
  KeyPair pair;
  derive(seed, pair);
  return base64(pair.public_key);
}

std::string sign_manifest(std::string_view manifest_json, const ReleaseSeed& seed) {
  // With exceptions off, broken JSON yields a discarded value, which the object check below
  // refuses as well.
  const auto input = Json::parse(manifest_json, nullptr, false);
  if (!input.is_object()) throw std::runtime_error("the manifest is not a JSON object");
  for (const auto& [key, value] : input.items()) {
    // Lets an already signed manifest be signed again; the old values are not copied, as kFields
    // does not list them.
    if (key == "signed" || key == "signature") continue;
    if (std::find(std::begin(kFields), std::end(kFields), key) == std::end(kFields)) {
      throw std::runtime_error("unknown field: " + key);
    }
    if (key != "version_code" && !value.is_string()) throw std::runtime_error(key + " is not a string");
  }
  if (!input.contains("version")) throw std::runtime_error("version is missing");
  // Refuses "14" and 14.0 alike, while 0 passes.
  if (!input.contains("version_code") || !input["version_code"].is_number_integer() ||
      input["version_code"].get<std::int64_t>() < 0) {
    throw std::runtime_error("version_code is not a whole number");
  }
  for (const char* key : kPaths) {
    // get<std::string> cannot fail here, since the loop above has made sure that these fields are
    // strings.
    if (input.contains(key) && !is_download_path(input[key].get<std::string>())) {
      throw std::runtime_error(std::string(key) + " is not a path on the relay (\"/…\")");
    }
  }

  Json fields = Json::object();
  // Walks kFields rather than the input, so the order of the input has no effect.
  for (const char* key : kFields) {
    if (input.contains(key)) fields[key] = input[key];
  }
  const std::string signed_text = fields.dump();
  KeyPair pair;
  derive(seed, pair);
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(signed_text.data()),
                       signed_text.size(), pair.secret_key.data());

  // The readable copies lie outside the signature; only the text in `signed` is covered.
  Json out = fields;
  out["signed"] = signed_text;
  out["signature"] = base64(signature);
  return out.dump(2) + "\n";
}

}  // namespace kz::host
