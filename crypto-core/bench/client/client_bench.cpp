// Names match crypto-core/bench/client_wasm_bench.mjs so the two reports can be set side by side.
// Every operation goes through the text boundary, as the application calls it.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "vez_crypto_core/client/client_boundary.hpp"
#include "vez_crypto_core/client/vez_client.hpp"

namespace {

using vez_crypto_core::client::VezClient;
namespace boundary = vez_crypto_core::boundary;

// A missing key makes operator[] yield null, and get then throws a type error, so a result of an
// unexpected shape stops the benchmark instead of being measured.
std::string field(const std::string& json, const char* key) {
  return nlohmann::json::parse(json)[key].get<std::string>();
}

// Asks for a batch of one and takes its only element, in the text form that add_member_json
// accepts.
std::string one_key_package(VezClient& client) {
  return nlohmann::json::parse(boundary::generate_key_packages_json(client, 1))[0].get<std::string>();
}

// The pending commit's result, the commit merged as if the relay took it at once.
std::string added_and_confirmed(VezClient& adder, std::string_view id, std::string_view package) {
  std::string added = boundary::add_member_json(adder, id, package);
  (void)boundary::confirm_commit_json(adder, id, 1);
  // Handed back after the confirmation because callers still read welcome_b64 out of it.
  return added;
}

// Leaves out the optional keys such as reply_to and view_once, which the payload parser fills with
// defaults. The umlaut makes the text more than plain ASCII.
constexpr const char* kText =
    R"({"type":"text","id":"b7c0e3a2-1f4d-4c1e-9a53-7e1f0c2d9b11","text":"Bis morgen um zehn im Büro?","timestamp_ms":1700000000000})";

// A sends a short text, B processes it.
void client_round_trip(benchmark::State& state) {
  auto a = VezClient::create("Alice");
  auto b = VezClient::create("Bob");
  const std::string id = field(boundary::create_group_json(a, "Team", "", false, "#22d3ee"), "group_id");
  // The order matters: B's key package must exist before A can add B, and B can join only from the
  // welcome that this add produces.
  const std::string added = added_and_confirmed(a, id, one_key_package(b));
  (void)boundary::join_from_welcome_json(b, field(added, "welcome_b64"));
  for (auto _ : state) {
    // Each pass encrypts a new message and B processes it once, so both clients move on together.
    // Extracting ciphertext_b64 with a JSON parse is part of the measured time.
    const std::string out = boundary::encrypt_payload_json(a, id, kText);
    benchmark::DoNotOptimize(boundary::process_incoming_json(b, id, field(out, "ciphertext_b64")));
  }
}
BENCHMARK(client_round_trip)->Unit(benchmark::kMicrosecond);

// The adder's side of adding the 51st member to a group of 50.
void client_add_member(benchmark::State& state) {
  const auto members = static_cast<int>(state.range(0));
  auto a = VezClient::create("Alice");
  const std::string id = field(boundary::create_group_json(a, "Team", "", false, "#22d3ee"), "group_id");
  auto others = VezClient::create("Others");
  // Counting starts at 1 because A is already a member: with 50, the loop adds 49 clients.
  for (int i = 1; i < members; ++i) {
    auto member = VezClient::create("Member " + std::to_string(i));
    (void)added_and_confirmed(a, id, one_key_package(member));
  }
  // Each run restores this snapshot, so the group has 50 members every time rather than growing by
  // one per run.
  const std::string group_state = a.export_state_json();
  for (auto _ : state) {
    state.PauseTiming();
    auto adder = VezClient::from_state_json(group_state);
    const std::string package = one_key_package(others);
    state.ResumeTiming();
    benchmark::DoNotOptimize(boundary::add_member_json(adder, id, package));
    benchmark::DoNotOptimize(boundary::confirm_commit_json(adder, id, 2));
  }
}
BENCHMARK(client_add_member)->Arg(50)->Unit(benchmark::kMillisecond);

// A client in 50 two-member groups.
std::string state_with_groups(int groups) {
  auto a = VezClient::create("Alice");
  auto b = VezClient::create("Bob");
  for (int i = 0; i < groups; ++i) {
    const std::string id =
        field(boundary::create_group_json(a, "Chat " + std::to_string(i), "", true, "#22d3ee"), "group_id");
    (void)added_and_confirmed(a, id, one_key_package(b));
  }
  return a.export_state_json();
}

void client_export_state(benchmark::State& state) {
  // Built once, outside the timed loop; exporting leaves the const client as it is.
  const auto client = VezClient::from_state_json(state_with_groups(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(client.export_state_json());
  state.counters["state_bytes"] = static_cast<double>(client.export_state_json().size());
}
BENCHMARK(client_export_state)->Arg(50)->Unit(benchmark::kMillisecond);

void client_from_state(benchmark::State& state) {
  const std::string text = state_with_groups(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(VezClient::from_state_json(text));
}
BENCHMARK(client_from_state)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
