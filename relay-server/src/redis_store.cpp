#include "redis_store.hpp"

#include <sodium.h>

#include <array>
#include <charconv>
#include <mutex>

#include <openssl/evp.h>

#include "clock.hpp"
#include "ids.hpp"
#include "limits.hpp"
#include "log.hpp"

namespace kz::relay {
namespace {

using namespace std::chrono_literals;
using Command = RedisLink::Command;

constexpr std::string_view kPushChannel = "kz:push";
constexpr std::string_view kSeqKey = "kz:seq";
// Seq hints are taken from Redis in blocks, so a post costs one round trip, not two.
constexpr long long kSeqBlock = 1024;
// A busy machine may take a while to hand over a full mailbox (64 MiB); a stopped Redis fails at once.
constexpr auto kCommandTimeout = 5s;
constexpr auto kBudgetRefresh = 1s;
// How often the push listener looks up from waiting, and waits before connecting again.
constexpr auto kResubscribeDelay = 250ms;
constexpr auto kMapRefresh = 1s;

// Drops a queue's expired items from its front; entries are "SEQ:TS:CIPHERTEXT".
constexpr std::string_view kTrim = R"(
local function trim(meta, list, now, ttl)
  while true do
    local head = redis.call('LINDEX', list, 0)
    if not head then return end
    local prefix, ts = string.match(head, '^(%d+:(%d+):)')
    if tonumber(ts) + ttl > now then return end
    redis.call('LPOP', list)
    redis.call('HINCRBY', meta, 'bytes', #prefix - #head)
  end
end
)";

// KEYS meta list binding;
// ARGV now ttl seq_hint max_items max_bytes auth ciphertext channel origin kind id.
// A mailbox (auth given) is bound by its first post; a welcome goes to anyone's inbox and is
// announced only when the inbox is bound.
constexpr std::string_view kPost = R"(
local now, ttl = tonumber(ARGV[1]), tonumber(ARGV[2])
local meta, list = KEYS[1], KEYS[2]
local bound
if ARGV[6] ~= '' then
  bound = redis.call('HGET', meta, 'auth')
  if not bound then
    redis.call('HSET', meta, 'auth', ARGV[6])
    bound = ARGV[6]
  elseif bound ~= ARGV[6] then
    return {'forbidden'}
  end
else
  bound = redis.call('HGET', KEYS[3], 'auth')
end
trim(meta, list, now, ttl)
local ct = ARGV[7]
local bytes = tonumber(redis.call('HGET', meta, 'bytes') or '0')
redis.call('PEXPIRE', meta, ttl)
if redis.call('LLEN', list) >= tonumber(ARGV[4]) or #ct > tonumber(ARGV[5]) - bytes then
  return {'full'}
end
local seq = math.max(tonumber(ARGV[3]), tonumber(redis.call('HGET', meta, 'last') or '0') + 1)
local entry = string.format('%d:%d:', seq, now) .. ct
redis.call('RPUSH', list, entry)
redis.call('HSET', meta, 'bytes', bytes + #ct, 'last', seq)
redis.call('PEXPIRE', meta, ttl)
redis.call('PEXPIRE', list, ttl)
if bound then
  redis.call('PUBLISH', ARGV[8], ARGV[9] .. ARGV[10] .. #ARGV[11] .. ':' .. ARGV[11] .. bound .. entry)
end
return {'ok', seq, now, bound}
)";

// KEYS meta list binding; ARGV now ttl auth touch.
constexpr std::string_view kFetch = R"(
local now, ttl = tonumber(ARGV[1]), tonumber(ARGV[2])
local bound = redis.call('HGET', KEYS[3], 'auth')
if not bound then return {'unknown'} end
if bound ~= ARGV[3] then return {'forbidden'} end
trim(KEYS[1], KEYS[2], now, ttl)
if ARGV[4] == '1' then
  redis.call('PEXPIRE', KEYS[1], ttl)
  redis.call('PEXPIRE', KEYS[2], ttl)
end
return {'ok', redis.call('LRANGE', KEYS[2], 0, -1)}
)";

// KEYS binding kp lr; ARGV expected_auth expected_key step new_auth new_key max has_lr lr
// packages... The binding was read and judged by the caller; when it changed meanwhile the
// caller judges again.
constexpr std::string_view kPublish = R"(
local current = redis.call('HMGET', KEYS[1], 'auth', 'key')
if (current[1] or '') ~= ARGV[1] or (current[2] or '') ~= ARGV[2] then return {'retry'} end
local take_over = ARGV[3] == 'take_over'
local held = take_over and 0 or redis.call('LLEN', KEYS[2])
if #ARGV - 8 > tonumber(ARGV[6]) - held then return {'too_many'} end
if take_over then redis.call('DEL', KEYS[2], KEYS[3]) end
if ARGV[3] ~= 'keep' then
  redis.call('HSET', KEYS[1], 'auth', ARGV[4])
  if ARGV[5] ~= '' then redis.call('HSET', KEYS[1], 'key', ARGV[5]) end
end
for i = 9, #ARGV do redis.call('RPUSH', KEYS[2], ARGV[i]) end
if ARGV[7] == '1' then redis.call('SET', KEYS[3], ARGV[8]) end
return {'ok', redis.call('LLEN', KEYS[2])}
)";

// KEYS binding kp lr.
constexpr std::string_view kClaim = R"(
if redis.call('HEXISTS', KEYS[1], 'auth') == 0 then return {'unknown'} end
local package = redis.call('LPOP', KEYS[2]) or redis.call('GET', KEYS[3])
if package then return {'ok', package} end
return {'exhausted'}
)";

