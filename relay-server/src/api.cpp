/*
 * Answers the relay's REST routes: each call operator takes a parsed route with its request and
 * returns a complete response. A handler that needs a token reads its header first, then the body,
 * and only then calls the store, which gets a hash of the token and decides whether it fits. The
 * helpers return either a value or a finished refusal, so handlers leave at the first problem and
 * nothing is stored from a request that fails a check here. Ciphertexts and key packages are moved
 * through rather than copied where possible.
 */
#include "api.hpp"

#include <array>
#include <optional>

#include <sodium.h>

#include "ids.hpp"
#include "json_text.hpp"
#include "kz_version.h"
#include "limits.hpp"

namespace kz::relay {
namespace {

using nlohmann::json;

constexpr std::string_view kInboxAuth = "X-Inbox-Auth";
constexpr std::string_view kInboxId = "X-Inbox-Id";
constexpr std::string_view kMailboxAuth = "X-Mailbox-Auth";
constexpr std::string_view kMailboxId = "X-Mailbox-Id";

// Gives each store error its HTTP status. The name in what appears only for unknown and full: an
// unknown blob answers 404 with "unknown blob", a full mailbox 507 with "mailbox full". The switch
// has no default, so compilers can warn when a new error lacks a case; the line after it catches
// values outside the list.
StringResponse refusal(StoreError error, std::string_view what) {
  switch (error) {
    case StoreError::unknown: return text_response(http::status::not_found, "unknown " + std::string(what));
    case StoreError::forbidden: return text_response(http::status::forbidden, "forbidden");
    case StoreError::exhausted: return text_response(http::status::gone, "no key packages left");
    case StoreError::too_many: return text_response(http::status::payload_too_large, "too many key packages");
    case StoreError::full: return text_response(http::status::insufficient_storage, std::string(what) + " full");
    case StoreError::out_of_space: return text_response(http::status::insufficient_storage, "storage full");
    case StoreError::unavailable:
      return text_response(http::status::service_unavailable, "storage unavailable, try again shortly");
  }
  return text_response(http::status::internal_server_error, "internal error");
}

StringResponse bad_request(std::string text) { return text_response(http::status::bad_request, std::move(text)); }

StringResponse missing_header(std::string_view name) {
  return text_response(http::status::unauthorized, "missing " + std::string(name));
}

// A header that carries a token or an id; none when absent or malformed.
std::optional<std::string_view> header_value(const Request& request, std::string_view name,
                                             bool (*valid)(std::string_view) noexcept) {
  // The result is a view into the request's header fields, so it is valid only while the request
  // lives and that field is unchanged. Whoever keeps the value longer must copy it, as the blob
  // upload does.
  const auto it = request.find(beast::string_view(name.data(), name.size()));
  if (it == request.end()) return std::nullopt;
  const std::string_view value(it->value().data(), it->value().size());
  // A malformed value looks the same as an absent one to the caller, so a badly formed token is
  // answered with 401 and "missing", not with 400.
  if (!valid(value)) return std::nullopt;
  return value;
}

std::optional<json> json_object(const Request& request) {
  // Depth is checked on the raw text, before the parser builds a tree from it. With exceptions
  // off, a syntax error gives a discarded value, which is not an object, so broken JSON and valid
  // JSON such as [1] both end as none.
  if (!json_depth_within(request.body(), limits::kMaxJsonDepth)) return std::nullopt;
  json body = json::parse(request.body(), nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

// The `ciphertext` member of a JSON body, or the answer that refuses the body.
std::variant<std::string, StringResponse> ciphertext_of(const Request& request) {
  // Clients send exactly {"ciphertext":"<base64>"}: that needs no parser.
  if (const auto plain = sole_plain_string_member(request.body(), "ciphertext"); plain && !plain->empty()) {
    return std::string(*plain);
  }
  // Whatever the shortcut did not take gets the full parse, which then decides the answer. An
  // empty ciphertext comes this way: the body parses, and the reply is 400 with "missing
  // ciphertext".
  std::optional<json> body = json_object(request);
  if (!body) return bad_request("invalid JSON");
  const auto it = body->find("ciphertext");
  if (it == body->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return bad_request("missing ciphertext");
  }
  // Moves the text out of the parsed tree, which is local and dropped right after.
  return std::move(it->get_ref<std::string&>());
}

StringResponse receipt_response(const Receipt& receipt) {
  // Both values are numbers, so the text needs no escaping and can be joined by hand.
  std::string text = R"({"seq":)" + std::to_string(receipt.seq) + R"(,"timestamp_ms":)" +
                     std::to_string(receipt.timestamp_ms) + "}";
  return json_response(std::move(text));
}

// Takes the fetched copies: a fetch can carry megabytes, so ciphertexts move rather than copy.
// A page that leaves items out says where the next one starts.
StringResponse envelopes_response(std::vector<Envelope>&& envelopes, const route::Page& page) {
  json messages = json::array();
  // The store is not told the limit, so it is applied here; 0 means no limit. With a limit of 2
  // and fetched numbers 5, 6 and 9, the answer holds 5 and 6 and next_after_seq is 6, to be sent
  // as after_seq next time. Exactly 2 envelopes are not cut and give no next_after_seq.
  const bool cut = page.limit != 0 && envelopes.size() > page.limit;
  if (cut) envelopes.resize(page.limit);
  for (Envelope& envelope : envelopes) messages.push_back(to_json(std::move(envelope)));
  json answer{{"messages", std::move(messages)}};
  // The list has been moved into the answer and must be read from there. It cannot be empty: a cut
  // needs a limit of at least 1 and more envelopes than that.
  if (cut) answer["next_after_seq"] = answer["messages"].back()["seq"];
  return json_response(answer.dump());
}

// The checked content of an upload body. An optional member is unset both when the client leaves
// it out and when it sends null.
struct KeyPackageUpload {
  std::string inbox_id;
  std::optional<BindingProof> proof;
  std::vector<std::string> one_time;
  std::optional<std::string> last_resort;
};

// Checks only the type and the length of the text as sent; its content is not looked at.
bool is_key_package(const json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return !text.empty() && text.size() <= limits::kMaxKeyPackageBytes;
}

// Standard base64 with padding, decoded strictly, of exactly N bytes.
template <std::size_t N>
bool decode_exact(const json& value, std::array<unsigned char, N>& out) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  std::size_t length = 0;
  const char* end = nullptr;
  // All three tests are needed. Given an end pointer, sodium reports success even when it stopped
  // before the end of the text, and a shorter value decodes without error. 32 bytes take 44
  // characters and 64 bytes take 88; a value longer than N does not fit into out and fails.
  return sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         end == text.data() + text.size() && length == N;
}

StringResponse proof_refusal(std::string text) { return text_response(http::status::forbidden, std::move(text)); }

std::variant<KeyPackageUpload, StringResponse> key_package_upload_of(const Request& request) {
  std::optional<json> body = json_object(request);
  if (!body) return bad_request("invalid JSON");
  KeyPackageUpload upload;
  const auto inbox_id = body->find("inbox_id");
  if (inbox_id == body->end() || !inbox_id->is_string() || !is_valid_id(inbox_id->get_ref<const std::string&>())) {
    return bad_request("invalid inbox_id");
  }
  upload.inbox_id = std::move(inbox_id->get_ref<std::string&>());

  const auto packages = body->find("key_packages");
  if (packages == body->end() || !packages->is_array()) return bad_request("invalid key_packages");
  // The number is checked before any element is looked at. It covers this request alone; the store
  // can still answer too_many.
  if (packages->size() > limits::kMaxKeyPackagesPerInbox) {
    return text_response(http::status::payload_too_large, "too many key packages");
  }
  // One bad element refuses the whole upload. The strings already moved out are dropped with it,
  // since nothing has reached the store yet.
  for (json& package : *packages) {
    if (!is_key_package(package)) return bad_request("invalid key_packages");
    upload.one_time.push_back(std::move(package.get_ref<std::string&>()));
  }

  const auto last_resort = body->find("last_resort_key_package");
  if (last_resort != body->end() && !last_resort->is_null()) {
    if (!is_key_package(*last_resort)) return bad_request("invalid last_resort_key_package");
    upload.last_resort = std::move(last_resort->get_ref<std::string&>());
  }

  const auto proof = body->find("binding_proof");
  if (proof != body->end() && !proof->is_null()) {
    BindingProof decoded;
    // The order matters: at throws when a member is missing, so contains has to be asked first.
    if (!proof->is_object() || !proof->contains("public_key") || !proof->contains("signature") ||
        !decode_exact(proof->at("public_key"), decoded.public_key) ||
        !decode_exact(proof->at("signature"), decoded.signature)) {
      return proof_refusal("binding proof: public_key must be 32 and signature 64 bytes of base64");
    }
    upload.proof = decoded;
  }
  return upload;
}

}  // namespace

// The health and RTC answers are turned into text once, here, and every request gets the same
// text. A later change of the store's label would not show.
Api::Api(Store& store, nlohmann::json rtc_config, bool require_proof)
    : store_(store),
      require_proof_(require_proof),
      health_(json{{"status", "ok"}, {"storage", store.label()}, {"protocol", "MLS RFC 9420"}, {"version", KZ_VERSION}}
                  .dump()),
      rtc_config_(rtc_config.dump()) {}

Response Api::operator()(const route::Health&, Request&) const { return json_response(health_); }

Response Api::operator()(const route::RtcConfig&, Request&) const { return json_response(rtc_config_); }

Response Api::operator()(const route::PublishKeyPackages&, Request& request) const {
  const auto auth = header_value(request, kInboxAuth, is_valid_token);
  if (!auth) return missing_header(kInboxAuth);
  auto parsed = key_package_upload_of(request);
  if (auto* refused = std::get_if<StringResponse>(&parsed)) return std::move(*refused);
  auto& upload = std::get<KeyPackageUpload>(parsed);
  InboxClaim claim{TokenHash::of(*auth), std::nullopt};
  // A proof that is sent gets checked even when none is required, so a wrong one is refused rather
  // than ignored. Only a checked key goes into the claim. The check needs the token itself, while
  // the store receives its hash.
  if (upload.proof) {
    if (auto reason = check_binding_proof(upload.inbox_id, *auth, *upload.proof)) {
      return proof_refusal(std::move(*reason));
    }
    claim.proven_key = upload.proof->public_key;
  } else if (require_proof_) {
    return proof_refusal("binding proof required");
  }
  const Outcome<std::size_t> stored =
      store_.publish_key_packages(upload.inbox_id, claim, std::move(upload.one_time), std::move(upload.last_resort));
  if (!stored.ok()) {
    // Here forbidden means that the inbox already belongs to another token or key, so the client
    // gets that reason instead of the bare "forbidden".
    if (stored.error() == StoreError::forbidden) {
      return proof_refusal("inbox is bound to another token or key");
    }
    return refusal(stored.error(), "inbox");
  }
  return json_response(json{{"stored", stored.value()}}.dump());
}

Response Api::operator()(const route::CountKeyPackages& route, Request& request) const {
  const auto auth = header_value(request, kInboxAuth, is_valid_token);
  if (!auth) return missing_header(kInboxAuth);
  const Outcome<std::size_t> count = store_.count_key_packages(route.inbox_id, TokenHash::of(*auth));
  if (!count.ok()) return refusal(count.error(), "inbox");
  return json_response(json{{"remaining", count.value()}}.dump());
}

// Takes no token and leaves the request unread. When the store reports exhausted, the answer is
// 410.
Response Api::operator()(const route::ClaimKeyPackage& route, Request&) const {
  const Outcome<std::string> package = store_.claim_key_package(route.inbox_id);
  if (!package.ok()) return refusal(package.error(), "inbox");
  return json_response(json{{"key_package", package.value()}}.dump());
}

// Posting a welcome takes no token, unlike fetching them, so the body is the first thing checked.
Response Api::operator()(const route::PostWelcome& route, Request& request) const {
  auto ciphertext = ciphertext_of(request);
  if (auto* refused = std::get_if<StringResponse>(&ciphertext)) return std::move(*refused);
  const Outcome<Receipt> receipt = store_.post_welcome(route.inbox_id, std::move(std::get<std::string>(ciphertext)));
  if (!receipt.ok()) return refusal(receipt.error(), "inbox");
  return receipt_response(receipt.value());
}

Response Api::operator()(const route::FetchWelcomes& route, Request& request) const {
  const auto auth = header_value(request, kInboxAuth, is_valid_token);
  if (!auth) return missing_header(kInboxAuth);
  Outcome<std::vector<Envelope>> welcomes =
      store_.fetch_welcomes(route.inbox_id, TokenHash::of(*auth), route.page.after_seq);
  if (!welcomes.ok()) return refusal(welcomes.error(), "inbox");
  return envelopes_response(std::move(welcomes.value()), route.page);
}

Response Api::operator()(const route::SendToMailbox& route, Request& request) const {
  // Checked before the body, so a request with neither a token nor valid JSON is answered with
  // 401, not 400.
  const auto auth = header_value(request, kMailboxAuth, is_valid_token);
  if (!auth) return missing_header(kMailboxAuth);
  auto ciphertext = ciphertext_of(request);
  if (auto* refused = std::get_if<StringResponse>(&ciphertext)) return std::move(*refused);
  const Outcome<Receipt> receipt =
      store_.post_to_mailbox(route.mailbox_id, TokenHash::of(*auth), std::move(std::get<std::string>(ciphertext)));
  if (!receipt.ok()) return refusal(receipt.error(), "mailbox");
  return receipt_response(receipt.value());
}

Response Api::operator()(const route::FetchMailbox& route, Request& request) const {
  const auto auth = header_value(request, kMailboxAuth, is_valid_token);
  if (!auth) return missing_header(kMailboxAuth);
  Outcome<std::vector<Envelope>> messages =
      store_.fetch_mailbox(route.mailbox_id, TokenHash::of(*auth), route.page.after_seq);
  if (!messages.ok()) return refusal(messages.error(), "mailbox");
  return envelopes_response(std::move(messages.value()), route.page);
}

Response Api::operator()(const route::UploadBlob&, Request& request) const {
  // The inbox headers are looked at first, and a malformed X-Inbox-Id falls through to the
  // mailbox. Once a valid id is found, its own token header is required: a valid inbox id without
  // X-Inbox-Auth is refused even if the mailbox headers are complete.
  BlobOwner owner;
  if (const auto inbox_id = header_value(request, kInboxId, is_valid_id)) {
    const auto auth = header_value(request, kInboxAuth, is_valid_token);
    if (!auth) return missing_header(kInboxAuth);
    owner = {BlobOwner::Kind::inbox, std::string(*inbox_id), TokenHash::of(*auth)};
  } else if (const auto mailbox_id = header_value(request, kMailboxId, is_valid_id)) {
    const auto auth = header_value(request, kMailboxAuth, is_valid_token);
    if (!auth) return missing_header(kMailboxAuth);
    owner = {BlobOwner::Kind::mailbox, std::string(*mailbox_id), TokenHash::of(*auth)};
  } else {
    return text_response(http::status::unauthorized, "missing X-Inbox-Id or X-Mailbox-Id");
  }
  // The body is taken as raw bytes and moved, not parsed. The owner holds copies of its id and
  // token hash, so it does not depend on the request.
  const Outcome<std::string> blob_id = store_.put_blob(owner, std::move(request.body()));
  if (!blob_id.ok()) return refusal(blob_id.error(), "blob");
  return json_response(json{{"blob_id", blob_id.value()}}.dump());
}

Response Api::operator()(const route::DownloadBlob& route, Request&) const {
  Outcome<std::shared_ptr<const std::string>> blob = store_.get_blob(route.blob_id);
  if (!blob.ok()) return refusal(blob.error(), "blob");
  BytesResponse response{http::status::ok, 11};
  response.set(http::field::content_type, "application/octet-stream");
  // Hands over the shared pointer, so the blob's bytes are not copied. prepare_payload comes after
  // it because it takes the length from the body.
  response.body() = std::move(blob.value());
  response.prepare_payload();
  return response;
}

}  // namespace kz::relay
