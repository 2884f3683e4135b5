/*
 * Keeps inboxes, mailboxes and blobs in sharded tables, each shard behind its own mutex, under one
 * byte budget that all shards share through atomics. Writes follow one pattern: check the token,
 * reserve the cost, then change the tables, so a refusal for lack of space never leaves an unpaid
 * item. Stored welcomes and messages go to the listener while the shard is still locked. Expired
 * data is dropped when a queue or blob is touched, and the periodic sweep collects the rest.
 */
#include "memory_store.hpp"

#include <sodium.h>

#include "clock.hpp"
#include "limits.hpp"

namespace kz::relay {
namespace {

// What one stored item is charged. Reserving and releasing must both go through this, or the
// budget drifts.
std::size_t cost_of(std::size_t bytes) { return bytes + limits::kItemOverheadBytes; }

}  // namespace

MemoryStore::MemoryStore(std::chrono::milliseconds ttl, std::size_t budget_bytes, StoreListener& listener)
    : ttl_ms_(ttl.count()),
      budget_bytes_(budget_bytes),
      listener_(listener),
      next_seq_(static_cast<std::uint64_t>(now_ms()) * 1000) {}

// Takes no lock; the caller locks the shard's mutex before using its tables.
MemoryStore::Shard& MemoryStore::shard_for(std::string_view id) { return shards_[IdHash{}(id) % kShards]; }

// The end is inclusive: with a TTL of 500, an item stored at 1000 is expired at 1500.
bool MemoryStore::expired(std::int64_t stored_ms, std::int64_t now) const { return stored_ms + ttl_ms_ <= now; }

// Claims budget without a lock, because threads holding different shard mutexes compete for it.
// When another thread changes the total first, the failed exchange reloads `used` and the limit is
// tested again.
bool MemoryStore::reserve(std::size_t bytes) {
  std::size_t used = bytes_used_.load(std::memory_order_relaxed);
  do {
    // Subtracts instead of adding so that a huge request cannot wrap around. With a budget of 100
    // and 70 used, a request for 40 fails because 70 is more than 60.
    if (bytes > budget_bytes_ || used > budget_bytes_ - bytes) return false;
  } while (!bytes_used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

// Pass exactly what was reserved, as the unsigned counters would wrap below zero. Records of
// inboxes and mailboxes are not items, so they are released with a count of 0.
void MemoryStore::release(std::size_t bytes, std::size_t items) {
  bytes_used_.fetch_sub(bytes, std::memory_order_relaxed);
  items_.fetch_sub(items, std::memory_order_relaxed);
}

// Stops at the first item still alive, relying on the queue being in order of arrival. The caller
// holds the shard's mutex.
void MemoryStore::drop_expired(Queue& queue, std::int64_t now) {
  while (!queue.items.empty() && expired(queue.items.front().timestamp_ms, now)) {
    const std::size_t size = queue.items.front().ciphertext.size();
    queue.bytes -= size;
    release(cost_of(size), 1);
    queue.items.pop_front();
  }
}

Outcome<Envelope> MemoryStore::append(Queue& queue, std::string ciphertext, std::size_t max_items,
                                      std::size_t max_bytes, std::int64_t now) {
  // Expired items go first so that they neither fill the queue nor hold budget the new item could
  // use.
  drop_expired(queue, now);
  // The byte test below compares the queue with the limit before subtracting: with 120 bytes held
  // and a limit of 100, the difference would wrap to a huge number and let the item in.
  const std::size_t size = ciphertext.size();
  // A queue may hold more than a large item's limit already (small items past it, from the reserve).
  if (queue.items.size() >= max_items || queue.bytes > max_bytes || size > max_bytes - queue.bytes) {
    return StoreError::full;
  }
  if (!reserve(cost_of(size))) return StoreError::out_of_space;
  items_.fetch_add(1, std::memory_order_relaxed);
  queue.bytes += size;
  // Taken under the shard's mutex, so seqs rise within a queue although all shards draw from the
  // same counter. Gaps between neighbours are normal.
  const std::uint64_t seq = next_seq_.fetch_add(1, std::memory_order_relaxed);
  return queue.items.emplace_back(Envelope{seq, now, std::move(ciphertext)});
}

// `after_seq` itself is excluded. Items are copied and stay queued, so a client can fetch the same
// range again until it expires.
std::vector<Envelope> MemoryStore::items_after(const Queue& queue, std::uint64_t after_seq) {
  std::vector<Envelope> result;
  for (const Envelope& item : queue.items) {
    if (item.seq > after_seq) result.push_back(item);
  }
  return result;
}

Outcome<std::size_t> MemoryStore::publish_key_packages(std::string_view inbox_id, const InboxClaim& claim,
                                                       std::vector<std::string> one_time,
                                                       std::optional<std::string> last_resort) {
  // Works in three phases under one lock: decide, reserve, change. Every refusal comes before the
  // first change, so a failed publish leaves the inbox as it was.
  Shard& shard = shard_for(inbox_id);
  std::lock_guard lock(shard.mutex);
  auto it = shard.inboxes.find(inbox_id);
  const bool known = it != shard.inboxes.end();
  // An inbox created by an early welcome is known but has no binding, and is judged here just like
  // a missing one.
  const BindingStep step = binding_step(known ? it->second.binding : std::nullopt, claim);
  if (step == BindingStep::refuse) return StoreError::forbidden;
  const bool take_over = step == BindingStep::take_over;
  // A takeover discards the packages held so far, so they do not count against the new owner's
  // limit.
  const std::size_t held = known && !take_over ? it->second.key_packages.size() : 0;
  // Cannot wrap, since this check is what keeps the held count within the limit. A batch that does
  // not fit is refused whole: with a limit of 10 and 8 held, 3 more add none.
  if (one_time.size() > limits::kMaxKeyPackagesPerInbox - held) return StoreError::too_many;

  // One reservation covers the whole batch. What a takeover or a replaced last resort gives back
  // is released only afterwards, so the budget must briefly have room for both old and new.
  std::size_t cost = known ? 0 : limits::kRecordOverheadBytes;
  for (const std::string& package : one_time) cost += cost_of(package.size());
  if (last_resort) cost += cost_of(last_resort->size());
  if (!reserve(cost)) return StoreError::out_of_space;

  if (!known) it = shard.inboxes.emplace(std::string(inbox_id), Inbox{}).first;
  Inbox& inbox = it->second;
  if (take_over) {
    // The first comer's packages were never the owner's: nobody may be handed them.
    for (const std::string& package : inbox.key_packages) release(cost_of(package.size()), 1);
    // Only packages are cleared; welcomes already queued stay for the new owner to fetch.
    inbox.key_packages.clear();
    if (inbox.last_resort) release(cost_of(inbox.last_resort->size()), 1);
    inbox.last_resort.reset();
  }
  if (step != BindingStep::keep) inbox.binding = claim;
  items_.fetch_add(one_time.size(), std::memory_order_relaxed);
  for (std::string& package : one_time) inbox.key_packages.push_back(std::move(package));
  if (last_resort) {
    // The new package was paid for in the batch, so the old one's cost goes back before it is
    // overwritten.
    if (inbox.last_resort) release(cost_of(inbox.last_resort->size()), 1);
    items_.fetch_add(1, std::memory_order_relaxed);
    inbox.last_resort = std::move(last_resort);
  }
  // The last resort package is not included in this count.
  return inbox.key_packages.size();
}

Outcome<std::size_t> MemoryStore::count_key_packages(std::string_view inbox_id, const TokenHash& auth) {
  Shard& shard = shard_for(inbox_id);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.inboxes.find(inbox_id);
  // An inbox that exists only because of a welcome reports unknown, the same as one that does not
  // exist.
  if (it == shard.inboxes.end() || !it->second.binding) return StoreError::unknown;
  if (!it->second.binding->auth.matches(auth)) return StoreError::forbidden;
  return it->second.key_packages.size();
}

Outcome<std::string> MemoryStore::claim_key_package(std::string_view inbox_id) {
  Shard& shard = shard_for(inbox_id);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.inboxes.find(inbox_id);
  if (it == shard.inboxes.end() || !it->second.binding) return StoreError::unknown;
  Inbox& inbox = it->second;
  // One-time packages go out oldest first and are removed under the lock, so no two callers get
  // the same one. The last resort is copied and kept, so it can be handed out repeatedly once the
  // others run out.
  if (!inbox.key_packages.empty()) {
    std::string package = std::move(inbox.key_packages.front());
    inbox.key_packages.pop_front();
    release(cost_of(package.size()), 1);
    return package;
  }
  if (inbox.last_resort) return *inbox.last_resort;
  return StoreError::exhausted;
}

Outcome<Receipt> MemoryStore::post_welcome(std::string_view inbox_id, std::string ciphertext) {
  Shard& shard = shard_for(inbox_id);
  std::lock_guard lock(shard.mutex);
  auto it = shard.inboxes.find(inbox_id);
  // A welcome may arrive before the owner has published. The record made here has no binding, and
  // if the append then fails it stays, still charged, until a sweep finds it empty.
  if (it == shard.inboxes.end()) {
    if (!reserve(limits::kRecordOverheadBytes)) return StoreError::out_of_space;
    it = shard.inboxes.emplace(std::string(inbox_id), Inbox{}).first;
  }
  Inbox& inbox = it->second;
  Outcome<Envelope> stored = append(inbox.welcomes, std::move(ciphertext), limits::kMaxWelcomesPerInbox,
                                    limits::kMaxWelcomeBytesPerInbox, now_ms());
  if (!stored.ok()) return stored.error();
  // Called with the shard locked, so the listener sees an inbox's welcomes in seq order. It must
  // not call back into this store, as locking the same shard's mutex again would deadlock.
  if (inbox.binding) listener_.on_welcome(inbox_id, inbox.binding->auth, stored.value());
  return Receipt{stored.value().seq, stored.value().timestamp_ms};
}

Outcome<std::vector<Envelope>> MemoryStore::fetch_welcomes(std::string_view inbox_id, const TokenHash& auth,
                                                           std::uint64_t after_seq) {
  Shard& shard = shard_for(inbox_id);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.inboxes.find(inbox_id);
  if (it == shard.inboxes.end() || !it->second.binding) return StoreError::unknown;
  if (!it->second.binding->auth.matches(auth)) return StoreError::forbidden;
  // Makes expiry exact for readers, whatever the interval between sweeps.
  drop_expired(it->second.welcomes, now_ms());
  return items_after(it->second.welcomes, after_seq);
}

Outcome<Receipt> MemoryStore::post_to_mailbox(std::string_view mailbox_id, const TokenHash& auth,
                                              std::string ciphertext) {
  Shard& shard = shard_for(mailbox_id);
  std::lock_guard lock(shard.mutex);
  const std::int64_t now = now_ms();
  auto it = shard.mailboxes.find(mailbox_id);
  if (it == shard.mailboxes.end()) {
    if (!reserve(limits::kRecordOverheadBytes)) return StoreError::out_of_space;
    // The first post binds the mailbox to its token; later posts and fetches must present the same
    // one.
    it = shard.mailboxes.emplace(std::string(mailbox_id), Mailbox{auth, {}, now}).first;
  } else if (!it->second.auth.matches(auth)) {
    return StoreError::forbidden;
  }
  Mailbox& mailbox = it->second;
  // Set only after the token matched, so a refused request does not prolong the binding.
  mailbox.last_used_ms = now;
  // Read the size before the move below empties the string.
  const limits::QueueLimit limit = limits::mailbox_limit_for(ciphertext.size());
  Outcome<Envelope> stored = append(mailbox.messages, std::move(ciphertext), limit.items, limit.bytes, now);
  if (!stored.ok()) return stored.error();
  listener_.on_mailbox_message(mailbox_id, mailbox.auth, stored.value());
  return Receipt{stored.value().seq, stored.value().timestamp_ms};
}

Outcome<std::vector<Envelope>> MemoryStore::fetch_mailbox(std::string_view mailbox_id, const TokenHash& auth,
                                                          std::uint64_t after_seq) {
  Shard& shard = shard_for(mailbox_id);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.mailboxes.find(mailbox_id);
  if (it == shard.mailboxes.end()) return StoreError::unknown;
  if (!it->second.auth.matches(auth)) return StoreError::forbidden;
  const std::int64_t now = now_ms();
  // Reading counts as use too, so a mailbox that is polled but empty keeps its binding.
  it->second.last_used_ms = now;
  drop_expired(it->second.messages, now);
  return items_after(it->second.messages, after_seq);
}

Outcome<std::string> MemoryStore::put_blob(const BlobOwner& owner, std::string bytes) {
  const std::int64_t now = now_ms();
  {
    // The inner scope frees the owner's shard before the blob's shard is locked. Both ids may fall
    // into the same shard, and holding the first lock would then deadlock.
    Shard& shard = shard_for(owner.id);
    std::lock_guard lock(shard.mutex);
    if (owner.kind == BlobOwner::Kind::inbox) {
      const auto it = shard.inboxes.find(owner.id);
      // An inbox must already be bound to own a blob, whereas an unknown mailbox is created and
      // bound by the upload, as with a first post.
      if (it == shard.inboxes.end() || !it->second.binding) return StoreError::forbidden;
      if (!it->second.binding->auth.matches(owner.token)) return StoreError::forbidden;
    } else {
      auto it = shard.mailboxes.find(owner.id);
      if (it == shard.mailboxes.end()) {
        if (!reserve(limits::kRecordOverheadBytes)) return StoreError::out_of_space;
        it = shard.mailboxes.emplace(owner.id, Mailbox{owner.token, {}, now}).first;
      } else if (!it->second.auth.matches(owner.token)) {
        return StoreError::forbidden;
      }
      it->second.last_used_ms = now;
    }
  }
  if (!reserve(cost_of(bytes.size()))) return StoreError::out_of_space;
  items_.fetch_add(1, std::memory_order_relaxed);
  std::string id = random_hex_id();
  Shard& shard = shard_for(id);
  std::lock_guard lock(shard.mutex);
  // Shared ownership lets get_blob return the bytes without copying them, and lets a reader finish
  // after the blob has been erased.
  shard.blobs.emplace(id, Blob{std::make_shared<const std::string>(std::move(bytes)), now});
  return id;
}

Outcome<std::shared_ptr<const std::string>> MemoryStore::get_blob(std::string_view blob_id) {
  Shard& shard = shard_for(blob_id);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.blobs.find(blob_id);
  if (it == shard.blobs.end()) return StoreError::unknown;
  // An expired blob that has not been swept yet is removed here and reported as if it had never
  // existed. Its size must be read before the erase.
  if (expired(it->second.stored_ms, now_ms())) {
    release(cost_of(it->second.bytes->size()), 1);
    shard.blobs.erase(it);
    return StoreError::unknown;
  }
  return it->second.bytes;
}

AuthState MemoryStore::inbox_auth(std::string_view inbox_id, const TokenHash& auth) {
  Shard& shard = shard_for(inbox_id);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.inboxes.find(inbox_id);
  // Missing and unbound inboxes give the same answer, which LiveChannel accepts as a subscription
  // made ahead of the binding.
  if (it == shard.inboxes.end() || !it->second.binding) return AuthState::unbound;
  return it->second.binding->auth.matches(auth) ? AuthState::match : AuthState::mismatch;
}

AuthState MemoryStore::mailbox_auth(std::string_view mailbox_id, const TokenHash& auth) {
  Shard& shard = shard_for(mailbox_id);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.mailboxes.find(mailbox_id);
  if (it == shard.mailboxes.end()) return AuthState::unbound;
  return it->second.auth.matches(auth) ? AuthState::match : AuthState::mismatch;
}

void MemoryStore::sweep_shard(Shard& shard, std::int64_t now) {
  std::lock_guard lock(shard.mutex);
  // Bound inboxes stay: they are identities that publish key packages (publishing binds). Unbound
  // ones exist only for the welcomes posted to them, so only their record is left to release.
  for (auto it = shard.inboxes.begin(); it != shard.inboxes.end();) {
    Inbox& inbox = it->second;
    drop_expired(inbox.welcomes, now);
    if (inbox.binding || !inbox.welcomes.items.empty()) {
      ++it;
      continue;
    }
    release(limits::kRecordOverheadBytes, 0);
    it = shard.inboxes.erase(it);
  }
  // A mailbox's binding lapses once it is empty and unused for the TTL.
  for (auto it = shard.mailboxes.begin(); it != shard.mailboxes.end();) {
    Mailbox& mailbox = it->second;
    drop_expired(mailbox.messages, now);
    if (!mailbox.messages.items.empty() || !expired(mailbox.last_used_ms, now)) {
      ++it;
      continue;
    }
    release(limits::kRecordOverheadBytes, 0);
    it = shard.mailboxes.erase(it);
  }
  // The predicate also returns the budget, so it must release exactly when it answers true.
  std::erase_if(shard.blobs, [&](const auto& entry) {
    if (!expired(entry.second.stored_ms, now)) return false;
    release(cost_of(entry.second.bytes->size()), 1);
    return true;
  });
}

void MemoryStore::sweep() {
  // One time serves all shards, and they are locked one after another, so requests to the other
  // shards carry on meanwhile.
  const std::int64_t now = now_ms();
  for (Shard& shard : shards_) sweep_shard(shard, now);
}

MemoryStore::Stats MemoryStore::stats() const {
  // Two separate loads: under concurrent writes the figures may belong to slightly different
  // moments.
  return {bytes_used_.load(std::memory_order_relaxed), items_.load(std::memory_order_relaxed)};
}

}  // namespace kz::relay
