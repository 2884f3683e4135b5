#pragma once
// Storage behind one interface: the in-memory store now, a shared backend for several relay
// instances later. Every method is safe to call from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "binding.hpp"
#include "envelope.hpp"
#include "token.hpp"

namespace kz::relay {

enum class StoreError {
  unknown,       // no such inbox, mailbox or blob
  unavailable,   // the shared store cannot be reached just now
  forbidden,     // a token other than the bound one
  exhausted,     // the inbox holds no key package at all
  too_many,      // the inbox would hold more key packages than allowed
  full,          // the mailbox or inbox has reached its item or byte limit
  out_of_space,  // the store's overall budget is spent
};

template <typename T>
class Outcome {
 public:
  Outcome(T value) : state_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Outcome(StoreError error) : state_(error) {}    // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const noexcept { return state_.index() == 0; }
  [[nodiscard]] T& value() { return std::get<0>(state_); }
  [[nodiscard]] const T& value() const { return std::get<0>(state_); }
  [[nodiscard]] StoreError error() const { return std::get<1>(state_); }

 private:
  std::variant<T, StoreError> state_;
};

// How a token relates to what an inbox or mailbox is bound to.
enum class AuthState { unbound, match, mismatch };

// Credentials an upload is made with: an inbox or a mailbox with its token.
struct BlobOwner {
  enum class Kind { inbox, mailbox };
  Kind kind = Kind::inbox;
  std::string id;
  TokenHash token;
};

// Told of every stored welcome and mailbox message, in storage order per inbox or mailbox.
// `bound_auth` is the hash the inbox or mailbox is bound to; welcomes to an inbox that is not
// bound yet are not announced, as nobody may read them.
class StoreListener {
 public:
  virtual ~StoreListener() = default;
  virtual void on_welcome(std::string_view inbox_id, const TokenHash& bound_auth, const Envelope& envelope) = 0;
  virtual void on_mailbox_message(std::string_view mailbox_id, const TokenHash& bound_auth,
                                  const Envelope& envelope) = 0;
  // Announcements may have been lost (the shared store's channel broke off): live channels must
  // start over and fetch what they missed.
  virtual void on_gap() {}
};

class Store {
 public:
  virtual ~Store() = default;

  // Shown by the health answer as `storage`.
  [[nodiscard]] virtual std::string_view label() const = 0;

  // Binds the inbox as binding_step() says; appends one-time packages, replaces the last-resort
  // package. Answers the number of one-time packages now held.
  virtual Outcome<std::size_t> publish_key_packages(std::string_view inbox_id, const InboxClaim& claim,
                                                    std::vector<std::string> one_time,
                                                    std::optional<std::string> last_resort) = 0;
  virtual Outcome<std::size_t> count_key_packages(std::string_view inbox_id, const TokenHash& auth) = 0;
  // Hands out each one-time package once; then the last-resort package, which stays.
  virtual Outcome<std::string> claim_key_package(std::string_view inbox_id) = 0;

  virtual Outcome<Receipt> post_welcome(std::string_view inbox_id, std::string ciphertext) = 0;
  virtual Outcome<std::vector<Envelope>> fetch_welcomes(std::string_view inbox_id, const TokenHash& auth,
                                                        std::uint64_t after_seq) = 0;

  // Binds the mailbox on first use.
  virtual Outcome<Receipt> post_to_mailbox(std::string_view mailbox_id, const TokenHash& auth,
                                           std::string ciphertext) = 0;
  virtual Outcome<std::vector<Envelope>> fetch_mailbox(std::string_view mailbox_id, const TokenHash& auth,
                                                       std::uint64_t after_seq) = 0;

  // Answers the new blob's id. Mailbox credentials bind an unused mailbox, inbox credentials
  // must match a bound inbox.
  virtual Outcome<std::string> put_blob(const BlobOwner& owner, std::string bytes) = 0;
  virtual Outcome<std::shared_ptr<const std::string>> get_blob(std::string_view blob_id) = 0;

  [[nodiscard]] virtual AuthState inbox_auth(std::string_view inbox_id, const TokenHash& auth) = 0;
  [[nodiscard]] virtual AuthState mailbox_auth(std::string_view mailbox_id, const TokenHash& auth) = 0;

  // Drops what has outlived the TTL.
  virtual void sweep() = 0;
};

}  // namespace kz::relay
