// Load generator for the relay: many WebSocket subscribers on loopback, sustained mailbox posts.
// Reports pushes per second, post-to-push latency and the relay's memory per connection and per
// stored message (from its resident set size, given its pid).
//
//   kz-relay-load --port P --relay-pid PID [--subscribers N] [--mailboxes M] [--rate POSTS_PER_S]
//                 [--seconds S] [--payload BYTES] [--posters C] [--stored K]

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// With the defaults each mailbox has 10 subscribers (10,000 over 1,000). The rate is the total
// over all posters: 16 posters sharing 2,000 posts a second each send one every 8 ms. payload is
// the length of the padding alone, so a posted ciphertext is longer than that by its time stamp.
struct Options {
  std::uint16_t port = 8787;
  long relay_pid = 0;
  std::size_t subscribers = 10'000;
  std::size_t mailboxes = 1'000;
  double rate = 2'000;
  double seconds = 10;
  std::size_t payload = 512;
  std::size_t posters = 16;
  std::size_t stored = 50'000;
  // Posts go to this port when set (another instance on the same Redis), the subscribers' to --port.
  std::uint16_t post_port = 0;
};

// Shown by both sides: in the subscribe frame and in the X-Mailbox-Auth header of a post. It is
// pasted into JSON unescaped, so it must hold no quote or backslash.
const std::string kAuth = "load-generator-mailbox-token";

// Poster joins its prefix and number by itself. Both places must give the same text, such as
// load-7, or posts would go to mailboxes nobody subscribed to.
std::string mailbox_name(std::string_view prefix, std::size_t index) {
  return std::string(prefix) + std::to_string(index);
}

