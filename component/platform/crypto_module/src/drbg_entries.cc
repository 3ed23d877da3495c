/*
 * Implements SHA-256 HMAC_DRBG generators behind the create, generate and destroy entries, and
 * serves other entries through DrawFromDrbg and IsDrbg. Each DrbgObject holds K, V, a count of
 * generate calls and its limit, plus one HmacSha256 context that every Mac call re-keys. Mac
 * computes HMAC(K, V || separator || data); Update applies one or two rounds of it to refresh K
 * and V; Generate chains V through Mac for output and then updates again. DrbgCreate seeds from
 * entropy, nonce, personalization and, unless deterministic test mode is on, 32 operating-system
 * bytes. Nothing here resets the counter, so a generator that passes its limit refuses every later
 * request.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "drbg.h"
#include "entries.h"
#include "hmac_sha256.h"
#include "module_config.h"
#include "object_store.h"

namespace crypto_module {
namespace {

constexpr std::uint32_t kOsEntropySize = 32;

// State of one generator: K and V, the generate-call counter that starts at 1 after seeding, and
// the highest counter value still allowed to generate.
struct DrbgObject {
  static constexpr ObjectKind kKind = ObjectKind::kDrbg;
  std::uint8_t key[kSha256Size];
  std::uint8_t value[kSha256Size];
  std::uint64_t reseedCounter;
  std::uint64_t reseedLimit;
  HmacSha256 hmac;  // built by the first HMAC step, keyed anew by each one after
};

struct Span {
  const std::uint8_t* data;
  std::size_t length;
};

// HMAC(key, V || separator || parts...), written to `output`.
bool Mac(DrbgObject& state, const std::uint8_t* separator, const Span* parts,
         std::size_t partCount, std::uint8_t* output) {
  HmacSha256& hmac = state.hmac;
  if (!hmac.Init(state.key, sizeof state.key) || !hmac.Update(state.value, sizeof state.value))
    return false;
  if (separator != nullptr && !hmac.Update(separator, 1)) return false;
  for (std::size_t i = 0; i < partCount; ++i)
    if (!hmac.Update(parts[i].data, parts[i].length)) return false;
  // The result is written only after K and V have both been fed in, which is why callers may pass
  // state.key or state.value as the output.
  return hmac.FinishMessage(output);
}

// The HMAC_DRBG update function over the concatenation of `parts`.
bool Update(DrbgObject& state, const Span* parts, std::size_t partCount) {
  static const std::uint8_t kZero = 0x00;
  static const std::uint8_t kOne = 0x01;
  // First round: K = HMAC(K, V || 0x00 || data), then V = HMAC(K, V) under the new K.
  if (!Mac(state, &kZero, parts, partCount, state.key)) return false;
  if (!Mac(state, nullptr, nullptr, 0, state.value)) return false;
  std::size_t provided = 0;
  for (std::size_t i = 0; i < partCount; ++i) provided += parts[i].length;
  // With no data the second round is skipped, as HMAC_DRBG specifies; Generate relies on this when
  // it has no additional input.
  if (provided == 0) return true;
  // Second round: the same two steps with separator 0x01.
  if (!Mac(state, &kOne, parts, partCount, state.key)) return false;
  return Mac(state, nullptr, nullptr, 0, state.value);
}

bool ReadOsEntropy(std::uint8_t* output, std::size_t count) {
  while (count > 0) {
    // getrandom may return fewer bytes than asked or fail with EINTR on a signal, so the loop
    // retries until count reaches zero; any other error aborts.
    const ssize_t got = getrandom(output, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    output += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

CmResult Generate(DrbgObject& state, const std::uint8_t* additional, std::size_t additionalLength,
                  std::uint8_t* output, std::size_t count) {
  // With limit 2, a fresh generator (counter 1) serves two calls; the third sees counter 3 > 2 and
  // is refused with nothing changed.
  if (state.reseedCounter > state.reseedLimit) return kCmBadArgument;  // spent
  const Span extra{additional, additionalLength};
  // Additional input is folded into K and V before any output, and the same Span is fed again in
  // the final update.
  if (additionalLength != 0 && !Update(state, &extra, 1)) return kCmOpenSslFailure;
  while (count > 0) {
    if (!Mac(state, nullptr, nullptr, 0, state.value)) return kCmOpenSslFailure;
    // Each block is a fresh V = HMAC(K, V); a 40-byte request takes one full 32-byte block and 8
    // bytes of a second.
    const std::size_t take = count < kSha256Size ? count : kSha256Size;
    std::memcpy(output, state.value, take);
    output += take;
    count -= take;
  }
  // With no additional input partCount is 0, so Update runs only its first round; the counter
  // advances only after every step succeeded.
  if (!Update(state, &extra, additionalLength != 0 ? 1 : 0)) return kCmOpenSslFailure;
  ++state.reseedCounter;
  return kCmSuccess;
}

}  // namespace

bool IsDrbg(CmHandle drbg) { return LookUp<DrbgObject>(drbg) != nullptr; }

CmResult DrawFromDrbg(CmHandle drbg, std::uint8_t* output, std::size_t count) {
  DrbgObject* state = LookUp<DrbgObject>(drbg);
  // Requests above 65536 bytes are refused before any state changes.
  if (state == nullptr || count > kDrbgMaxRequest) return kCmBadArgument;
  return Generate(*state, nullptr, 0, output, count);
}

CmResult DrbgCreate(int32_t algorithm, int32_t bits, const uint8_t* entropy,
                    uint32_t entropyLength, const uint8_t* nonce, uint32_t nonceLength,
                    const uint8_t* personalization, uint32_t personalizationLength,
                    uint8_t* buffer, uint32_t* size, CmHandle* handle) {
  return Guarded([&]() -> CmResult {
    if (algorithm != kDrbgHmacSha256 || bits != kDrbgBits) return kCmUnsupported;
    if (!ValidData(entropy, entropyLength) || !ValidData(nonce, nonceLength) ||
        !ValidData(personalization, personalizationLength))
      return kCmBadArgument;
    void* place = nullptr;
    if (CmResult prepared = PrepareCreation<DrbgObject>(buffer, size, handle, &place))
      return prepared;
    // Generators are often seeded again from the same stored parameters; fresh
    // operating-system bytes, appended to the seed material like a second
    // personalization string, keep such generators from repeating each other.
    std::uint8_t osEntropy[kOsEntropySize];
    // In deterministic test mode the OS bytes are neither read nor mixed in, so equal inputs give
    // equal output.
    const bool mixOs = !DeterministicDrbgRequested();
    // Read before the object is placed, so a failed read leaves nothing to destroy.
    if (mixOs && !ReadOsEntropy(osEntropy, sizeof osEntropy)) return kCmOpenSslFailure;
    DrbgObject* state = new (place) DrbgObject{};
    std::memset(state->key, 0x00, sizeof state->key);
    // After value-initialisation, K = 00..00 and V = 01..01, HMAC_DRBG's starting values before
    // the seed update.
    std::memset(state->value, 0x01, sizeof state->value);
    const Span seed[] = {{entropy, entropyLength},
                         {nonce, nonceLength},
                         {personalization, personalizationLength},
                         {osEntropy, mixOs ? sizeof osEntropy : 0}};
    const bool seeded = Update(*state, seed, 4);
    // The OS bytes are wiped whether or not seeding succeeded.
    OPENSSL_cleanse(osEntropy, sizeof osEntropy);
    if (!seeded) {
      // The object is already constructed in the caller's storage, so failure must destroy and
      // wipe it rather than just return.
      DestroyAndWipe<DrbgObject>(state);
      return kCmOpenSslFailure;
    }
    // Set only after successful seeding; with limit L the generator then serves exactly L
    // requests.
    state->reseedCounter = 1;
    state->reseedLimit = DrbgReseedLimit();
    return PublishConstructed(state, handle);
  });
}

CmResult DrbgDestroy(CmHandle handle) {
  return Guarded([&] { return DestroyEntry<DrbgObject>(handle); });
}

// `*mayContinue` turns 0 with the last request the reseed counter allows; the
// generator refuses every request after that.
CmResult DrbgGenerate(CmHandle handle, const uint8_t* additionalInput,
                      uint32_t additionalInputLength, uint32_t count, uint8_t* output,
                      uint32_t* mayContinue) {
  return Guarded([&]() -> CmResult {
    DrbgObject* state = LookUp<DrbgObject>(handle);
    if (state == nullptr || mayContinue == nullptr ||
        !ValidData(additionalInput, additionalInputLength) || !ValidData(output, count) ||
        count > kDrbgMaxRequest)
      return kCmBadArgument;
    const CmResult generated =
        Generate(*state, additionalInput, additionalInputLength, output, count);
    if (generated != kCmSuccess) return generated;
    *mayContinue = state->reseedCounter <= state->reseedLimit ? 1 : 0;
    return kCmSuccess;
  });
}

}  // namespace crypto_module
