/*
 * Turns each REST operation of the relay into one HTTP request and hands back the reply unjudged,
 * so tests can check refusals as well as successes. Ids that go into a path pass through
 * encode_component first, while ids in a JSON body go in as they are. Auth tokens travel in
 * headers, X-Inbox-Auth for inboxes and X-Mailbox-Auth for mailboxes. The methods keep no state
 * between calls beyond the shared `http` member.
 */
#include "relay_client.hpp"

#include <nlohmann/json.hpp>

namespace kz::relay::test {
namespace {

using nlohmann::json;

const Headers kJson{{"Content-Type", "application/json"}};

// Works on its own copy of the headers, so the shared kJson never picks up one request's token.
Headers with(Headers headers, const std::string& name, const std::string& value) {
  headers[name] = value;
  return headers;
}

std::string ciphertext_body(const std::string& ciphertext) { return json{{"ciphertext", ciphertext}}.dump(); }

}  // namespace

std::string encode_component(std::string_view text) {
  static constexpr std::string_view kUnreserved = "-_.!~*'()";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // As a plain char a byte above 0x7F may be negative, which isalnum does not accept and which
    // would spoil the index into kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || kUnreserved.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // The high four bits come first: '/' is 0x2F, so "a/b" becomes "a%2Fb" and stays a single
      // path segment.
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
  }
  return out;
}

HttpReply RelayClient::publish_key_packages(const std::string& inbox_id, const std::string& auth,
                                            const std::vector<std::string>& packages,
                                            const std::optional<std::string>& last_resort,
                                            const json& binding_proof) const {
  json body{{"inbox_id", inbox_id}, {"key_packages", packages}};
  // An absent last resort leaves the key out of the body instead of sending null. The proof below
  // is treated the same way, and its default argument is a null JSON value.
  if (last_resort) body["last_resort_key_package"] = *last_resort;
  if (!binding_proof.is_null()) body["binding_proof"] = binding_proof;
  return http.post("/api/v1/keypackages", body.dump(), with(kJson, "X-Inbox-Auth", auth));
}

HttpReply RelayClient::count_key_packages(const std::string& inbox_id, const std::string& auth) const {
  return http.get("/api/v1/keypackages/" + encode_component(inbox_id) + "/count", {{"X-Inbox-Auth", auth}});
}

// Claiming sends no token, unlike publishing and counting: the caller takes a package from an
// inbox that is not its own to manage.
HttpReply RelayClient::claim_key_package(const std::string& inbox_id) const {
  return http.post("/api/v1/keypackages/" + encode_component(inbox_id) + "/claim", "");
}

HttpReply RelayClient::post_welcome(const std::string& inbox_id, const std::string& ciphertext) const {
  return http.post("/api/v1/welcome/" + encode_component(inbox_id), ciphertext_body(ciphertext), kJson);
}

HttpReply RelayClient::fetch_welcomes(const std::string& inbox_id, const std::string& auth,
                                      std::uint64_t after_seq) const {
  return http.get("/api/v1/welcome/" + encode_component(inbox_id) + "?after_seq=" + std::to_string(after_seq),
                  {{"X-Inbox-Auth", auth}});
}

HttpReply RelayClient::send_to_mailbox(const std::string& mailbox_id, const std::string& auth,
                                       const std::string& ciphertext) const {
  return http.post("/api/v1/mailbox/" + encode_component(mailbox_id) + "/send", ciphertext_body(ciphertext),
                   with(kJson, "X-Mailbox-Auth", auth));
}

HttpReply RelayClient::fetch_mailbox(const std::string& mailbox_id, const std::string& auth,
                                     std::uint64_t after_seq) const {
  return http.get(
      "/api/v1/mailbox/" + encode_component(mailbox_id) + "/messages?after_seq=" + std::to_string(after_seq),
      {{"X-Mailbox-Auth", auth}});
}

// The body is the raw bytes, not JSON. The caller supplies the headers that name the owner, such
// as X-Mailbox-Id with X-Mailbox-Auth, and the content type is added to a copy of them.
HttpReply RelayClient::upload_blob(std::string bytes, const Headers& credentials) const {
  return http.post("/api/v1/blobs", std::move(bytes), with(credentials, "Content-Type", "application/octet-stream"));
}

HttpReply RelayClient::download_blob(const std::string& blob_id) const {
  return http.get("/api/v1/blobs/" + encode_component(blob_id));
}

}  // namespace kz::relay::test
