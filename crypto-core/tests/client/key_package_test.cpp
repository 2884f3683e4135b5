/*
 * Covers key packages from generation to inspection. Clients make packages, and
 * inspect_key_package reads back the identity they carry, whether it is bound to the signing key,
 * and whether the package is a last resort. Packages built by hand with a chosen credential and
 * clock supply what a client would not produce, such as foreign names and lifetimes outside the
 * present. Damaged input must fail with a prefix that tells which step refused it.
 */
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mls/key_package.hpp"
#include "test_support.hpp"
#include "vez_crypto_core/client/client_boundary.hpp"
#include "vez_crypto_core/client/vez_client.hpp"
#include "vez_crypto_core/codec.hpp"

namespace vez_crypto_core::client {
namespace {

using testing::expect_message;

std::vector<std::string> packages_of(std::string_view json_array) {
  const auto parsed = nlohmann::json::parse(json_array);
  return parsed.get<std::vector<std::string>>();
}

// A key package signed by a fresh key, with a credential and a clock of the test's choosing.
std::string foreign_package(std::string_view identity, std::uint64_t now) {
  // The key is new on each call and unrelated to the identity text, so the package is properly
  // signed while its inbox id does not match the key.
  const auto signer = mls::generate_signature_key_pair();
  const auto bundle = mls::build_key_package(signer, mls::Credential::basic(as_bytes(identity)), now, false);
  return base64_encode(mls::tls::encode(bundle.key_package));
}

std::uint64_t now_seconds() {
  // Uses the system clock because package lifetimes are compared with Unix time in seconds, which
  // a steady clock does not give.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(KeyPackages, GeneratedPackagesDescribeTheirIdentity) {
  auto client = VezClient::create("Alice");
  const ClientProfile profile = client.profile();
  const auto packages = packages_of(boundary::generate_key_packages_json(client, 3));
  ASSERT_EQ(packages.size(), 3U);
  // Even packages made in the same call must differ, since MLS expects each to be used once.
  EXPECT_NE(packages[0], packages[1]);
  // Name and device id stay out of what any claimer of the package can read.
  const KeyPackageInfo expected{profile.inbox_id, "", "", profile.safety_fingerprint, true, false};
  for (const auto& package : packages) EXPECT_EQ(inspect_key_package(package), expected);

  // Only this flag may differ from an ordinary package.
  KeyPackageInfo last_resort = expected;
  last_resort.last_resort = true;
  EXPECT_EQ(inspect_key_package(client.generate_last_resort_key_package()), last_resort);
  EXPECT_EQ(boundary::inspect_key_package_json(packages[0]),
            R"({"inbox_id":")" + profile.inbox_id + R"(","display_name":"","device_id":"","safety_fingerprint":")" +
                profile.safety_fingerprint +
                R"(","identity_bound":true,"last_resort":false})");
}

TEST(KeyPackages, CountZeroIsAnEmptyArrayAndLeavesTheStoreAlone) {
  auto client = VezClient::create("Alice");
  // The exported text serves as a snapshot of the whole state, which works because exporting an
  // unchanged client twice gives the same text.
  const std::string before = client.export_state_json();
  EXPECT_EQ(boundary::generate_key_packages_json(client, 0), "[]");
  EXPECT_EQ(client.export_state_json(), before);
  (void)client.generate_key_packages(1);
  EXPECT_NE(client.export_state_json(), before);  // the private halves are kept
}

TEST(KeyPackages, PackagesOfEarlierVersionsStillShowTheirName) {
  const std::string identity = R"({"inbox_id":"i","display_name":"Alice","device_id":"0123456789abcdef"})";
  const KeyPackageInfo info = inspect_key_package(foreign_package(identity, now_seconds()));
  EXPECT_EQ(info.display_name, "Alice");
  EXPECT_EQ(info.device_id, "0123456789abcdef");
}

TEST(KeyPackages, ForeignCredentialTextIsReportedUnbound) {
  // A foreign credential is not an error: inspection succeeds, uses the plain text as id and name,
  // and leaves it to the caller to look at identity_bound.
  const KeyPackageInfo info = inspect_key_package(foreign_package("just a name", now_seconds()));
  EXPECT_EQ(info.inbox_id, "just a name");
  EXPECT_EQ(info.display_name, "just a name");
  EXPECT_EQ(info.device_id, "unknown");
  EXPECT_FALSE(info.identity_bound);
}

TEST(KeyPackages, DamagedPackagesFailWithTheirStepPrefix) {
  auto client = VezClient::create("Alice");
  const std::string good = client.generate_key_packages(1).at(0);
  Bytes bytes = *base64_decode(good);
  Bytes trailing = bytes;
  trailing.push_back(0);
  Bytes tampered = bytes;
  tampered[tampered.size() - 1] ^= 1;  // inside the package signature
  // The rows separate the steps. Removing a base64 character fails in decoding, while removing a
  // decoded byte and encoding again passes that step and fails in parsing. Lifetimes are checked
  // under the same prefix as signatures: one clock stands 1000 seconds after the Unix epoch, the
  // other two hours ahead of now. The inputs are owned strings because most are built on the spot.
  const struct {
    const char* name;
    std::string input;
    const char* prefix;
  } cases[] = {
      {"not_base64", "@@@@", "MLS protocol error: decode kp b64: "},
      {"cut_text", good.substr(0, good.size() - 1), "MLS protocol error: decode kp b64: "},
      {"trailing_byte", base64_encode(trailing), "MLS protocol error: parse KeyPackageIn: "},
      {"truncated", base64_encode(ByteView(bytes).first(bytes.size() - 1)), "MLS protocol error: parse KeyPackageIn: "},
      {"bad_signature", base64_encode(tampered), "MLS protocol error: invalid KeyPackage signature: "},
      {"expired", foreign_package("x", 1000), "MLS protocol error: invalid KeyPackage signature: "},
      {"not_yet_valid", foreign_package("x", now_seconds() + 7200),
       "MLS protocol error: invalid KeyPackage signature: "},
  };
  for (const auto& c : cases) {
    try {
      (void)inspect_key_package(c.input);
      // Records the failure without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const CryptoCoreError& e) {
      EXPECT_TRUE(std::string_view(e.what()).starts_with(c.prefix)) << c.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace vez_crypto_core::client
