/*
 * Keeps a random secret in a file that DPAPI seals. load_device_secret unseals the file if it
 * exists; otherwise create draws a secret, seals it and writes it. Both give back the text form,
 * while the plain bytes stay in Wiped or LocalBlob, whose destructors clear them on every return.
 */
#include <windows.h>

#include <bcrypt.h>
#include <dpapi.h>

#include <array>
#include <fstream>
#include <iterator>
#include <vector>

#include "device_secret.hpp"
#include "win/device_secret_win.hpp"

namespace kz::host::win {
namespace {

using Secret = std::array<std::uint8_t, kDeviceSecretBytes>;

// Wipes the secret's bytes however the scope is left.
struct Wiped {
  Secret bytes{};
  ~Wiped() { SecureZeroMemory(bytes.data(), bytes.size()); }
};

// Owns a buffer that DPAPI allocates and the caller must free with LocalFree. It is wiped first,
// since after unsealing it holds the plain secret.
struct LocalBlob {
  DATA_BLOB blob{};
  ~LocalBlob() {
    if (blob.pbData != nullptr) {
      SecureZeroMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
};

std::optional<std::string> unseal(std::vector<std::uint8_t>& sealed) {
  DATA_BLOB in{static_cast<DWORD>(sealed.size()), sealed.data()};
  LocalBlob out;
  // The flag makes DPAPI fail rather than show a prompt. The length check must come before the
  // fixed-size span below, which would otherwise read past a shorter result.
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob) ||
      out.blob.cbData != kDeviceSecretBytes) {
    return std::nullopt;
  }
  return device_secret_text(std::span<const std::uint8_t, kDeviceSecretBytes>(out.blob.pbData, kDeviceSecretBytes));
}

std::optional<std::string> create(const std::filesystem::path& file) {
  Wiped secret;
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, secret.bytes.data(), static_cast<ULONG>(secret.bytes.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return std::nullopt;
  }
  DATA_BLOB in{static_cast<DWORD>(secret.bytes.size()), secret.bytes.data()};
  LocalBlob sealed;
  if (!CryptProtectData(&in, L"Kelvrane Zire device secret", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &sealed.blob)) {
    return std::nullopt;
  }
  std::error_code error;
  // The error is not examined here: if the folder is still missing, the stream fails to open and
  // the check after close catches it.
  std::filesystem::create_directories(file.parent_path(), error);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(sealed.blob.pbData), sealed.blob.cbData);
  // Closing flushes the buffer, so a late write error, such as a full disk, is visible to the
  // check that follows.
  out.close();
  if (!out) return std::nullopt;
  return device_secret_text(secret.bytes);
}

}  // namespace

std::optional<std::string> load_device_secret(const std::filesystem::path& folder) {
  const auto file = folder / kDeviceSecretFile;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return create(file);
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return unseal(sealed);
}

}  // namespace kz::host::win
