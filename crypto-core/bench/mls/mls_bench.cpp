// The engine's costs the messenger feels: a message each way, growing a group, following a
// commit and joining in a 100-member group, restoring the store, and the commits of large
// groups (whose path work should grow as log n once the tree is filled).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "mls/group.hpp"

namespace vez_crypto_core::mls {
namespace {

// The committer's side of a commit that the delivery service took at once.
template <class Out>
Out merged(Group& group, Out out) {
  group.merge_pending_commit();
  return out;
}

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
    observer->group =
        Group::join(observer->storage, *merged(*owner.group, owner.group->add_member(observer->key_package())).welcome);
  }
  while (owner.group->members().size() < size) {
    Client other("member");
    auto commit = merged(*owner.group, owner.group->add_member(other.key_package())).commit;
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
    for (const auto& kp : packages) benchmark::DoNotOptimize(merged(*owner.group, owner.group->add_member(kp)));
  }
}
BENCHMARK(BM_CreateAndAddOneByOne)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_ProcessCommitIn100MemberGroup(benchmark::State& state) {
  Client owner("owner"), observer("observer");
  grow(owner, 100, &observer);
  for (auto _ : state) {
    state.PauseTiming();
    auto commit = merged(*owner.group, owner.group->self_update());
    state.ResumeTiming();
    benchmark::DoNotOptimize(observer.group->process(commit));
  }
}
BENCHMARK(BM_ProcessCommitIn100MemberGroup)->Unit(benchmark::kMillisecond);