// KEYS meta list; ARGV auth ttl. Binds an unused mailbox for a blob upload.
constexpr std::string_view kBindMailbox = R"(
local bound = redis.call('HGET', KEYS[1], 'auth')
if not bound then
  redis.call('HSET', KEYS[1], 'auth', ARGV[1])
elseif bound ~= ARGV[1] then
  return {'forbidden'}
end
redis.call('PEXPIRE', KEYS[1], tonumber(ARGV[2]))
redis.call('PEXPIRE', KEYS[2], tonumber(ARGV[2]))
return {'ok'}
)";

// Builds "kz:KIND:{ID}SUFFIX", so tagged("i", "abc", ":kp") gives "kz:i:{abc}:kp". A Redis Cluster
// picks the slot from the part in braces, which keeps the keys of one id together and lets one
// script use them all.
std::string tagged(std::string_view kind, std::string_view id, std::string_view suffix = {}) {
  std::string key;
  // The 6 extra bytes are the fixed pieces: "kz:" is 3, ":{" is 2 and "}" is 1.
  key.reserve(kind.size() + id.size() + suffix.size() + 6);
  key.append("kz:").append(kind).append(":{").append(id).append("}").append(suffix);
  return key;
}

std::string number(std::int64_t value) { return std::to_string(value); }

