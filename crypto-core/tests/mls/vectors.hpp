#pragma once
// Loads the official MLS interop test vectors from the shared reference folder. Tests call
// load_vectors() and skip when the folder is absent.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vez_crypto_core::mls::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::optional<nlohmann::json> load_vectors(const std::string& file) {
  std::filesystem::path path = std::filesystem::path(KZ_MLS_VECTORS_DIR) / file;
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return nlohmann::json::parse(in);
}

inline Bytes from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    throw std::invalid_argument("bad hex digit");
  };
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return out;
}

inline Bytes from_hex(const nlohmann::json& value) {
  return from_hex(std::string_view(value.get_ref<const std::string&>()));
}
inline Bytes from_hex(const char* hex) { return from_hex(std::string_view(hex)); }

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

// Runs `check` on every entry of the vector file for this cipher suite; returns how many ran.
template <class F>
int for_each_entry_of_suite(const nlohmann::json& vectors, std::uint16_t suite, F&& check) {
  int ran = 0;
  for (const auto& entry : vectors) {
    if (entry["cipher_suite"] != suite) continue;
    SCOPED_TRACE("entry " + std::to_string(ran++));
    check(entry);
  }
  return ran;
}

}  // namespace vez_crypto_core::mls::testing

// Without the reference folder a test skips and says why; under CI (CI set) its absence fails the run,
// so a missing checkout of the vectors can never pass unnoticed.
#define KZ_REFERENCE_MISSING(what)                                                    \
  do {                                                                                \
    if (std::getenv("CI") != nullptr) FAIL() << "reference data missing: " << (what); \
    GTEST_SKIP() << "reference data not present: " << (what);                         \
  } while (0)

// Loads a vector file into `var`, or skips (fails under CI) when it is absent.
#define KZ_LOAD_VECTORS_OR_SKIP(var, file)                                 \
  auto var##_loaded = ::vez_crypto_core::mls::testing::load_vectors(file); \
  if (!var##_loaded) KZ_REFERENCE_MISSING(file);                           \
  const nlohmann::json& var = *var##_loaded
