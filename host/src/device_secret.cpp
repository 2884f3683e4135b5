/*
 * Writes each byte as two lowercase hex digits, high half first: 0x0f becomes "0f", and 32 bytes
 * give 64 characters.
 */
#include "device_secret.hpp"

namespace kz::host {

std::string device_secret_text(std::span<const std::uint8_t, kDeviceSecretBytes> secret) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(secret.size() * 2);
  for (const std::uint8_t byte : secret) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

}  // namespace kz::host
