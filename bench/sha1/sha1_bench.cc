// Throughput of the system's SHA-1 (DigestContext) and of OpenSSL's SHA-1 on the
// same buffers. Compare the bytes_per_second counters of the two at each size.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "crypto/digest_context.h"

namespace {

std::vector<std::uint8_t> MakeMessage(std::size_t size) {
  std::vector<std::uint8_t> message(size);
  std::uint32_t x = 0x12345678u;
  for (auto& byte : message) {
    x = x * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return message;
}

void BM_OwnSha1(benchmark::State& state) {
  const auto message = MakeMessage(static_cast<std::size_t>(state.range(0)));
  std::uint8_t digest[20];
  for (auto _ : state) {
    fde::crypto::DigestContext context;
    (void)context.Initialize(fde::crypto::kDigestAlgorithmSha1);
    context.Update(message.data(), message.data() + message.size());
    context.Finalize(digest, digest + sizeof(digest));
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslSha1(benchmark::State& state) {
  const auto message = MakeMessage(static_cast<std::size_t>(state.range(0)));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  for (auto _ : state) {
    EVP_Digest(message.data(), message.size(), digest, &length, sha1, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_free(sha1);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_OwnSha1)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslSha1)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