// Reads the digits at the front and stops at the first other character, so "12x" gives 12. Text
// with no leading number, or a number too large for T, gives none. Callers that care where the
// number ends must cut the text first.
template <typename T>
std::optional<T> number_of(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

// "SEQ:TS:CIPHERTEXT" as stored; none when malformed.
std::optional<Envelope> parse_entry(std::string_view entry) {
  // Only the first two colons separate fields, because the ciphertext may hold colons of its own:
  // "7:1000:a:b" gives seq 7, time 1000 and ciphertext "a:b".
  const std::size_t first = entry.find(':');
  // A missing first colon carries over as npos, so the one test below covers both colons.
  const std::size_t second = first == std::string_view::npos ? first : entry.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto seq = number_of<std::uint64_t>(entry.substr(0, first));
  const auto ts = number_of<std::int64_t>(entry.substr(first + 1, second - first - 1));
  if (!seq || !ts) return std::nullopt;
  return Envelope{*seq, *ts, std::string(entry.substr(second + 1))};
}

// The script's status word: "ok" or the name of a refusal.
StoreError error_of(std::string_view status) {
  // The words must match those the Lua scripts return. A word not listed becomes unavailable;
  // "retry" does not get here, since publish_key_packages() handles it first.
  if (status == "forbidden") return StoreError::forbidden;
  if (status == "unknown") return StoreError::unknown;
  if (status == "full") return StoreError::full;
  if (status == "too_many") return StoreError::too_many;
  if (status == "exhausted") return StoreError::exhausted;
  return StoreError::unavailable;
}

struct Script {
  std::string text;  // with the shared helper in front
  std::string sha;   // how Redis names it: the SHA-1 of its text
};

// Every script, loaded once per Redis start; a Redis that lost them (restarted) gets the text.
class Scripts {
 public:
  // The order is the index into scripts_ and must match the list of bodies in the constructor;
  // count stays last because it sizes both arrays.
  enum Id { post, fetch, publish, claim, bind_mailbox, count };

  Scripts() {
    // Same order as Id. Swapping two entries would compile and run the wrong script for an id.
    const std::array<std::string_view, count> bodies{kPost, kFetch, kPublish, kClaim, kBindMailbox};
    for (std::size_t i = 0; i < count; ++i) {
      // trim is a local Lua function, so it is visible only within the same script text; hence it
      // is put in front of each body, including those that do not call it.
      scripts_[i].text = std::string(kTrim).append(bodies[i]);
      std::array<unsigned char, 20> digest{};
      unsigned int length = 0;
      // Hashes the very string that EVAL sends later. Redis names a script by the SHA-1 of its
      // text, so a difference of one byte would make EVALSHA miss every time.
      EVP_Digest(scripts_[i].text.data(), scripts_[i].text.size(), digest.data(), &length, EVP_sha1(), nullptr);
      // sodium_bin2hex also writes a closing NUL, so 20 digest bytes need 41 characters; dropping
      // the last one below leaves the 40 hex digits Redis expects.
      scripts_[i].sha.resize(digest.size() * 2 + 1);
      sodium_bin2hex(scripts_[i].sha.data(), scripts_[i].sha.size(), digest.data(), digest.size());
      scripts_[i].sha.pop_back();
    }
  }

  // Answers the script's reply; its first element is the status word.
  // `acknowledged` for a script whose write the client is told of (see RedisLink).
  RedisReply run(RedisLink& link, Id id, std::initializer_list<std::string_view> keys,
                 const std::vector<std::string_view>& args, bool acknowledged = false) const {
    const Script& script = scripts_[id];
    const std::string key_count = std::to_string(keys.size());
    Command command{"EVALSHA", script.sha, key_count};
    command.insert(command.end(), keys.begin(), keys.end());
    command.insert(command.end(), args.begin(), args.end());
    const auto send = [&] { return acknowledged ? link.acknowledged(command) : link.command(command); };
    RedisReply reply = send();
    if (reply.is_error() && reply.text().starts_with("NOSCRIPT")) {
      command[0] = "EVAL";
      command[1] = script.text;  // Redis restarted, or a replica took over, and forgot it
      reply = send();
    }
    if (reply.is_error() || reply.size() == 0) {
      throw RedisUnavailable("redis: " + std::string(reply.text()));
    }
    return reply;
  }

 private:
  std::array<Script, count> scripts_;
};

// Built on first use, which C++ makes safe when several threads arrive together, and constant
// afterwards, so request threads share it without a lock.
const Scripts& scripts() {
  static const Scripts instance;
  return instance;
}

// The first element of a script's reply.
std::string_view status_of(const RedisReply& reply) { return reply.element(0).text(); }

// Runs one store operation; Redis being away becomes StoreError::unavailable.
template <typename T, typename Work>
Outcome<T> guarded(RedisRouter& router, Work&& work) {
  try {
    return router.with(std::forward<Work>(work));
  } catch (const RedisUnavailable& error) {
    log_info(error.what());
    return StoreError::unavailable;
  }
}

// An absent key becomes an empty view, which the publish script takes to mean that the stored key
// is left as it is. The view points into the caller's key.
std::string_view key_bytes(const std::optional<IdentityKey>& key) {
  if (!key) return {};
  return {reinterpret_cast<const char*>(key->data()), key->size()};
}

// Returns none, meaning unbound, when the auth field does not hold a token hash.
std::optional<InboxBinding> binding_of(const RedisReply& auth, const RedisReply& key) {
  const auto hash = TokenHash::from_bytes(auth.text());
  if (!hash) return std::nullopt;
  InboxBinding binding{*hash, std::nullopt};
  // A key field of any other length, such as the empty text of a missing field, counts as no
  // proven key.
  if (key.text().size() == IdentityKey{}.size()) {
    binding.proven_key.emplace();
    std::copy_n(key.text().data(), binding.proven_key->size(), binding.proven_key->begin());
  }
  return binding;
}

// The publish script compares against "take_over" and "keep", and treats any other word as a plain
// bind. The caller returns on refuse before asking for a name.
std::string_view step_name(BindingStep step) {
  switch (step) {
    case BindingStep::keep: return "keep";
    case BindingStep::take_over: return "take_over";
    default: return "bind";
  }
}

}  // namespace