void BM_JoinFromWelcomeOf100MemberGroup(benchmark::State& state) {
  Client owner("owner"), joiner("joiner");
  grow(owner, 99);
  const auto welcome = *merged(*owner.group, owner.group->add_member(joiner.key_package())).welcome;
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

// Large groups, each built once per run and shared by the benchmarks that use it. A *blank* tree
// is grown by the owner's adds alone: its parent nodes stay blank, so every owner commit encrypts
// to about n leaves. In a *filled* tree every member commits an update as soon as it has joined,
// so each parent node holds a key and path work grows as log n.
enum class Shape { blank, filled };

struct LargeGroup {
  Client owner{"owner"};
  // A member that follows the owner's commits: the one that joined last.
  std::unique_ptr<Client> member;
  Bytes group_id;
  std::vector<StorageEntry> owner_store;

  LargeGroup(Shape shape, std::size_t size) {
    owner.group = Group::create(owner.storage, random_bytes(32), owner.credential, owner.signer);
    while (owner.group->members().size() < size) {
      // Only the owner and the newest member are alive at a time.
      auto joiner = std::make_unique<Client>("member");
      auto added = merged(*owner.group, owner.group->add_member(joiner->key_package()));
      const bool last = owner.group->members().size() == size;
      if (shape == Shape::filled || last) {
        joiner->group = Group::join(joiner->storage, *added.welcome);
        member = std::move(joiner);
      }
      if (shape == Shape::filled) owner.group->process(merged(*member->group, member->group->self_update()));
    }
    group_id = owner.group->group_id();
    owner_store = owner.storage.entries();
  }
  // The owner's group as built, opened from a copy of its store: every run starts alike.
  [[nodiscard]] Group owner_copy(MemoryStorage& storage) const {
    for (const auto& entry : owner_store) storage.put(entry.key, entry.value);
    return *Group::load(storage, group_id);
  }
};

LargeGroup& large_group(Shape shape, std::size_t size) {
  static std::map<std::pair<Shape, std::size_t>, std::unique_ptr<LargeGroup>> built;
  auto& group = built[{shape, size}];
  if (!group) group = std::make_unique<LargeGroup>(shape, size);
  return *group;
}

// HPKE encryptions in an update path of `committer`: the sizes of its copath resolutions.
std::size_t path_encryptions(const RatchetTree& tree, LeafIndex committer) {
  std::size_t count = 0;
  for (const auto& step : tree.filtered_direct_path(committer)) count += tree.resolution(step.copath_child).size();
  return count;
}

// `commit` on a fresh copy of the owner's group; `prepare` (untimed) gives its input. Reports
// how many encryptions an update path of the owner costs in the group as built.
template <class Prepare, class Commit>
void owner_commit(benchmark::State& state, const LargeGroup& large, Prepare prepare, Commit commit) {
  // Kept across runs so that dropping the last run's state is not timed.
  auto storage = std::make_unique<MemoryStorage>();
  std::optional<Group> group = large.owner_copy(*storage);
  state.counters["path_encryptions"] = static_cast<double>(path_encryptions(group->tree(), group->own_leaf()));
  for (auto _ : state) {
    state.PauseTiming();
    group.reset();
    storage = std::make_unique<MemoryStorage>();
    group = large.owner_copy(*storage);
    // A live group keeps its tree hashes from one commit to the next; one opened from the store
    // computes them first.
    benchmark::DoNotOptimize(group->tree().tree_hash());
    auto input = prepare();
    state.ResumeTiming();
    benchmark::DoNotOptimize(commit(*group, input));
  }
}

void add_member(benchmark::State& state, LargeGroup& large) {
  owner_commit(
      state, large, [] { return Client("joiner").key_package(); },
      [](Group& group, const KeyPackage& kp) { return merged(group, group.add_member(kp)); });
}

void remove_member(benchmark::State& state, LargeGroup& large) {
  const LeafIndex middle(static_cast<std::uint32_t>(large.owner.group->members().size() / 2));
  owner_commit(
      state, large, [middle] { return middle; },
      [](Group& group, LeafIndex leaf) { return merged(group, group.remove_member(leaf)); });
}

void update(benchmark::State& state, LargeGroup& large) {
  owner_commit(
      state, large, [] { return 0; }, [](Group& group, int) { return merged(group, group.self_update()); });
}

// The member follows the owner's updates; its state moves on with every run.
void process_commit(benchmark::State& state, LargeGroup& large) {
  for (auto _ : state) {
    state.PauseTiming();
    auto commit = merged(*large.owner.group, large.owner.group->self_update());
    state.ResumeTiming();
    benchmark::DoNotOptimize(large.member->group->process(commit));
  }
}

// Benchmarks on large groups: <Shape>Tree/<operation>/<members>. KZ_BENCH_BIG_GROUP sets the
// biggest size (1000 unless given; 0 leaves large groups out).
void register_large_group_benchmarks() {
  const char* configured = std::getenv("KZ_BENCH_BIG_GROUP");
  const std::size_t big = configured != nullptr ? std::strtoul(configured, nullptr, 10) : 1000;
  if (big == 0) return;
  using Operation = void (*)(benchmark::State&, LargeGroup&);
  const std::pair<const char*, Operation> operations[] = {
      {"Add", add_member},
      {"Remove", remove_member},
      {"Update", update},
      {"ProcessCommit", process_commit},
  };
  const std::tuple<const char*, Shape, std::vector<std::size_t>> groups[] = {
      {"BlankTree", Shape::blank, {big}},
      {"FilledTree", Shape::filled, big > 100 ? std::vector<std::size_t>{100, big} : std::vector<std::size_t>{big}},
  };
  for (const auto& [label, shape, sizes] : groups) {
    for (auto size : sizes) {
      for (const auto& [operation, run] : operations) {
        const auto name = std::string(label) + "/" + operation + "/" + std::to_string(size);
        benchmark::RegisterBenchmark(name.c_str(), [shape = shape, size, run = run](benchmark::State& state) {
          run(state, large_group(shape, size));
        })->Unit(benchmark::kMillisecond);
      }
    }
  }
}

}  // namespace
}  // namespace vez_crypto_core::mls

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vez_crypto_core::mls::register_large_group_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
