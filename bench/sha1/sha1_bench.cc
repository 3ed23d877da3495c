// Throughput of the system's SHA-1 (DigestContext) and of OpenSSL's SHA-1 on the
// same buffers. BM_OwnSha1 and BM_OpenSslSha1 measure each alone; BM_Sha1Ratio
// alternates the two on the same message and reports own_to_openssl, the median of
// the per-round throughput ratios (own / OpenSSL), so both sides see the same
// machine load.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crypto/digest_context.h"
#include "common/median.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fills the buffer from a 32-bit linear congruential generator with a fixed seed, so every call
// for one size yields the same bytes; each byte is the state's top eight bits, whose period is
// longer than the low bits'.
std::vector<std::uint8_t> MakeMessage(std::size_t size) {
  std::vector<std::uint8_t> message(size);
  std::uint32_t x = 0x12345678u;
  for (auto& byte : message) {
    x = x * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return message;
}

// Builds a fresh context on every call, so each timed digest includes the context's set-up as well
// as the hashing; the 20-byte array matches SHA-1's digest length.
void OwnDigest(const std::vector<std::uint8_t>& message, std::uint8_t (&digest)[20]) {
  fde::crypto::DigestContext context;
  (void)context.Initialize(fde::crypto::kDigestAlgorithmSha1);
  context.Update(message.data(), message.data() + message.size());
  context.Finalize(digest, digest + sizeof(digest));
}

class OpenSslSha1 {
 public:
  // Fetches the implementation once here, so Digest pays no fetch inside the timed loop; copying
  // is deleted because md_ is freed once, in the destructor.
  OpenSslSha1() : md_(EVP_MD_fetch(nullptr, "SHA1", nullptr)) {
    if (md_ == nullptr) std::abort();
  }
  ~OpenSslSha1() { EVP_MD_free(md_); }
  OpenSslSha1(const OpenSslSha1&) = delete;
  OpenSslSha1& operator=(const OpenSslSha1&) = delete;

  // SHA-1 fills the first 20 bytes of the EVP_MAX_MD_SIZE buffer; the length EVP_Digest reports is
  // not used.
  void Digest(const std::vector<std::uint8_t>& message, unsigned char (&digest)[EVP_MAX_MD_SIZE]) {
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), digest, &length, md_, nullptr) != 1) std::abort();
  }

 private:
  EVP_MD* md_;
};

void BM_OwnSha1(benchmark::State& state) {
  const auto message = MakeMessage(static_cast<std::size_t>(state.range(0)));
  std::uint8_t digest[20];
  for (auto _ : state) {
    OwnDigest(message, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslSha1(benchmark::State& state) {
  const auto message = MakeMessage(static_cast<std::size_t>(state.range(0)));
  unsigned char digest[EVP_MAX_MD_SIZE];
  OpenSslSha1 sha1;
  for (auto _ : state) {
    sha1.Digest(message, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha1Ratio(benchmark::State& state) {
  const auto message = MakeMessage(static_cast<std::size_t>(state.range(0)));
  OpenSslSha1 sha1;
  std::uint8_t own[20];
  unsigned char reference[EVP_MAX_MD_SIZE];
  std::vector<double> ownSeconds, openSslSeconds, ratios;
  // Both digests run back to back on the same message in each round; the ratio is OpenSSL's
  // seconds over the system's, which equals own throughput over OpenSSL's: 2 ms own against 1 ms
  // OpenSSL gives 0.5.
  for (auto _ : state) {
    const auto start = Clock::now();
    OwnDigest(message, own);
    const auto middle = Clock::now();
    sha1.Digest(message, reference);
    const auto end = Clock::now();
    // Placed after the clock reads, so keeping the digests alive adds nothing to either timing.
    benchmark::DoNotOptimize(own);
    benchmark::DoNotOptimize(reference);
    // A mismatch ends the benchmark with an error before any counter is set.
    if (!std::equal(own, own + 20, reference)) {
      state.SkipWithError("the two digests differ");
      return;
    }
    ownSeconds.push_back(std::chrono::duration<double>(middle - start).count());
    openSslSeconds.push_back(std::chrono::duration<double>(end - middle).count());
    ratios.push_back(openSslSeconds.back() / ownSeconds.back());
  }
  const double mib = static_cast<double>(message.size()) / (1 << 20);
  state.counters["own_MiBps"] = mib / bench::Median(ownSeconds);
  state.counters["openssl_MiBps"] = mib / bench::Median(openSslSeconds);
  state.counters["own_to_openssl"] = bench::Median(ratios);
}

}  // namespace

BENCHMARK(BM_OwnSha1)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslSha1)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1Ratio)->Arg(1 << 20)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1Ratio)->Arg(64 << 20)->Iterations(15)->Unit(benchmark::kMillisecond);