// The keys of one welcome inbox or mailbox queue, and where its binding lives.
struct RedisStore::QueueKeys {
  // Hash with the counters of the queue: bytes is the ciphertext size held, last the highest seq
  // given out.
  std::string meta;
  // The stored entries, oldest at the front, so trimming can stop at the first one that has not
  // expired.
  std::string list;
  // Hash whose auth field decides who may fetch. For a mailbox it is the same key as meta.
  std::string binding;
  std::string_view kind;  // as announced on the push channel
  // Points into the caller's string, so a QueueKeys must not outlive the id it was made from.
  std::string_view id;
  std::size_t max_items;
  std::size_t max_bytes;
  bool mailbox;  // bound by its first post, kept alive by use

  // The counters live apart from the inbox binding, so they can expire with the welcomes while the
  // binding stays.
  static QueueKeys welcomes(std::string_view inbox_id) {
    return {tagged("i", inbox_id, ":wm"),
            tagged("i", inbox_id, ":w"),
            tagged("i", inbox_id),
            "w",
            inbox_id,
            limits::kMaxWelcomesPerInbox,
            limits::kMaxWelcomeBytesPerInbox,
            false};
  }
  static QueueKeys mailbox_of(std::string_view mailbox_id) {
    std::string meta = tagged("m", mailbox_id);
    // Copied before meta is moved into the result; a mailbox keeps its token and its counters in
    // one hash, and both expire together.
    std::string binding = meta;
    return {std::move(meta), tagged("m", mailbox_id, ":q"), std::move(binding),          "m",
            mailbox_id,      limits::kMaxItemsPerMailbox,   limits::kMaxBytesPerMailbox, true};
  }
};

RedisStore::RedisStore(const RedisAddress& address, std::chrono::milliseconds ttl, std::size_t budget_bytes,
                       StoreListener& listener)
    : router_(address, kCommandTimeout),
      ttl_ms_(ttl.count()),
      budget_bytes_(budget_bytes),
      listener_(listener),
      origin_(random_hex_id()) {
  // Fails the start when Redis is not there at all; later outages are answered with 503.
  router_.with([](RedisLink& link) { return link.command({"PING"}); });
  refresh_budget();
  listener_thread_ = std::thread([this] { listen(); });
}

// The thread looks at the flag between waits of kResubscribeDelay, so the join normally takes
// about that long, or more while a connection attempt is under way. Without the join it would go
// on using members already destroyed.
RedisStore::~RedisStore() {
  stopping_ = true;
  listener_thread_.join();
}

std::uint64_t RedisStore::next_seq_hint(RedisLink& link) {
  std::lock_guard lock(seq_mutex_);
  if (next_seq_ == seq_end_) {
    // Acknowledged: a counter that went back after a failover would hand out a block twice.
    const long long top = link.acknowledged({"INCRBY", kSeqKey, std::to_string(kSeqBlock)}).integer();
    if (top < kSeqBlock) throw RedisUnavailable("redis: seq counter");
    seq_end_ = static_cast<std::uint64_t>(top) + 1;
    next_seq_ = seq_end_ - kSeqBlock;
  }
  return next_seq_++;
}

Outcome<std::size_t> RedisStore::publish_key_packages(std::string_view inbox_id, const InboxClaim& claim,
                                                      std::vector<std::string> one_time,
                                                      std::optional<std::string> last_resort) {
  if (over_budget()) return StoreError::out_of_space;
  const std::string binding = tagged("i", inbox_id);
  const std::string packages = tagged("i", inbox_id, ":kp");
  const std::string last = tagged("i", inbox_id, ":lr");
  const std::string max = std::to_string(limits::kMaxKeyPackagesPerInbox);
  return guarded<std::size_t>(router_, [&](RedisLink& link) -> Outcome<std::size_t> {
    // Another instance may change the binding between reading and writing; then judge again.
    for (int attempt = 0; attempt < 8; ++attempt) {
      const RedisReply current = link.command({"HMGET", binding, "auth", "key"});
      const BindingStep step = binding_step(binding_of(current.element(0), current.element(1)), claim);
      if (step == BindingStep::refuse) return StoreError::forbidden;
      std::vector<std::string_view> args{current.element(0).text(),
                                         current.element(1).text(),
                                         step_name(step),
                                         claim.auth.bytes(),
                                         key_bytes(claim.proven_key),
                                         max,
                                         last_resort ? "1" : "0",
                                         last_resort ? std::string_view(*last_resort) : ""};
      args.insert(args.end(), one_time.begin(), one_time.end());
      const RedisReply reply = scripts().run(link, Scripts::publish, {binding, packages, last}, args, true);
      const std::string_view status = status_of(reply);
      if (status == "retry") continue;
      if (status != "ok") return error_of(status);
      return static_cast<std::size_t>(reply.element(1).integer());
    }
    return StoreError::unavailable;
  });
}

