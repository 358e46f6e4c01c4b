// Seal/open and base64 throughput on the stream path's message sizes.
#include "base/base64.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/e2e_crypto.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <random>

namespace {

using velmora::Bytes;
using velmora::E2eCrypto;

// The fixed seed gives the same bytes on every run, so timings are compared over equal input.
Bytes random_bytes(std::size_t size) {
  std::mt19937 rng(7);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Each side derives from the other's public key, so both key pairs must exist before the
// constructor body runs; the member initialisers see to that. Afterwards the viewer can open what
// the agent seals.
struct Peers {
  E2eCrypto viewer = E2eCrypto::generate().value();
  E2eCrypto agent = E2eCrypto::generate().value();
  Peers() {
    if (!viewer.derive_shared_key(agent.public_key()) || !agent.derive_shared_key(viewer.public_key())) std::abort();
  }
};

// Built on the first call and then shared by the benchmarks, so the key agreement is not repeated
// for each one.
Peers& peers() {
  static Peers instance;
  return instance;
}

// Message sizes of 1 KiB, 64 KiB and 512 KiB, read back in the benchmarks as state.range(0).
void Args(benchmark::internal::Benchmark* b) { b->Arg(1 << 10)->Arg(64 << 10)->Arg(512 << 10); }

// The hot path: sealing into a buffer that is reused from message to message.
void BM_SealInto(benchmark::State& state) {
  const Bytes message = random_bytes(state.range(0));
  // Lives outside the loop so that its storage can carry over between passes.
  Bytes sealed;
  for (auto _ : state) {
    if (!peers().viewer.encrypt_into(message, sealed)) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(sealed.data());
  }
  // Counts plaintext bytes only, not what sealing adds: 1000 passes at 64 KiB report 65,536,000
  // bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SealInto)->Apply(Args);

// Sealing into a fresh buffer each time, as encrypt() does.
void BM_Seal(benchmark::State& state) {
  const Bytes message = random_bytes(state.range(0));
  for (auto _ : state) {
    auto sealed = peers().viewer.encrypt(message);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Seal)->Apply(Args);

// Opening in place, as the reader does; the copy back of the sealed bytes is part of the loop.
void BM_OpenInPlace(benchmark::State& state) {
  // Sealed by the agent because the viewer does the opening, and done before the loop so that it
  // is not timed.
  const Bytes sealed = peers().agent.encrypt(random_bytes(state.range(0))).value();
  Bytes buffer;
  // With the capacity reserved here, the assign in the loop copies without allocating.
  buffer.reserve(sealed.size());
  for (auto _ : state) {
    // Opening overwrites the buffer, so the sealed bytes must be put back before every pass.
    buffer.assign(sealed.begin(), sealed.end());
    if (!peers().viewer.decrypt_in_place(buffer)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpenInPlace)->Apply(Args);

// Here the sealed input stays intact, so unlike the in-place case no copy has to restore it
// between passes.
void BM_Open(benchmark::State& state) {
  const Bytes sealed = peers().agent.encrypt(random_bytes(state.range(0))).value();
  for (auto _ : state) {
    auto opened = peers().viewer.decrypt(sealed);
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Open)->Apply(Args);

// What reusing the cipher contexts saves: a new context and key schedule for every message.
void BM_SealFreshContext(benchmark::State& state) {
  const Bytes message = random_bytes(state.range(0));
  const std::array<std::uint8_t, 32> key{1, 2, 3};
  const std::array<std::uint8_t, 12> nonce{};
  // The extra 16 bytes hold the GCM tag, written straight after the ciphertext: for a 1024-byte
  // message the buffer is 1040 bytes and the tag starts at offset 1024.
  Bytes out(message.size() + 16);
  for (auto _ : state) {
    // Has to stay inside the loop, since creating the context is the cost being measured.
    auto gcm = velmora::crypto::AesGcm::create(key);
    if (!gcm || !gcm->seal(nonce, message, out.data(), out.data() + message.size())) state.SkipWithError("seal");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SealFreshContext)->Apply(Args);

void BM_Base64EncodeInto(benchmark::State& state) {
  const Bytes message = random_bytes(state.range(0));
  std::string text;
  for (auto _ : state) {
    // Empties the string but keeps its storage, so later passes of the same length need not
    // allocate.
    text.clear();
    velmora::base64::encode_into(message, text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64EncodeInto)->Apply(Args);

void BM_Base64Encode(benchmark::State& state) {
  const Bytes message = random_bytes(state.range(0));
  for (auto _ : state) {
    auto text = velmora::base64::encode(message);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Apply(Args);

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = velmora::base64::encode(random_bytes(state.range(0)));
  for (auto _ : state) {
    auto bytes = velmora::base64::decode(text);
    benchmark::DoNotOptimize(bytes);
  }
  // Counts the decoded bytes, not the base64 text, which is about a third longer; the rate is thus
  // comparable with the encoders' figures.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Apply(Args);

}  // namespace

// Stands outside the unnamed namespace because it defines main, which must be global.
BENCHMARK_MAIN();
