// The engine's costs the messenger feels: a message each way, growing a group, following a
// commit and joining in a 100-member group, restoring the store, and the commits of a
// 1000-member group (whose path work should grow as log n).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "mls/group.hpp"

namespace vez_crypto_core::mls {
namespace {

std::uint64_t now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

struct Client {
  MemoryStorage storage;
  SignatureKeyPair signer = generate_signature_key_pair();
  Credential credential;
  std::optional<Group> group;

  explicit Client(std::string_view name) : credential(Credential::basic(Bytes(name.begin(), name.end()))) {
    store_signer(storage, signer);
  }
  KeyPackage key_package(bool last_resort = false) {
    auto bundle = build_key_package(signer, credential, now(), last_resort);
    store_key_package(storage, bundle);
    return bundle.key_package;
  }
};

// A group of `size` members created by `owner`; only `observer` (when given) joins for real.
void grow(Client& owner, std::size_t size, Client* observer = nullptr) {
  owner.group = Group::create(owner.storage, random_bytes(32), owner.credential, owner.signer);
  if (observer != nullptr) {
    observer->group = Group::join(observer->storage, *owner.group->add_member(observer->key_package()).welcome);
  }
  while (owner.group->members().size() < size) {
    Client other("member");
    auto commit = owner.group->add_member(other.key_package()).commit;
    if (observer != nullptr) observer->group->process(commit);
  }
}

void BM_ApplicationMessage200Bytes(benchmark::State& state) {
  Client alice("alice"), bob("bob");
  grow(alice, 2, &bob);
  const Bytes payload(200, 0x42);
  for (auto _ : state) {
    auto message = alice.group->encrypt_application(payload);
    benchmark::DoNotOptimize(bob.group->process(message));
  }
}
BENCHMARK(BM_ApplicationMessage200Bytes)->Unit(benchmark::kMicrosecond);

void BM_CreateAndAddOneByOne(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<Client>> joiners;
    std::vector<KeyPackage> packages;
    for (std::size_t i = 1; i < size; ++i) {
      joiners.push_back(std::make_unique<Client>("member"));
      packages.push_back(joiners.back()->key_package());
    }
    Client owner("owner");
    state.ResumeTiming();
    owner.group = Group::create(owner.storage, random_bytes(32), owner.credential, owner.signer);
    for (const auto& kp : packages) benchmark::DoNotOptimize(owner.group->add_member(kp));
  }
}
BENCHMARK(BM_CreateAndAddOneByOne)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_ProcessCommitIn100MemberGroup(benchmark::State& state) {
  Client owner("owner"), observer("observer");
  grow(owner, 100, &observer);
  for (auto _ : state) {
    state.PauseTiming();
    auto commit = owner.group->self_update();
    state.ResumeTiming();
    benchmark::DoNotOptimize(observer.group->process(commit));
  }
}
BENCHMARK(BM_ProcessCommitIn100MemberGroup)->Unit(benchmark::kMillisecond);

void BM_JoinFromWelcomeOf100MemberGroup(benchmark::State& state) {
  Client owner("owner"), joiner("joiner");
  grow(owner, 99);
  const auto welcome = *owner.group->add_member(joiner.key_package()).welcome;
  // Each run joins from the joiner's store as it was before any join: a store that holds the
  // group already refuses its welcome.
  const auto before = joiner.storage.entries();
  for (auto _ : state) {
    state.PauseTiming();
    MemoryStorage storage;
    for (const auto& entry : before) storage.put(entry.key, entry.value);
    state.ResumeTiming();
    benchmark::DoNotOptimize(Group::join(storage, welcome));
  }
}
BENCHMARK(BM_JoinFromWelcomeOf100MemberGroup)->Unit(benchmark::kMillisecond);

void BM_DumpAndRestoreStoreOf100MemberGroup(benchmark::State& state) {
  Client owner("owner"), member("member");
  grow(owner, 100, &member);
  for (int i = 0; i < 20; ++i) member.group->process(owner.group->encrypt_application(Bytes(100, 1)));
  const auto group_id = member.group->group_id();
  for (auto _ : state) {
    MemoryStorage restored;
    for (const auto& entry : member.storage.entries()) restored.put(entry.key, entry.value);
    benchmark::DoNotOptimize(Group::load(restored, group_id));
  }
}
BENCHMARK(BM_DumpAndRestoreStoreOf100MemberGroup)->Unit(benchmark::kMillisecond);

// A 1000-member group, built once for every benchmark that uses it: the owner's store as built,
// and one member that follows the owner's commits.
struct LargeGroup {
  static constexpr std::size_t kSize = 1000;
  Client owner{"owner"}, observer{"observer"};
  Bytes group_id;
  std::vector<StorageEntry> owner_store;

  LargeGroup() {
    grow(owner, kSize - 1);
    observer.group = Group::join(observer.storage, *owner.group->add_member(observer.key_package()).welcome);
    group_id = owner.group->group_id();
    owner_store = owner.storage.entries();
  }
  // The owner's group as built, opened from a copy of its store: every run starts alike.
  [[nodiscard]] Group owner_copy(MemoryStorage& storage) const {
    for (const auto& entry : owner_store) storage.put(entry.key, entry.value);
    return *Group::load(storage, group_id);
  }
};

LargeGroup& large_group() {
  static LargeGroup group;
  return group;
}

// `commit` on a fresh copy of the owner's 1000-member group; `prepare` (untimed) gives its input.
template <class Prepare, class Commit>
void owner_commit_in_large_group(benchmark::State& state, Prepare prepare, Commit commit) {
  const auto& large = large_group();
  // Kept across runs so that dropping the last run's state is not timed.
  std::optional<Group> group;
  auto storage = std::make_unique<MemoryStorage>();
  for (auto _ : state) {
    state.PauseTiming();
    group.reset();
    storage = std::make_unique<MemoryStorage>();
    group = large.owner_copy(*storage);
    auto input = prepare();
    state.ResumeTiming();
    benchmark::DoNotOptimize(commit(*group, input));
  }
}

void BM_AddMemberTo1000MemberGroup(benchmark::State& state) {
  owner_commit_in_large_group(
      state, [] { return Client("joiner").key_package(); },
      [](Group& group, const KeyPackage& kp) { return group.add_member(kp); });
}
BENCHMARK(BM_AddMemberTo1000MemberGroup)->Unit(benchmark::kMillisecond);

void BM_RemoveFrom1000MemberGroup(benchmark::State& state) {
  owner_commit_in_large_group(
      state, [] { return LeafIndex(LargeGroup::kSize / 2); },
      [](Group& group, LeafIndex leaf) { return group.remove_member(leaf); });
}
BENCHMARK(BM_RemoveFrom1000MemberGroup)->Unit(benchmark::kMillisecond);

void BM_UpdateIn1000MemberGroup(benchmark::State& state) {
  owner_commit_in_large_group(
      state, [] { return 0; }, [](Group& group, int) { return group.self_update(); });
}
BENCHMARK(BM_UpdateIn1000MemberGroup)->Unit(benchmark::kMillisecond);

void BM_ProcessCommitIn1000MemberGroup(benchmark::State& state) {
  auto& large = large_group();
  for (auto _ : state) {
    state.PauseTiming();
    auto commit = large.owner.group->self_update();
    state.ResumeTiming();
    benchmark::DoNotOptimize(large.observer.group->process(commit));
  }
}
BENCHMARK(BM_ProcessCommitIn1000MemberGroup)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vez_crypto_core::mls

BENCHMARK_MAIN();
