// The session's vault key: derived once, kept in the wasm heap, wiped by free(). A call on a
// freed handle fails with a message saying so.

#include <memory>
#include <stdexcept>

#include <emscripten/bind.h>

#include "../src/utf8_text.hpp"
#include "js_boundary.hpp"
#include "vez_crypto_core/secure_bytes.hpp"
#include "vez_crypto_core/vault_key.hpp"

namespace vez_crypto_core::wasm {
namespace {

using vault::VaultKey;

// A password or vault text as UTF-8, overwritten when the call ends.
struct SecretArg {
  SecretArg(const val& value, const char* name) : text(text_arg(value, name)) {}
  SecretArg(const SecretArg&) = delete;
  SecretArg& operator=(const SecretArg&) = delete;
  ~SecretArg() { wipe(text); }
  std::string text;
};

class VaultKeyHandle {
 public:
  static VaultKeyHandle derive(val password) {
    return VaultKeyHandle(guarded([&] {
      const SecretArg secret(password, "password");
      return std::make_unique<VaultKey>(VaultKey::derive(as_bytes(secret.text)));
    }));
  }

  static VaultKeyHandle for_record(val password, val envelope_json) {
    return VaultKeyHandle(guarded([&] {
      const SecretArg secret(password, "password");
      const auto envelope = vault::parse_encrypted_vault(text_arg(envelope_json, "envelope"));
      return std::make_unique<VaultKey>(VaultKey::for_record(as_bytes(secret.text), envelope));
    }));
  }

  std::string seal_json(val plaintext) {
    return guarded([&] {
      const SecretArg text(plaintext, "plaintext");
      return vault::to_json(key().seal(as_bytes(text.text)));
    });
  }

  val open_json(val envelope_json) {
    return guarded([&] {
      Bytes plain = key().open(vault::parse_encrypted_vault(text_arg(envelope_json, "envelope")));
      std::string text = detail::utf8_text(plain);
      wipe(plain);
      return secret_text_result(std::move(text));
    });
  }

  // Wipes the key; the handle then refuses all calls.
  void free() { key_.reset(); }

 private:
  explicit VaultKeyHandle(std::unique_ptr<VaultKey> key) : key_(std::move(key)) {}

  const VaultKey& key() const {
    if (!key_) throw std::logic_error("VaultKey has been released");
    return *key_;
  }

  std::unique_ptr<VaultKey> key_;
};

}  // namespace
}  // namespace vez_crypto_core::wasm

EMSCRIPTEN_BINDINGS(vez_vault_key) {
  using namespace vez_crypto_core::wasm;
  emscripten::class_<VaultKeyHandle>("VaultKey")
      .class_function("derive", &VaultKeyHandle::derive)
      .class_function("forRecord", &VaultKeyHandle::for_record)
      .function("sealJson", &VaultKeyHandle::seal_json)
      .function("openJson", &VaultKeyHandle::open_json)
      .function("free", &VaultKeyHandle::free);
}
