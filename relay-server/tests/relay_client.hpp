/*
 * Gives tests a typed way to call the relay over HTTP, and a fixture that pairs such a client with
 * a freshly started relay process. RelayClient needs only a port, so one test can hold several
 * clients for different relay instances. Its calls return the whole reply, and checking the status
 * is left to the test.
 */
#pragma once
// The relay's REST operations as the messenger calls them, for tests.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients.hpp"
#include "relay_process.hpp"

namespace kz::relay::test {

// encodeURIComponent: every byte outside A-Z a-z 0-9 - _ . ! ~ * ' ( ) is percent-encoded.
std::string encode_component(std::string_view text);

class RelayClient {
 public:
  explicit RelayClient(std::uint16_t port) : http(port) {}

  HttpReply publish_key_packages(const std::string& inbox_id, const std::string& auth,
                                 const std::vector<std::string>& packages,
                                 const std::optional<std::string>& last_resort = std::nullopt,
                                 const nlohmann::json& binding_proof = nullptr) const;
  HttpReply count_key_packages(const std::string& inbox_id, const std::string& auth) const;
  HttpReply claim_key_package(const std::string& inbox_id) const;
  HttpReply post_welcome(const std::string& inbox_id, const std::string& ciphertext) const;
  HttpReply fetch_welcomes(const std::string& inbox_id, const std::string& auth, std::uint64_t after_seq = 0) const;
  HttpReply send_to_mailbox(const std::string& mailbox_id, const std::string& auth,
                            const std::string& ciphertext) const;
  HttpReply fetch_mailbox(const std::string& mailbox_id, const std::string& auth, std::uint64_t after_seq = 0) const;
  HttpReply upload_blob(std::string bytes, const Headers& credentials) const;
  HttpReply download_blob(const std::string& blob_id) const;

  // Public so that tests can also send requests that have no method here, such as the health
  // check.
  HttpClient http;
};

// A fresh relay per test, with the client pointed at it.
class RelayTest : public ::testing::Test {
 protected:
  // Must stay before `api`, whose initialiser reads the port. Members are destroyed in reverse
  // order, so the client goes before the relay is stopped.
  RelayProcess relay;
  RelayClient api{relay.port()};
};

}  // namespace kz::relay::test