Outcome<std::size_t> RedisStore::count_key_packages(std::string_view inbox_id, const TokenHash& auth) {
  const std::string binding = tagged("i", inbox_id);
  const std::string packages = tagged("i", inbox_id, ":kp");
  const std::array<Command, 2> commands{Command{"HGET", binding, "auth"}, Command{"LLEN", packages}};
  return guarded<std::size_t>(router_, [&](RedisLink& link) -> Outcome<std::size_t> {
    const std::vector<RedisReply> replies = link.pipeline(commands);
    const auto bound = TokenHash::from_bytes(replies[0].text());
    if (!bound) return StoreError::unknown;
    if (!bound->matches(auth)) return StoreError::forbidden;
    return static_cast<std::size_t>(replies[1].integer());
  });
}

Outcome<std::string> RedisStore::claim_key_package(std::string_view inbox_id) {
  return guarded<std::string>(router_, [&](RedisLink& link) -> Outcome<std::string> {
    const RedisReply reply =
        scripts().run(link, Scripts::claim,
                      {tagged("i", inbox_id), tagged("i", inbox_id, ":kp"), tagged("i", inbox_id, ":lr")}, {}, true);
    if (status_of(reply) != "ok") return error_of(status_of(reply));
    return std::string(reply.element(1).text());
  });
}

Outcome<Receipt> RedisStore::post(const QueueKeys& keys, std::string_view auth, std::string_view ciphertext) {
  if (over_budget()) return StoreError::out_of_space;
  return guarded<Receipt>(router_, [&](RedisLink& link) -> Outcome<Receipt> {
    const std::string now = number(now_ms());
    const std::string ttl = number(ttl_ms_);
    const std::string seq = std::to_string(next_seq_hint(link));
    const limits::QueueLimit limit =
        keys.mailbox ? limits::mailbox_limit_for(ciphertext.size()) : limits::QueueLimit{keys.max_items, keys.max_bytes};
    const std::string max_items = std::to_string(limit.items);
    const std::string max_bytes = std::to_string(limit.bytes);
    const RedisReply reply = scripts().run(
        link, Scripts::post, {keys.meta, keys.list, keys.binding},
        {now, ttl, seq, max_items, max_bytes, auth, ciphertext, kPushChannel, origin_, keys.kind, keys.id}, true);
    if (status_of(reply) != "ok") return error_of(status_of(reply));
    const Envelope stored{static_cast<std::uint64_t>(reply.element(1).integer()), reply.element(2).integer(),
                          std::string(ciphertext)};
    // This instance's own subscribers hear of it before the post is answered, as with the
    // memory store; other instances hear of it through the channel.
    if (reply.size() > 3) {
      if (const auto bound = TokenHash::from_bytes(reply.element(3).text())) {
        announce(keys.kind, keys.id, *bound, stored);
      }
    }
    return Receipt{stored.seq, stored.timestamp_ms};
  });
}

Outcome<std::vector<Envelope>> RedisStore::fetch(const QueueKeys& keys, const TokenHash& auth,
                                                 std::uint64_t after_seq) {
  using Envelopes = std::vector<Envelope>;
  return guarded<Envelopes>(router_, [&](RedisLink& link) -> Outcome<Envelopes> {
    const std::string now = number(now_ms());
    const std::string ttl = number(ttl_ms_);
    const RedisReply reply = scripts().run(link, Scripts::fetch, {keys.meta, keys.list, keys.binding},
                                           {now, ttl, auth.bytes(), keys.mailbox ? "1" : "0"});
    if (status_of(reply) != "ok") return error_of(status_of(reply));
    const RedisReply items = reply.element(1);
    Envelopes envelopes;
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::optional<Envelope> envelope = parse_entry(items.element(i).text());
      if (envelope && envelope->seq > after_seq) envelopes.push_back(std::move(*envelope));
    }
    return envelopes;
  });
}