// Resident set size of the relay in bytes (0 when unknown).
std::size_t resident_bytes(long pid) {
  if (pid <= 0) return 0;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    // The kernel gives this value in KiB, so 20480 becomes 20,971,520 bytes. Any other key has the
    // rest of its line skipped, which puts the next read at the start of a key again. When the
    // file cannot be read, the loop ends and the result is 0.
    if (key == "VmRSS:") {
      std::size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

// CPU time the relay has used so far, in microseconds (user and system; 0 when unknown).
double cpu_micros(long pid) {
  if (pid <= 0) return 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name (which may hold spaces): state is field 3, utime 14, stime 15.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // A space follows the closing bracket, so close + 2 lands on the state, which the loop counts as
  // field 3. Searching from the end keeps a bracket inside the command name from shifting the
  // fields.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (index == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  // Both times are in clock ticks. At 100 ticks a second, 150 user and 100 system ticks give 250 *
  // 1e6 / 100 = 2,500,000 microseconds.
  return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A steady clock never runs backwards, so a push cannot seem older than its post when the system
// time is adjusted. The stamps are comparable because posters and subscribers read the same clock
// in the same process.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Shared by all subscribers and posters without a lock, since their handlers run only inside
// run_until on the main thread. The counters keep growing over the whole run, so main takes
// differences between phases; the two sample lists grow only while measuring is set.
struct Results {
  std::size_t subscribed = 0;
  std::size_t failed = 0;
  std::uint64_t pushes = 0;
  std::uint64_t posts = 0;
  std::uint64_t post_errors = 0;
  std::vector<std::uint32_t> latency_us;
  std::vector<std::uint32_t> post_us;  // a post's round trip, what the poster waits for
  bool measuring = false;
};

// One live channel subscribed to one mailbox; takes the post time out of every push.
class Subscriber : public std::enable_shared_from_this<Subscriber> {
 public:
  // on_ready is called at most once per channel, either when the subscription is confirmed or when
  // the channel fails before that. It must not be empty.
  Subscriber(net::io_context& ioc, Results& results, std::string mailbox, std::function<void()> on_ready)
      : ws_(ioc), results_(results), mailbox_(std::move(mailbox)), on_ready_(std::move(on_ready)) {}

  void start(const tcp::endpoint& endpoint) {
    // The limit covers the TCP connect only. Left in place it would also apply to later reads and
    // writes, and cut a channel 30 seconds after its start, so it is lifted before the handshake.
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(ws_).async_connect(endpoint, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->fail();
      beast::get_lowest_layer(self->ws_).expires_never();
      self->ws_.async_handshake("127.0.0.1", "/ws", [self](beast::error_code hec) {
        if (hec) return self->fail();
        // The subscribe frame is queued first and the read loop started right behind it. Beast
        // allows one read and one write to be pending on a stream at the same time.
        self->send(R"({"op":"subscribe_mailbox","mailbox_id":")" + self->mailbox_ + R"(","auth":")" + kAuth + "\"}");
        self->read();
      });
    });
  }

  void ping() { send(R"({"op":"ping"})"); }

 private:
  void send(std::string frame) {
    outbox_.push_back(std::move(frame));
    // Only one write may be pending on the stream. A length of 1 means nothing else is being
    // written, so this frame starts the chain; with a longer queue the handler in write_next gets
    // to it.
    if (outbox_.size() == 1) write_next();
  }

  void write_next() {
    // The buffer only points at the frame's bytes, so the frame stays at the front until its write
    // has completed. Pushing more frames at the back of a deque does not move the ones already in
    // it.
    ws_.async_write(net::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->outbox_.pop_front();
      if (!self->outbox_.empty()) self->write_next();
    });
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->fail();
      self->on_frame(beast::buffers_to_string(self->buffer_.data()));
      // Without this the next message would be appended to the old one, and on_frame would find
      // the previous time stamp again.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  // Recognises a push by text search, without parsing. Poster::post begins each ciphertext with T
  // and the send time, and the search relies on the relay sending compact JSON with no space after
  // the colon. Of the other frames only the first subscribed answer has an effect.
  void on_frame(const std::string& frame) {
    static constexpr std::string_view kMarker = R"("ciphertext":"T)";
    const std::size_t at = frame.find(kMarker);
    if (at == std::string::npos) {
      if (!ready_ && frame.find(R"("type":"subscribed")") != std::string::npos) {
        ready_ = true;
        ++results_.subscribed;
        on_ready_();
      }
      return;
    }
    // Counted outside the measured window too, because main subtracts the count it noted before
    // posting.
    ++results_.pushes;
    if (!results_.measuring) return;
    std::int64_t sent = 0;
    const char* begin = frame.data() + at + kMarker.size();
    // Parsing stops at the dash after the number. From T5000000-AAAA it takes 5000000; if the
    // clock now reads 7500000, the sample is 2500 microseconds.
    std::from_chars(begin, frame.data() + frame.size(), sent);
    results_.latency_us.push_back(static_cast<std::uint32_t>((now_ns() - sent) / 1000));
  }

  // Only a channel that never got subscribed counts as failed; a later break shows up as missing
  // pushes. on_ready_ runs here as well, so that main's count of settled channels moves on and the
  // next channel is started.
  void fail() {
    if (!ready_ && !failed_) {
      failed_ = true;
      ++results_.failed;
      on_ready_();
    }
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  Results& results_;
  std::string mailbox_;
  std::function<void()> on_ready_;
  std::deque<std::string> outbox_;
  bool ready_ = false;
  bool failed_ = false;
};

// One keep-alive HTTP connection posting on a fixed schedule (open loop: a late post is sent at
// once, so queueing in the relay shows up as latency).
class Poster : public std::enable_shared_from_this<Poster> {
 public:
  // next_ begins at the time of creation, so the first post is due as soon as the connection
  // stands. Each poster needs its own seed, or all of them would walk through the same mailboxes
  // in step.
  Poster(net::io_context& ioc, Results& results, std::string prefix, std::size_t mailboxes, std::size_t payload,
         Clock::duration interval, Clock::time_point until, std::size_t seed)
      : stream_(ioc),
        timer_(ioc),
        results_(results),
        prefix_(std::move(prefix)),
        mailboxes_(mailboxes),
        padding_(payload, 'A'),
        interval_(interval),
        until_(until),
        next_(Clock::now()),
        pick_(seed) {}

  void start(const tcp::endpoint& endpoint) {
    stream_.async_connect(endpoint, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->schedule();
    });
  }

  // Posts as fast as answers come, `count` times in all.
  void start_closed_loop(const tcp::endpoint& endpoint, std::size_t count) {
    // With a zero interval next_ stays at the creation time, so the timer is already due whenever
    // schedule sets it and each answer leads straight to the next post. Only the count ends the
    // run. These values must be set before start, whose handlers read them.
    remaining_ = count;
    interval_ = Clock::duration::zero();
    until_ = Clock::time_point::max();
    start(endpoint);
  }

 private:
  void schedule() {
    // The stop rules are tested only between posts, so a post under way when until_ passes is
    // still finished and counted.
    if (Clock::now() >= until_ || remaining_ == 0) return;
    timer_.expires_at(next_);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // Advances from the planned time, not from the present. With 8 ms between posts and a first
      // answer after 20 ms, the posts planned for 8 and 16 ms are already overdue and go out one
      // after the other without a pause.
      self->next_ += self->interval_;
      self->post();
    });
  }

  void post() {
    // A linear congruential step modulo 2^64. The low bits of such a generator repeat after short
    // periods, so the mailbox is picked from the high bits.
    pick_ = pick_ * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::string mailbox = prefix_ + std::to_string((pick_ >> 33) % mailboxes_);
    // The request and the response are members because the asynchronous calls still use them after
    // this method has returned. 11 stands for HTTP/1.1, where a connection stays open by default.
    request_ = {http::verb::post, "/api/v1/mailbox/" + mailbox + "/send", 11};
    request_.set(http::field::host, "127.0.0.1");
    request_.set(http::field::content_type, "application/json");
    request_.set("X-Mailbox-Auth", kAuth);
    request_.body() = R"({"ciphertext":"T)" + std::to_string(now_ns()) + "-" + padding_ + "\"}";
    // Sets Content-Length from the body, so it has to come after the body is filled.
    request_.prepare_payload();
    sent_ = now_ns();
    http::async_write(stream_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->response_ = {};
      http::async_read(self->stream_, self->buffer_, self->response_, [self](beast::error_code rec, std::size_t) {
        if (rec) return;
        if (self->response_.result() == http::status::ok) {
          ++self->results_.posts;
          if (self->results_.measuring) {
            self->results_.post_us.push_back(static_cast<std::uint32_t>((now_ns() - self->sent_) / 1000));
          }
        } else {
          ++self->results_.post_errors;
        }
        // The largest value means no limit and must stay as it is. A refused post uses up the
        // count too, so a relay that refuses everything cannot keep a closed loop running for
        // good.
        if (self->remaining_ != static_cast<std::size_t>(-1)) --self->remaining_;
        self->schedule();
      });
    });
  }

  beast::tcp_stream stream_;
  net::steady_timer timer_;
  std::int64_t sent_ = 0;
  Results& results_;
  std::string prefix_;
  std::size_t mailboxes_;
  std::string padding_;
  Clock::duration interval_;
  Clock::time_point until_;
  Clock::time_point next_;
  std::uint64_t pick_;
  std::size_t remaining_ = static_cast<std::size_t>(-1);
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--port") options.port = static_cast<std::uint16_t>(std::atoi(value));
    else if (flag == "--relay-pid") options.relay_pid = std::atol(value);
    else if (flag == "--subscribers") options.subscribers = std::strtoull(value, nullptr, 10);
    else if (flag == "--mailboxes") options.mailboxes = std::strtoull(value, nullptr, 10);
    else if (flag == "--rate") options.rate = std::atof(value);
    else if (flag == "--seconds") options.seconds = std::atof(value);
    else if (flag == "--payload") options.payload = std::strtoull(value, nullptr, 10);
    else if (flag == "--posters") options.posters = std::strtoull(value, nullptr, 10);
    else if (flag == "--stored") options.stored = std::strtoull(value, nullptr, 10);
    else if (flag == "--post-port") options.post_port = static_cast<std::uint16_t>(std::atoi(value));
    else return false;
  }
  // These values are used as divisors or set the length of the run, so zero is refused. Text that
  // is not a number reads as 0 and is refused here as well. Zero subscribers or zero stored
  // messages pass.
  return options.mailboxes > 0 && options.posters > 0 && options.rate > 0 && options.seconds > 0;
}

