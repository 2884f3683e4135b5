/*
 * Answers each text frame of one client with a JSON reply and keeps that client's hub
 * subscriptions in step. The text is parsed into a variant, std::visit picks the handler, and the
 * subscribe handlers ask the store about the token before they touch the hub. The members that
 * remember subscribed names mirror what the hub holds under this channel's id, so the destructor
 * can undo all of it.
 */
#include "live_channel.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "limits.hpp"

namespace kz::relay {
namespace {

using nlohmann::json;

std::string error_reply(std::string_view error, std::string_view op = {}) {
  json reply{{"type", "error"}, {"error", error}};
  // Frames that failed to parse have no op to name, so their reply holds just "type" and "error".
  if (!op.empty()) reply["op"] = op;
  return reply.dump();
}

}  // namespace

LiveChannel::LiveChannel(Store& store, Hub& hub, std::weak_ptr<Subscriber> self)
    : store_(store), hub_(hub), self_(std::move(self)), id_(hub.next_subscriber_id()) {}

LiveChannel::~LiveChannel() {
  if (welcome_inbox_) hub_.unsubscribe(Hub::Topic::welcome, *welcome_inbox_, id_);
  for (const std::string& mailbox_id : mailboxes_) {
    hub_.unsubscribe(Hub::Topic::mailbox, mailbox_id, id_);
  }
}

std::string LiveChannel::handle(std::string_view text) {
  // A frame type added to the variant without an on() overload fails to compile here.
  return std::visit([this](const auto& frame) { return on(frame); }, parse_client_frame(text));
}

std::string LiveChannel::on(const PingFrame&) { return R"({"type":"pong"})"; }

// An inbox that is not bound yet is accepted: pushes start once its owner binds it with the
// same token, and a token that does not match then gets nothing.
std::string LiveChannel::on(const SubscribeWelcomeFrame& frame) {
  const TokenHash auth = TokenHash::of(frame.auth);
  if (store_.inbox_auth(frame.inbox_id, auth) == AuthState::mismatch) {
    return error_reply("forbidden", "subscribe_welcome");
  }
  // Runs after the token check, so a refused request leaves the earlier subscription in place. One
  // channel follows one inbox at a time.
  if (welcome_inbox_ && *welcome_inbox_ != frame.inbox_id) {
    hub_.unsubscribe(Hub::Topic::welcome, *welcome_inbox_, id_);
  }
  hub_.subscribe(Hub::Topic::welcome, frame.inbox_id, id_, self_, auth);
  welcome_inbox_ = frame.inbox_id;
  return json{{"type", "subscribed"}, {"inbox_id", frame.inbox_id}}.dump();
}

std::string LiveChannel::on(const SubscribeMailboxFrame& frame) {
  const TokenHash auth = TokenHash::of(frame.auth);
  if (store_.mailbox_auth(frame.mailbox_id, auth) == AuthState::mismatch) {
    return error_reply("forbidden", "subscribe_mailbox");
  }
  // One search gives both the membership test and the insertion point that keeps the list sorted.
  const auto at = std::lower_bound(mailboxes_.begin(), mailboxes_.end(), frame.mailbox_id);
  const bool known = at != mailboxes_.end() && *at == frame.mailbox_id;
  // A mailbox already in the list passes even at the limit, and is subscribed again with the new
  // token hash.
  if (!known && mailboxes_.size() >= limits::kMaxSubscriptionsPerChannel) {
    return error_reply("too many subscriptions", "subscribe_mailbox");
  }
  hub_.subscribe(Hub::Topic::mailbox, frame.mailbox_id, id_, self_, auth);
  if (!known) mailboxes_.insert(at, frame.mailbox_id);
  return json{{"type", "subscribed"}, {"mailbox_id", frame.mailbox_id}}.dump();
}

std::string LiveChannel::on(const UnsubscribeMailboxFrame& frame) {
  // Needs no token, and a name that was not subscribed gets the same "unsubscribed" reply, so a
  // client may repeat it.
  const auto at = std::lower_bound(mailboxes_.begin(), mailboxes_.end(), frame.mailbox_id);
  if (at != mailboxes_.end() && *at == frame.mailbox_id) {
    mailboxes_.erase(at);
    hub_.unsubscribe(Hub::Topic::mailbox, frame.mailbox_id, id_);
  }
  return json{{"type", "unsubscribed"}, {"mailbox_id", frame.mailbox_id}}.dump();
}

std::string LiveChannel::on(const InvalidFrame& frame) { return error_reply(frame.reason); }

}  // namespace kz::relay