Outcome<Receipt> RedisStore::post_welcome(std::string_view inbox_id, std::string ciphertext) {
  // The empty auth selects the welcome path in the post script, where the sender needs no token of
  // the inbox.
  return post(QueueKeys::welcomes(inbox_id), {}, ciphertext);
}

Outcome<std::vector<Envelope>> RedisStore::fetch_welcomes(std::string_view inbox_id, const TokenHash& auth,
                                                          std::uint64_t after_seq) {
  return fetch(QueueKeys::welcomes(inbox_id), auth, after_seq);
}

Outcome<Receipt> RedisStore::post_to_mailbox(std::string_view mailbox_id, const TokenHash& auth,
                                             std::string ciphertext) {
  // Passing the token makes the first post bind the mailbox; later posts with a different one are
  // refused.
  return post(QueueKeys::mailbox_of(mailbox_id), auth.bytes(), ciphertext);
}

Outcome<std::vector<Envelope>> RedisStore::fetch_mailbox(std::string_view mailbox_id, const TokenHash& auth,
                                                         std::uint64_t after_seq) {
  return fetch(QueueKeys::mailbox_of(mailbox_id), auth, after_seq);
}

Outcome<std::string> RedisStore::put_blob(const BlobOwner& owner, std::string bytes) {
  if (over_budget()) return StoreError::out_of_space;
  return guarded<std::string>(router_, [&](RedisLink& link) -> Outcome<std::string> {
    const std::string ttl = number(ttl_ms_);
    if (owner.kind == BlobOwner::Kind::inbox) {
      const auto bound = TokenHash::from_bytes(link.command({"HGET", tagged("i", owner.id), "auth"}).text());
      if (!bound || !bound->matches(owner.token)) return StoreError::forbidden;
    } else {
      const QueueKeys keys = QueueKeys::mailbox_of(owner.id);
      const RedisReply reply =
          scripts().run(link, Scripts::bind_mailbox, {keys.meta, keys.list}, {owner.token.bytes(), ttl}, true);
      if (status_of(reply) != "ok") return error_of(status_of(reply));
    }
    std::string id = random_hex_id();
    const RedisReply stored = link.acknowledged({"SET", tagged("b", id), bytes, "PX", ttl});
    if (stored.is_error()) return StoreError::out_of_space;
    return id;
  });
}

Outcome<std::shared_ptr<const std::string>> RedisStore::get_blob(std::string_view blob_id) {
  using Blob = std::shared_ptr<const std::string>;
  return guarded<Blob>(router_, [&](RedisLink& link) -> Outcome<Blob> {
    const RedisReply reply = link.command({"GET", tagged("b", blob_id)});
    if (reply.is_nil()) return StoreError::unknown;
    return std::make_shared<const std::string>(reply.text());
  });
}

AuthState RedisStore::auth_state(const std::string& key, const TokenHash& auth) {
  // Unreachable counts as unbound: a subscription is then taken, and the hub still hands out
  // only what matches the bound token.
  const Outcome<AuthState> state = guarded<AuthState>(router_, [&](RedisLink& link) -> Outcome<AuthState> {
    const auto bound = TokenHash::from_bytes(link.command({"HGET", key, "auth"}).text());
    if (!bound) return AuthState::unbound;
    return bound->matches(auth) ? AuthState::match : AuthState::mismatch;
  });
  return state.ok() ? state.value() : AuthState::unbound;
}

AuthState RedisStore::inbox_auth(std::string_view inbox_id, const TokenHash& auth) {
  return auth_state(tagged("i", inbox_id), auth);
}

AuthState RedisStore::mailbox_auth(std::string_view mailbox_id, const TokenHash& auth) {
  return auth_state(tagged("m", mailbox_id), auth);
}

void RedisStore::sweep() { refresh_budget(); }

