/*
 * Describes the outcome of one incoming group message as a variant with four alternatives: a
 * payload from a member, a change of epoch, a stored proposal, or an echo of our own message. Each
 * alternative names itself in kTag and pairs its JSON keys with member pointers in fields(), so a
 * new member also needs a row there to become part of the listed JSON form. A consumer first tells
 * the alternatives apart, then uses group_id, which all four carry, to find the group concerned.
 */
#pragma once
// IncomingGroupEvent: what one processed MLS message turned out to be. Written as a JSON object
// tagged by `event`, the other keys in declared order.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "vez_crypto_core/client/inner_payload.hpp"
#include "vez_crypto_core/client/json_fields.hpp"
#include "vez_crypto_core/client/records.hpp"

namespace vez_crypto_core::client {
namespace event {

struct Application {
  static constexpr std::string_view kTag = "application";
  std::string group_id;
  std::uint64_t epoch = 0;
  MemberIdentity sender;
  std::string sender_safety_fingerprint;
  // Starts as false, so an event on which nobody sets it reads as not bound.
  bool sender_identity_bound = false;
  bool sender_identity_conflict = false;
  // Holds an empty Text until assigned, since Text is the first alternative of InnerPayload.
  InnerPayload payload;
  GroupSummary group;
  std::uint32_t ciphertext_bytes = 0;
  static constexpr auto fields() {
    return std::tuple{required("group_id", &Application::group_id),
                      required("epoch", &Application::epoch),
                      required("sender", &Application::sender),
                      required("sender_safety_fingerprint", &Application::sender_safety_fingerprint),
                      required("sender_identity_bound", &Application::sender_identity_bound),
                      required("sender_identity_conflict", &Application::sender_identity_conflict),
                      required("payload", &Application::payload),
                      required("group", &Application::group),
                      required("ciphertext_bytes", &Application::ciphertext_bytes)};
  }
};

struct EpochChanged {
  static constexpr std::string_view kTag = "epoch_changed";
  std::string group_id;
  // Only the id is given for the old mailbox, while the new one comes with its credentials.
  std::string old_mailbox_id;
  BlindMailboxCreds new_mailbox;
  GroupSummary group;
  bool removed_self = false;
  bool own_commit = false;             // our pending commit, come back in its turn
  bool superseded_own_commit = false;  // another commit came first: ours was dropped
  static constexpr auto fields() {
    return std::tuple{required("group_id", &EpochChanged::group_id),
                      required("old_mailbox_id", &EpochChanged::old_mailbox_id),
                      required("new_mailbox", &EpochChanged::new_mailbox), required("group", &EpochChanged::group),
                      required("removed_self", &EpochChanged::removed_self),
                      required("own_commit", &EpochChanged::own_commit),
                      required("superseded_own_commit", &EpochChanged::superseded_own_commit)};
  }
};

// Carries no GroupSummary, unlike Application and EpochChanged.
struct ProposalStored {
  static constexpr std::string_view kTag = "proposal_stored";
  std::string group_id;
  std::uint64_t epoch = 0;
  static constexpr auto fields() {
    return std::tuple{required("group_id", &ProposalStored::group_id), required("epoch", &ProposalStored::epoch)};
  }
};

// Has the same two keys as ProposalStored, so in JSON only the `event` tag tells them apart.
struct OwnEcho {
  static constexpr std::string_view kTag = "own_echo";
  std::string group_id;
  std::uint64_t epoch = 0;
  static constexpr auto fields() {
    return std::tuple{required("group_id", &OwnEcho::group_id), required("epoch", &OwnEcho::epoch)};
  }
};

}  // namespace event

using IncomingGroupEvent = std::variant<event::Application, event::EpochChanged, event::ProposalStored, event::OwnEcho>;

}  // namespace vez_crypto_core::client
