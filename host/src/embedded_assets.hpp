#pragma once
// Tables of files compressed into the executable at build time (see tools/embed_assets.cpp).
// Every table is sorted by path; the compressed bytes of all entries sit in one blob.

#include <cstddef>
#include <span>
#include <string_view>

namespace kz::host {

struct EmbeddedAsset {
  std::string_view path;        // "/"-separated, starting with "/", not percent-encoded
  std::size_t offset;           // into the table's blob
  std::size_t compressed_size;  // Brotli stream length
  std::size_t size;             // length after decompression
};

struct EmbeddedTable {
  std::span<const EmbeddedAsset> entries;
  const unsigned char* blob;
};

// The UI bundle; empty when the bundle was missing at build time.
EmbeddedTable embedded_web_assets();
// Files of the host itself (the application icon).
EmbeddedTable embedded_host_resources();

}  // namespace kz::host
