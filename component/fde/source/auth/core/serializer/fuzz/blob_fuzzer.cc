// Arbitrary bytes as a stored authentication data blob. The first byte picks the options
// (low three bits) of the input and of both serializers. Each input goes through the
// version lookups of formats 5.0 and 3.3 and the insensitive load of both; a device that
// loads is then opened by the sensitive load of its serializer under a fixed master key
// (the key of the seeds). Whatever the bytes say, every call answers with a result code and
// reads nothing outside the blob.
//
// Speed: 40 to 450 inputs a second on one core. The module and the key are set up once;
// the loaders reserve what the blob's item headers claim, so mutated sizes make every
// input allocate and touch large buffers, and a device that loads is opened under the key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "auth/core/serializer/v33/serializer.h"
#include "auth/core/serializer/v50/serializer.h"
#include "crypto/crypto_module_connection.h"
#include "crypto/crypto_module_proxies.h"
#include "platform/library.h"
#include "streams/test_support/capturing_tracer.h"

namespace {

using namespace fde::auth::core;  // NOLINT: a fuzzer's one file

void Require(bool condition) {
  if (!condition) std::abort();
}

SecureByteVector FixedMasterKey() {
  SecureByteVector key;
  for (unsigned char i = 0; i < 32; ++i) Require(key.append(static_cast<unsigned char>(0x40 + i * 3)) == 0);
  return key;
}

void Run(const ISerializer& serializer, const MemoryInput& input, const SecureByteVector& masterKey) {
  insensitive::Device device;
  const ulo::ResultCode loaded = serializer.Load(input, device);
  Require(loaded == 0 || ulo::Failed(loaded));
  if (loaded != 0) return;
  sensitive::DevicePersistent persistent;
  sensitive::DeviceEphemeral ephemeral;
  const ulo::ResultCode opened = serializer.Load(masterKey, device, persistent, ephemeral);
  Require(opened == 0 || ulo::Failed(opened));
}

fde::streams::test::CapturingTracer* g_tracer = nullptr;
const SecureByteVector* g_master = nullptr;

}  // namespace

// The module is connected once, before the first input, and never unloaded.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Require(platform::LoadLibraryW(u"aes256\\tesvor.dll") != nullptr);
  Require(::CmProxyConnect(u"aes256\\tesvor.dll") == 0 && ::CmInitialize() == 0 && ::CmSetConfig(1, 1) == 0);
  g_tracer = new fde::streams::test::CapturingTracer();
  g_master = new SecureByteVector(FixedMasterKey());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_tracer->Clear();
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  const serializer::BasicContext basic{static_cast<std::uint32_t>(data[0] & 7u), 0};
  // The blob in a buffer of its own size, so that a read past its end is caught.
  const std::size_t blobSize = size - 1;
  std::unique_ptr<unsigned char[]> blob(new unsigned char[blobSize == 0 ? 1 : blobSize]);
  for (std::size_t i = 0; i < blobSize; ++i) blob[i] = data[i + 1];
  const MemoryInput input{blob.get(), blob.get() + blobSize, basic};

  std::uint32_t version = 0;
  const ulo::ResultCode v50 = serializer::v50::Serializer::GetDataFormatVersion(input, version);
  Require(v50 == 0 || ulo::Failed(v50));
  const ulo::ResultCode v33 = serializer::v33::Serializer::GetDataFormatVersion(input, version);
  Require(v33 == 0 || ulo::Failed(v33));

  const serializer::v50::Serializer current(basic);
  Run(current, input, *g_master);
  const serializer::v33::Serializer legacy(basic);
  Run(legacy, input, *g_master);
  return 0;
}
