// Bytes per second of the crypto module's HMAC_DRBG (CmDrbgGenerate through the
// export table) for requests of 32 bytes, 4 KiB and the 64 KiB maximum.
//
// BM_DrbgGenerate measures the module alone. BM_DrbgAgainstRebuild alternates it
// with RebuildingDrbg below, the same generator computed the way the module did
// before it kept its HMAC context: an HMAC algorithm fetched, a context built and
// keyed, and a copy finished, for every HMAC step. Both are seeded alike with the
// module's operating-system mixing off, so their output must agree byte for byte.
// Counters: module_Bps, rebuild_Bps (bytes per second, medians) and
// module_to_rebuild (median of the per-round ratios).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto_module/export_table.h"
#include "common/median.h"

namespace {

using namespace crypto_module;

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

const CryptoModuleExportTable& Table() { return *CryptoGetExportTable(); }

const Bytes kEntropy(32, 0x11);
const Bytes kNonce(16, 0x22);

class ModuleDrbg {
 public:
  ModuleDrbg() {
    const auto& t = Table();
    std::uint32_t size = 0;
    auto create = [&](std::uint8_t* buffer) {
      return t.CmDrbgCreate(kDrbgHmacSha256, kDrbgBits, kEntropy.data(),
                            static_cast<std::uint32_t>(kEntropy.size()), kNonce.data(),
                            static_cast<std::uint32_t>(kNonce.size()), nullptr, 0, buffer,
                            &size, &handle_);
    };
    if (create(nullptr) != kCmBufferTooSmall) std::abort();
    buffer_.resize(size);
    if (create(buffer_.data()) != kCmSuccess) std::abort();
  }
  ~ModuleDrbg() { Table().CmDrbgDestroy(handle_); }
  ModuleDrbg(const ModuleDrbg&) = delete;
  ModuleDrbg& operator=(const ModuleDrbg&) = delete;

  void Generate(Bytes& output) {
    std::uint32_t mayContinue = 0;
    if (Table().CmDrbgGenerate(handle_, nullptr, 0, static_cast<std::uint32_t>(output.size()),
                               output.data(), &mayContinue) != kCmSuccess)
      std::abort();
  }

 private:
  Bytes buffer_;
  CmHandle handle_ = 0;
};

// HMAC-SHA-256 of key || (data...) with everything built anew for the one call.
void RebuildingHmac(const std::uint8_t* key, std::initializer_list<Bytes> parts,
                    std::uint8_t* output) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* context = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  bool ok = context != nullptr && EVP_MAC_init(context, key, 32, params) == 1;
  for (const Bytes& part : parts)
    ok = ok && (part.empty() || EVP_MAC_update(context, part.data(), part.size()) == 1);
  EVP_MAC_CTX* copy = ok ? EVP_MAC_CTX_dup(context) : nullptr;
  std::size_t written = 0;
  ok = ok && copy != nullptr && EVP_MAC_final(copy, output, &written, 32) == 1;
  EVP_MAC_CTX_free(copy);
  EVP_MAC_CTX_free(context);
  EVP_MAC_free(mac);
  if (!ok) std::abort();
}

class RebuildingDrbg {
 public:
  RebuildingDrbg() : key_(32, 0x00), value_(32, 0x01) {
    Bytes seed = kEntropy;
    seed.insert(seed.end(), kNonce.begin(), kNonce.end());
    Update(seed);
  }
  void Generate(Bytes& output) {
    for (std::size_t done = 0; done < output.size(); done += 32) {
      RebuildingHmac(key_.data(), {value_}, value_.data());
      std::memcpy(output.data() + done, value_.data(), std::min<std::size_t>(32, output.size() - done));
    }
    Update({});
  }

 private:
  void Update(const Bytes& provided) {
    for (std::uint8_t separator : {0x00, 0x01}) {
      if (separator == 0x01 && provided.empty()) return;
      RebuildingHmac(key_.data(), {value_, Bytes{separator}, provided}, key_.data());
      RebuildingHmac(key_.data(), {value_}, value_.data());
    }
  }
  Bytes key_, value_;
};

// Switches the module's operating-system mixing off while it lives.
struct DeterministicModule {
  DeterministicModule() {
    if (Table().CmSetConfig(idConfigTestDeterministicDrbg, 1) != kCmSuccess) std::abort();
  }
  ~DeterministicModule() { Table().CmSetConfig(idConfigTestDeterministicDrbg, 0); }
};

void BM_DrbgGenerate(benchmark::State& state) {
  ModuleDrbg drbg;
  Bytes output(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    drbg.Generate(output);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_DrbgAgainstRebuild(benchmark::State& state) {
  const DeterministicModule deterministic;
  ModuleDrbg module;
  RebuildingDrbg rebuild;
  Bytes moduleOutput(static_cast<std::size_t>(state.range(0)));
  Bytes rebuildOutput(moduleOutput.size());
  std::vector<double> moduleSeconds, rebuildSeconds, ratios;
  for (auto _ : state) {
    const auto start = Clock::now();
    module.Generate(moduleOutput);
    const auto middle = Clock::now();
    rebuild.Generate(rebuildOutput);
    const auto end = Clock::now();
    if (moduleOutput != rebuildOutput) {
      state.SkipWithError("the two generators disagree");
      return;
    }
    moduleSeconds.push_back(std::chrono::duration<double>(middle - start).count());
    rebuildSeconds.push_back(std::chrono::duration<double>(end - middle).count());
    ratios.push_back(rebuildSeconds.back() / moduleSeconds.back());
  }
  const double bytes = static_cast<double>(moduleOutput.size());
  state.counters["module_Bps"] = bytes / bench::Median(moduleSeconds);
  state.counters["rebuild_Bps"] = bytes / bench::Median(rebuildSeconds);
  state.counters["module_to_rebuild"] = bench::Median(ratios);
}

}  // namespace

BENCHMARK(BM_DrbgGenerate)->Arg(32)->Arg(4096)->Arg(65536);
BENCHMARK(BM_DrbgAgainstRebuild)->Arg(32)->Iterations(20000);
BENCHMARK(BM_DrbgAgainstRebuild)->Arg(4096)->Iterations(2000);
BENCHMARK(BM_DrbgAgainstRebuild)->Arg(65536)->Iterations(200);
