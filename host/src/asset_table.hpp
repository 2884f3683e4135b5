#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "embedded_assets.hpp"

namespace kz::host {

struct AssetResponse {
  int status;  // 200 or 404
  std::string_view content_type;
  std::vector<std::uint8_t> body;
};

// Answers requests for the app origin from an embedded table.
class AssetTable {
 public:
  explicit AssetTable(EmbeddedTable table) : table_(table) {}

  // The entry for an exact decoded path ("/" is the entry page), or nullptr.
  [[nodiscard]] const EmbeddedAsset* find(std::string_view path) const;
  // 200 with the decompressed file and its type, or 404.
  [[nodiscard]] AssetResponse serve(std::string_view path) const;
  [[nodiscard]] static AssetResponse not_found();
  // Throws std::runtime_error when the stored stream is corrupt.
  [[nodiscard]] std::vector<std::uint8_t> decompress(const EmbeddedAsset& asset) const;

  [[nodiscard]] bool empty() const { return table_.entries.empty(); }

 private:
  EmbeddedTable table_;
};

inline constexpr std::string_view kEntryPath = "/index.html";

}  // namespace kz::host
