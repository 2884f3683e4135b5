/*
 * Fetches one text secret from the Secret Service and makes it when none is stored.
 * load_device_secret tells a failed lookup from one that finds nothing; only the latter leads to
 * create, which returns the new text only after the store has accepted it.
 */
#include "gtk/secret_service.hpp"

#include <libsecret/secret.h>
#include <sys/random.h>

#include <array>

#include "device_secret.hpp"

namespace kz::host::gtk {
namespace {

const SecretSchema kSchema = {"com.kelvrane.zovu.DeviceSecret",
                              SECRET_SCHEMA_NONE,
                              {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};
// Lookup and store must use the same schema name and purpose. A change to either would miss the
// stored item and create a new secret.
constexpr const char* kPurpose = "pin-record";

std::optional<std::string> create() {
  std::array<std::uint8_t, kDeviceSecretBytes> bytes{};
  // A short read counts as failure, so a partly filled array never becomes a secret.
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return std::nullopt;
  std::string text = device_secret_text(bytes);
  // Unlike a plain memset before the end of a scope, this call is not optimised away.
  explicit_bzero(bytes.data(), bytes.size());
  GError* error = nullptr;
  if (!secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, "Kelvrane Zire device secret", text.c_str(),
                                  nullptr, &error, "purpose", kPurpose, nullptr)) {
    if (error != nullptr) g_error_free(error);
    explicit_bzero(text.data(), text.size());
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<std::string> load_device_secret() {
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(&kSchema, nullptr, &error, "purpose", kPurpose, nullptr);
  // A missing item also gives null but leaves error unset, so error must be tested first.
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;  // no Secret Service running
  }
  if (found == nullptr) return create();
  std::string text(found);
  secret_password_free(found);
  return text;
}

}  // namespace kz::host::gtk
