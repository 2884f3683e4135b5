// Names match crypto-core/bench/wasm_bench.mjs so the two reports can be set side by side.

#include <array>

#include <benchmark/benchmark.h>

#include "vez_crypto_core/boundary.hpp"
#include "vez_crypto_core/file_crypto.hpp"
#include "vez_crypto_core/invite.hpp"
#include "vez_crypto_core/padding.hpp"
#include "vez_crypto_core/vault.hpp"

namespace vez_crypto_core {
namespace {

// Decimal megabytes: 25,000,000 bytes, not 25 MiB (26,214,400).
constexpr std::size_t kFileBytes = 25 * 1000 * 1000;

// The KDF parameters come from the BENCHMARK_CAPTURE lines below, so one body serves both
// strengths. Password and salt stay fixed; memory_kib and iterations are what differ between the
// two.
void argon2id(benchmark::State& state, vault::KdfParams params) {
  const std::array<std::uint8_t, vault::kSaltBytes> salt{};
  for (auto _ : state) {
    auto key =
        vault::derive_vault_key(as_bytes("correct horse battery staple"), salt, params.memory_kib, params.iterations);
    // Hands the key's address to the benchmark library so that the compiler can't drop a
    // derivation whose result is otherwise unused.
    benchmark::DoNotOptimize(key.data());
  }
}
// Keeps running for at least two seconds, so that a slow derivation still gets repeated passes to
// average over.
BENCHMARK_CAPTURE(argon2id, standard, vault::kStandardKdf)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(argon2id, strong, vault::kStrongKdf)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same work as encryptFileBytesJson: seal, then the JSON record with the base64 ciphertext.
void file_seal_25mb(benchmark::State& state) {
  const Bytes contents(kFileBytes, 0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(boundary::encrypt_file_bytes_json(contents));
  // Total bytes over all passes, from which the library derives a rate: 10 passes count as
  // 250,000,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(file_seal_25mb)->Unit(benchmark::kMillisecond);

void file_open_25mb(benchmark::State& state) {
  // Sealed once before the loop, so only opening is timed. The bundle supplies all four inputs of
  // decrypt_file: ciphertext, key, nonce and hash.
  const file::EncryptedFileBundle bundle = file::encrypt_file(Bytes(kFileBytes, 0x5a));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        file::decrypt_file(bundle.ciphertext, bundle.key_b64, bundle.nonce_b64, bundle.sha256_hex));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(file_open_25mb)->Unit(benchmark::kMillisecond);

void padding_round_trip(benchmark::State& state) {
  const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x41);
  // The padded bytes go straight into unpadding, so one pass covers both directions.
  for (auto _ : state) benchmark::DoNotOptimize(padding::unpad_from_bucket(padding::pad_to_bucket(plaintext)));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Runs twice, with 300 bytes and with the 25,000,000 of kFileBytes, to show the cost of a short
// message and of a large file.
BENCHMARK(padding_round_trip)->Arg(300)->Arg(kFileBytes)->Unit(benchmark::kMicrosecond);

// Pad + seal + base64 of one 512-byte bucket: the wasm side's nearest measure of padding.
void invite_seal(benchmark::State& state) {
  // The key is passed as hex text: 64 digits stand for 32 bytes.
  const std::string key(64, '0');
  const std::string plaintext(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(invite::encrypt_invite_payload(key, as_bytes(plaintext)));
}
BENCHMARK(invite_seal)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vez_crypto_core

BENCHMARK_MAIN();