// Runs the context until `done` holds or `limit` has passed.
void run_until(net::io_context& ioc, const std::function<bool()>& done, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) {
    // run_for leaves the context stopped when it runs out of work, and a stopped context returns
    // at once without running new handlers. The 50 ms slices also set how finely done and the
    // deadline are checked, so a wait can end that much late.
    ioc.restart();
    ioc.run_for(std::chrono::milliseconds(50));
  }
}

// Takes the element at rank p * (n - 1), rounded down, and turns microseconds into milliseconds.
// For 10 samples, p = 0.99 gives 8.91, so index 8, the ninth smallest. The list is reordered in
// place, which does not disturb later calls, since each one partitions it again. An empty list
// gives 0.
double percentile(std::vector<std::uint32_t>& values, double p) {
  if (values.empty()) return 0;
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fputs(
        "usage: kz-relay-load --port P --relay-pid PID [--subscribers N] [--mailboxes M] "
        "[--rate POSTS_PER_S] [--seconds S] [--payload BYTES] [--posters C] [--stored K]\n",
        stderr);
    return 2;
  }
  net::io_context ioc(1);
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), options.port);
  const tcp::endpoint post_endpoint(net::ip::make_address("127.0.0.1"),
                                    options.post_port != 0 ? options.post_port : options.port);
  Results results;

  // 1. Subscribers, a bounded number of handshakes at a time.
  const std::size_t rss_idle = resident_bytes(options.relay_pid);
  std::vector<std::shared_ptr<Subscriber>> subscribers;
  std::size_t started = 0;
  std::size_t settled = 0;
  // Each settled channel starts one more, so the number being set up never exceeds the 256 started
  // below. Names repeat after options.mailboxes channels: with 1,000 mailboxes, subscribers 0,
  // 1000 and 2000 all take load-0. The captured locals stay valid because handlers run only inside
  // run_until.
  std::function<void()> start_next = [&] {
    if (started >= options.subscribers) return;
    auto subscriber =
        std::make_shared<Subscriber>(ioc, results, mailbox_name("load-", started % options.mailboxes), [&] {
          ++settled;
          start_next();
        });
    ++started;
    subscribers.push_back(subscriber);
    subscriber->start(endpoint);
  };
  const auto connect_started = Clock::now();
  for (int i = 0; i < 256; ++i) start_next();
  run_until(
      ioc, [&] { return settled >= options.subscribers; }, std::chrono::seconds(120));
  const double connect_seconds = std::chrono::duration<double>(Clock::now() - connect_started).count();
  const std::size_t rss_connected = resident_bytes(options.relay_pid);

  // 2. Sustained posts to the subscribed mailboxes.
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(options.posters) / options.rate));
  const auto window = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  results.measuring = true;
  const std::uint64_t pushes_before = results.pushes;
  const double cpu_before = cpu_micros(options.relay_pid);
  const auto post_started = Clock::now();
  for (std::size_t i = 0; i < options.posters; ++i) {
    // No list holds the posters. Each lives in the handler of its pending operation and is freed
    // when its chain of posts ends.
    std::make_shared<Poster>(ioc, results, "load-", options.mailboxes, options.payload, interval, post_started + window,
                             i + 1)
        ->start(post_endpoint);
  }
  // Keep the channels from idling out during long runs.
  net::steady_timer keep_alive(ioc);
  // The timer fires once per setting, so each round arms it again. Cancelling it gives the handler
  // an error, which ends the chain.
  std::function<void()> ping_all = [&] {
    keep_alive.expires_after(std::chrono::seconds(20));
    keep_alive.async_wait([&](beast::error_code ec) {
      if (ec) return;
      for (auto& subscriber : subscribers) subscriber->ping();
      ping_all();
    });
  };
  ping_all();
  run_until(
      ioc, [] { return false; }, window);
  // Rounded down, so with fewer subscribers than mailboxes it is 0 and the wait below ends at
  // once.
  const std::uint64_t expected_per_post = options.subscribers / options.mailboxes;
  // The posters have reached their end time, but pushes may still be on the way. Measuring stays
  // on so that these late ones enter the latency samples; otherwise the slowest would be missing.
  run_until(
      ioc, [&] { return results.pushes - pushes_before >= results.posts * expected_per_post; },
      std::chrono::seconds(10));
  const double post_seconds = std::chrono::duration<double>(Clock::now() - post_started).count();
  const double cpu_used = cpu_micros(options.relay_pid) - cpu_before;
  results.measuring = false;
  const std::uint64_t pushes = results.pushes - pushes_before;
  const std::uint64_t posts = results.posts;

  // 3. Stored messages without subscribers, for the memory each one takes.
  const std::size_t rss_before_store = resident_bytes(options.relay_pid);
  const std::uint64_t stored_before = results.posts;
  // Rounded down: 50,000 over 16 posters is 3,125 each, but over 3 posters it is 16,666 each,
  // 49,998 in all. The wait below therefore compares with the product, not with options.stored.
  const std::size_t per_poster = options.stored / options.posters;
  for (std::size_t i = 0; i < options.posters; ++i) {
    std::make_shared<Poster>(ioc, results, "store-", 100, options.payload, Clock::duration::zero(),
                             Clock::time_point::max(), 1000 + i)
        ->start_closed_loop(endpoint, per_poster);
  }
  run_until(
      ioc, [&] { return results.posts - stored_before >= per_poster * options.posters; }, std::chrono::seconds(120));
  const std::uint64_t stored = results.posts - stored_before;
  const std::size_t rss_stored = resident_bytes(options.relay_pid);
  keep_alive.cancel();

  auto& latency = results.latency_us;
  const std::size_t samples = latency.size();
  const double p50 = percentile(latency, 0.50);
  const double p99 = percentile(latency, 0.99);
  const double max = percentile(latency, 1.0);
  // The sizes are unsigned, so a process that shrank would give a huge number; it reports 0
  // instead, as does a count of zero. Growth of 100 MiB over 10,000 connections gives 10,485.76
  // bytes, printed as 10.24 KiB.
  const auto per = [](std::size_t after, std::size_t before, std::uint64_t count) {
    return count == 0 || after < before ? 0.0 : static_cast<double>(after - before) / static_cast<double>(count);
  };
  std::printf("subscribers            %zu connected, %zu failed (%.1f s to connect)\n", results.subscribed,
              results.failed, connect_seconds);
  std::printf("mailboxes              %zu (%llu subscribers each)\n", options.mailboxes,
              static_cast<unsigned long long>(expected_per_post));
  std::printf("posts                  %llu ok, %llu refused, %.0f/s target, %.0f/s achieved\n",
              static_cast<unsigned long long>(posts), static_cast<unsigned long long>(results.post_errors),
              options.rate, static_cast<double>(posts) / options.seconds);
  std::printf("pushes                 %llu of %llu expected, %.0f/s\n", static_cast<unsigned long long>(pushes),
              static_cast<unsigned long long>(posts * expected_per_post), static_cast<double>(pushes) / post_seconds);
  std::printf("relay CPU per push      %.1f us (posts and pushes of the measured window%s)\n",
              pushes == 0 ? 0.0 : cpu_used / static_cast<double>(pushes),
              options.post_port != 0 ? ", subscribers' instance only" : "");
  std::printf("post-to-push latency   p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu samples)\n", p50, p99, max, samples);
  std::printf("post round trip        p50 %.2f ms, p99 %.2f ms\n", percentile(results.post_us, 0.50),
              percentile(results.post_us, 0.99));
  std::printf("relay memory           %.1f MiB idle, %.1f MiB with subscribers, %.1f MiB after %llu stored\n",
              rss_idle / 1048576.0, rss_connected / 1048576.0, rss_stored / 1048576.0,
              static_cast<unsigned long long>(stored));
  std::printf("memory per connection  %.2f KiB\n", per(rss_connected, rss_idle, results.subscribed) / 1024.0);
  std::printf("memory per stored msg  %.0f B (payload %zu B)\n", per(rss_stored, rss_before_store, stored),
              options.payload);
  // Refused posts do not change the exit status; a subscriber that failed to connect or a run
  // without any push does.
  return results.failed == 0 && pushes > 0 ? 0 : 1;
}
