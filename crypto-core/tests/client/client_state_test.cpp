/*
 * Pins down the JSON form of a client's state: what an export holds, which altered states an
 * import refuses, and what a round trip changes. Most tests export a fresh client, alter the
 * parsed JSON through edited_state and pass the text to VezClient::from_state_json, then look at
 * the error message or at a second export. Order matters because several checks compare dumped
 * text rather than values. A refusal at import and one at export are told apart: a state may load
 * and still not be exportable.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.hpp"
#include "vez_crypto_core/client/vez_client.hpp"

namespace vez_crypto_core::client {
namespace {

using nlohmann::ordered_json;
using testing::expect_message;

// ordered_json keeps the keys in the order of the text. The plain json type would sort them, and
// the checks on key order and on dumped objects would then test the sorting.
ordered_json exported(const VezClient& client) { return ordered_json::parse(client.export_state_json()); }

// Leaves out avatar_data_url, is_saved_notes and disappearing_ttl_secs, the keys an import fills
// in by itself. updated_at_ms is present because it has no default.
const char* const kMetaWithoutDefaults =
    R"({"name":"Notizen","description":"","is_direct":false,"avatar_color":"#000","updated_at_ms":5})";

TEST(ClientState, ExportWritesEveryKeyInOrder) {
  auto client = VezClient::create("Alice");
  const ordered_json state = exported(client);
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "identity", "inbox_auth", "signer", "group_ids", "group_meta",
                                            "member_names", "mls_storage"}));
  EXPECT_EQ(state["version"], 1);
  // Comparing the dump instead of single fields also fails on an extra key or a changed order.
  EXPECT_EQ(state["identity"].dump(), R"({"inbox_id":")" + client.profile().inbox_id +
                                          R"(","display_name":"Alice","device_id":")" + client.profile().device_id +
                                          R"("})");
  EXPECT_EQ(state["signer"]["private"].size(), 32U);
  EXPECT_EQ(state["signer"]["public"].size(), 32U);
  EXPECT_EQ(state["signer"]["signature_scheme"], "ED25519");
  EXPECT_EQ(state["mls_storage"].size(), 1U);  // the signer
  // The output is compact. The check works because no value here, the name included, contains a
  // space.
  EXPECT_EQ(client.export_state_json().find(' '), std::string::npos);
}

TEST(ClientState, ImportRestoresProfileAndExportsTheSameState) {
  auto client = VezClient::create("Alice");
  (void)client.generate_key_packages(2);
  // The key packages put more than the signer into the store, so the byte-for-byte comparison
  // below also needs a stable order of the storage entries.
  const std::string state = client.export_state_json();
  const auto restored = VezClient::from_state_json(state);
  EXPECT_EQ(restored.profile(), client.profile());
  EXPECT_EQ(restored.export_state_json(), state);
}

// The state of a fresh client with one change applied to its JSON.
std::string edited_state(const std::function<void(ordered_json&)>& edit) {
  ordered_json state = exported(VezClient::create("Alice"));
  edit(state);
  return state.dump();
}

TEST(ClientState, ImportFailures) {
  const struct {
    const char* name;
    std::function<void(ordered_json&)> edit;
    const char* message;
  } cases[] = {
      {"version_2", [](ordered_json& s) { s["version"] = 2; }, "Vault error: unsupported client state version"},
      {"no_storage", [](ordered_json& s) { s.erase("mls_storage"); },
       "Serialization error: missing field `mls_storage`"},
      {"no_identity_key", [](ordered_json& s) { s["identity"].erase("device_id"); },
       "Serialization error: missing field `device_id`"},
      {"meta_without_time",
       [](ordered_json& s) {
         // Apart from the keys with defaults the entry is complete, so the erased updated_at_ms is
         // the one thing left to complain about.
         s["group_meta"]["ab"] = ordered_json::parse(kMetaWithoutDefaults);
         s["group_meta"]["ab"].erase("updated_at_ms");
       },
       "Serialization error: missing field `updated_at_ms`"},
      {"version_text", [](ordered_json& s) { s["version"] = "1"; },
       "Serialization error: invalid type for `version`: expected an unsigned 64-bit integer"},
      {"key_byte_300", [](ordered_json& s) { s["signer"]["public"][0] = 300; },
       "Serialization error: invalid type for `public`: expected an integer from 0 to 255"},
      {"short_seed", [](ordered_json& s) { s["signer"]["private"].erase(0); },
       "Serialization error: invalid length 31 for `private`, expected 32 bytes"},
      {"other_scheme", [](ordered_json& s) { s["signer"]["signature_scheme"] = "ECDSA"; },
       "Serialization error: unknown variant `ECDSA`, expected `ED25519`"},
      {"triple_in_storage", [](ordered_json& s) { s["mls_storage"][0].push_back("AA=="); },
       "Serialization error: invalid type for `mls_storage`: expected pairs of two strings"},
      {"key_not_base64",
       [](ordered_json& s) {
         // The key lacks its padding: "AA" where the value beside it has "AA==".
         s["mls_storage"].push_back({"AA", "AA=="});
       },
       "Vault error: decode key: invalid base64"},
      {"value_not_base64",
       [](ordered_json& s) {
         // The key decodes here, so the import gets as far as the value, which has a space inside.
         s["mls_storage"].push_back({"AA==", "A A="});
       },
       "Vault error: decode val: invalid base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_message([&] { (void)VezClient::from_state_json(edited_state(c.edit)); }, c.message);
  }
  expect_message([] { (void)VezClient::from_state_json("[]"); },
                 "Serialization error: invalid type: expected a JSON object");
}

TEST(ClientState, MetadataDefaultsAndSkippedGroupsSurviveARoundTrip) {
  const std::string state = edited_state([](ordered_json& s) {
    // The first has letters that are not hex and the second an odd number of digits. Each of the
    // three is skipped without failing the import.
    s["group_ids"] = {"not-hex", "abc", "00"};  // the last is hex but no group is stored under it
    s["group_meta"]["not-hex"] = ordered_json::parse(kMetaWithoutDefaults);
  });
  const ordered_json again = exported(VezClient::from_state_json(state));
  EXPECT_EQ(again["group_ids"], ordered_json::array());
  // Metadata is kept even under an id that was dropped from group_ids, and the three missing keys
  // are now written out as null, false and 0.
  EXPECT_EQ(again["group_meta"].dump(),
            R"({"not-hex":{"name":"Notizen","description":"","is_direct":false,"avatar_color":"#000",)"
            R"("avatar_data_url":null,"is_saved_notes":false,"disappearing_ttl_secs":0,"updated_at_ms":5}})");
}

TEST(ClientState, RepeatedStorageKeyKeepsTheLastValue) {
  const std::string state = edited_state([](ordered_json& s) {
    // Both pairs have the same key and differ in the value, so the second must replace the first
    // and not stand beside it.
    s["mls_storage"].push_back({"eA==", "AQ=="});
    s["mls_storage"].push_back({"eA==", "Ag=="});
  });
  const ordered_json again = exported(VezClient::from_state_json(state));
  EXPECT_NE(again["mls_storage"].dump().find(R"(["eA==","Ag=="])"), std::string::npos);
  EXPECT_EQ(again["mls_storage"].dump().find(R"(["eA==","AQ=="])"), std::string::npos);
}

TEST(ClientState, ExportNeedsTheSignerInTheStore) {
  // The import accepts an empty store, as the keys also stand under "signer". The export looks for
  // the signer in the store and fails there.
  const std::string state = edited_state([](ordered_json& s) { s["mls_storage"] = ordered_json::array(); });
  const auto client = VezClient::from_state_json(state);
  expect_message([&] { (void)client.export_state_json(); }, "MLS protocol error: signer missing from storage");
}

}  // namespace
}  // namespace vez_crypto_core::client