void RedisStore::refresh_budget() {
  budget_checked_ms_ = now_ms();
  // In a cluster the budget is for all masters together; one that does not answer counts as empty.
  const Outcome<bool> over = guarded<bool>(router_, [&](RedisLink& link) -> Outcome<bool> {
    constexpr std::string_view kField = "used_memory:";
    std::size_t total = 0;
    for (const RedisEndpoint& master : router_.masters()) {
      try {
        const RedisReply info = link.command_at(master, {"INFO", "memory"});
        const std::string_view text = info.text();
        const std::size_t at = text.find(kField);
        if (at == std::string_view::npos) continue;
        const std::string_view rest = text.substr(at + kField.size());
        total += number_of<std::size_t>(rest.substr(0, rest.find('\r'))).value_or(0);
      } catch (const RedisUnavailable&) {
      }
    }
    return total > budget_bytes_;
  });
  if (over.ok()) over_budget_ = over.value();
}

// The lookup runs on the thread of the write that finds the figure stale. Between lookups the flag
// does not move, so the budget is a soft limit that writes can overshoot for a moment.
bool RedisStore::over_budget() {
  if (now_ms() - budget_checked_ms_.load() >= kBudgetRefresh.count()) refresh_budget();
  return over_budget_;
}

void RedisStore::listen() {
  bool lost = false;
  while (!stopping_) {
    try {
      // A cluster hands a plain PUBLISH to every node, so any one of them will do.
      const std::unique_ptr<RedisConnection> subscription = router_.connect_any();
      RedisConnection& connection = *subscription;
      const RedisReply subscribed = connection.command({"SUBSCRIBE", kPushChannel});
      if (subscribed.is_error()) throw RedisUnavailable("redis: " + std::string(subscribed.text()));
      if (lost) {
        log_info("kelvrane-relay: push channel restored; live channels reconnect to catch up");
        listener_.on_gap();
        lost = false;
      }
      auto refreshed = std::chrono::steady_clock::now();
      while (!stopping_) {
        // The map also changes without anyone hitting a moved slot: a failover, a new node.
        if (std::chrono::steady_clock::now() - refreshed >= kMapRefresh) {
          router_.refresh();
          refreshed = std::chrono::steady_clock::now();
        }
        const std::optional<RedisReply> push = connection.next_push(kResubscribeDelay);
        if (push && push->size() == 3 && push->element(0).text() == "message") {
          dispatch(push->element(2).text());
        }
      }
    } catch (const RedisUnavailable& error) {
      if (!lost) log_info(error.what());
      lost = true;
      std::this_thread::sleep_for(kResubscribeDelay);
    }
  }
}

void RedisStore::announce(std::string_view kind, std::string_view id, const TokenHash& bound,
                          const Envelope& envelope) {
  // Reached from request threads through post() and from the listener thread through dispatch().
  // Anything but "w" is taken as a mailbox, so callers pass just the two known kinds.
  if (kind == "w") {
    listener_.on_welcome(id, bound, envelope);
  } else {
    listener_.on_mailbox_message(id, bound, envelope);
  }
}

// ORIGIN KIND LEN ":" ID AUTH(32) "SEQ:TS:CIPHERTEXT", as the post script publishes it.
void RedisStore::dispatch(std::string_view message) {
  // Skips this instance's own posts, which post() has already announced. Removing the prefix by
  // its own length relies on origins being equally long in all instances.
  if (message.size() < origin_.size() + 1 || message.starts_with(origin_)) return;
  message.remove_prefix(origin_.size());
  const std::string_view kind = message.substr(0, 1);
  message.remove_prefix(1);
  // The length is written out because the raw token bytes after the id have no separator and may
  // contain a colon. In "w4:abcd" the kind is "w", then the length 4 says that "abcd" is the id
  // and the token starts right after it.
  const std::size_t colon = message.find(':');
  const auto length = number_of<std::size_t>(message.substr(0, colon));
  // The missing colon is tested first, so the subtraction runs with a real position. The rest must
  // hold at least the id and a full token, which keeps the cuts below in range.
  if (colon == std::string_view::npos || !length || message.size() - colon - 1 < *length + TokenHash::kBytes) {
    return;
  }
  const std::string_view id = message.substr(colon + 1, *length);
  message.remove_prefix(colon + 1 + *length);
  const auto auth = TokenHash::from_bytes(message.substr(0, TokenHash::kBytes));
  const std::optional<Envelope> envelope = parse_entry(message.substr(TokenHash::kBytes));
  // Checked as a whole before announcing, so a message with one bad part is dropped entirely.
  if (!auth || !envelope || (kind != "w" && kind != "m")) return;
  announce(kind, id, *auth, *envelope);
}

}  // namespace kz::relay
