/*
 * Looks up embedded files by path and unpacks them on each request. serve() chains the steps:
 * find() yields an entry or nullptr, a miss becomes the 404 answer, and a hit is decompressed into
 * a fresh buffer.
 */
#include "asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "content_type.hpp"

namespace kz::host {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  if (path == "/") path = kEntryPath;
  const auto entries = table_.entries;
  // Binary search relies on the table being sorted by path in this same byte order. It returns the
  // first entry not less than the path, hence the equality test below.
  const auto it = std::lower_bound(entries.begin(), entries.end(), path,
                                   [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  return it != entries.end() && it->path == path ? &*it : nullptr;
}

std::vector<std::uint8_t> AssetTable::decompress(const EmbeddedAsset& asset) const {
  std::vector<std::uint8_t> out(asset.size);
  std::size_t out_size = out.size();
  const auto result = BrotliDecoderDecompress(asset.compressed_size, table_.blob + asset.offset, &out_size, out.data());
  // out_size went in as the capacity and comes back as the bytes written, so a valid stream that
  // is too short is caught too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size) {
    throw std::runtime_error("embedded file " + std::string(asset.path) + " is corrupt");
  }
  return out;
}

AssetResponse AssetTable::not_found() {
  constexpr std::string_view kText = "Not Found";
  return {404, "text/plain", {kText.begin(), kText.end()}};
}

AssetResponse AssetTable::serve(std::string_view path) const {
  const EmbeddedAsset* asset = find(path);
  if (asset == nullptr) return not_found();
  return {200, content_type_for(asset->path), decompress(*asset)};
}

}  // namespace kz::host
