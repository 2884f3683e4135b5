/*
 * Checks the embedded asset table against the fixture folder it was built from, and against small
 * hand-made tables. The first tests compare the two sides file by file, then ask for paths the way
 * the view does and check status, type and body. The last test feeds damaged data and expects an
 * exception instead of a wrong body.
 */
#include "asset_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kz::host {
// These are defined in another translation unit, so they must stay outside the unnamed namespace;
// inside it they would be different functions and the link would fail.
EmbeddedTable embedded_test_fixture();
EmbeddedTable embedded_missing_folder();
}  // namespace kz::host

namespace kz::host {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends unchanged on Windows, where text mode would make the comparison
// fail.
std::vector<std::uint8_t> read_fixture(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> fixture(std::string_view relative) {
  return read_fixture(fs::path(KZ_FIXTURE_DIR) / relative);
}

TEST(EmbeddedAssets, EveryFileOfTheFolderDecompressesToItsBytes) {
  const AssetTable table(embedded_test_fixture());
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(KZ_FIXTURE_DIR)) {
    if (!item.is_regular_file()) continue;
    ++files;
    // generic_string gives forward slashes on Windows too, as the table's keys need.
    const std::string path = "/" + fs::relative(item.path(), KZ_FIXTURE_DIR).generic_string();
    const EmbeddedAsset* asset = table.find(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(table.decompress(*asset), read_fixture(item.path())) << path;
  }
  // The loop only proves that each file is in the table; equal counts prove that the table holds
  // nothing more.
  EXPECT_EQ(embedded_test_fixture().entries.size(), files);
}

TEST(EmbeddedAssets, MissingFolderGivesAnEmptyTableThatServesNothing) {
  const AssetTable table(embedded_missing_folder());
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.serve("/").status, 404);
  EXPECT_EQ(table.serve("/index.html").status, 404);
}

TEST(AssetTable, ServesPathsWithTypesAndNotFound) {
  const AssetTable table(embedded_test_fixture());
  struct Case {
    std::string_view path;
    int status;
    std::string_view type;
    std::string_view file;  // expected body; empty for 404
  };
  const Case cases[] = {
      {"/", 200, "text/html", "index.html"},
      {"/index.html", 200, "text/html", "index.html"},
      {"/app.js", 200, "text/javascript", "app.js"},
      {"/manifest.webmanifest", 200, "application/manifest+json", "manifest.webmanifest"},
      {"/empty.json", 200, "application/json", "empty.json"},
      {"/assets/notes file.txt", 200, "text/plain", "assets/notes file.txt"},
      {"/assets/core.wasm", 200, "application/wasm", "assets/core.wasm"},
      {"/missing.js", 404, "text/plain", ""},
      {"/assets", 404, "text/plain", ""},
      {"/assets/", 404, "text/plain", ""},
      {"/INDEX.HTML", 404, "text/plain", ""},
      {"index.html", 404, "text/plain", ""},
      {"", 404, "text/plain", ""},
  };
  for (const auto& c : cases) {
    const AssetResponse response = table.serve(c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.content_type, c.type) << c.path;
    // For a 404 only status and type are checked, so its body may change freely.
    if (c.status == 200) {
      EXPECT_EQ(response.body, fixture(c.file)) << c.path;
    }
  }
}

TEST(AssetTable, CorruptStreamIsReportedNotServed) {
  static constexpr unsigned char kGarbage[] = {0xff, 0xfe, 0x01, 0x02, 0x03};
  // "hi" compressed correctly, but declared one byte longer than it is.
  static constexpr unsigned char kShort[] = {0x8f, 0x00, 0x80, 0x68, 0x69, 0x03};
  // The last number is the declared size after decompression.
  const EmbeddedAsset entries[] = {
      {"/garbage.js", 0, sizeof kGarbage, 10},
  };
  const AssetTable garbage({entries, kGarbage});
  // The table is built outside the expectation, so the exception has to come from serve.
  EXPECT_THROW((void)garbage.serve("/garbage.js"), std::runtime_error);

  const EmbeddedAsset short_entries[] = {{"/short.txt", 0, sizeof kShort, 3}};
  const AssetTable short_table({short_entries, kShort});
  EXPECT_THROW((void)short_table.serve("/short.txt"), std::runtime_error);
  // The same bytes with the right size, 2, are served, so the failure above comes from the
  // declared length of 3 alone.
  const EmbeddedAsset exact_entries[] = {{"/short.txt", 0, sizeof kShort, 2}};
  EXPECT_EQ(AssetTable({exact_entries, kShort}).serve("/short.txt").body, (std::vector<std::uint8_t>{'h', 'i'}));
}

}  // namespace
}  // namespace kz::host
