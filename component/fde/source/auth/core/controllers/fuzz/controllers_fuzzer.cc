// Arbitrary bytes as a stored authentication data blob, through the controllers. The first
// byte picks the loading context's options (low three bits). Every input is recognised
// (the common recognizer never fails for a blob's sake), loaded by an insensitive
// controller and, when that succeeds, opened by a sensitive controller under a fixed
// master key (the key of the seeds). Whatever the bytes say, every call answers with a
// result code and reads nothing outside the blob.
//
// Rate: this target runs at a few hundred inputs a second, not 1,000, and cannot be made
// to by the harness: the module is already connected and the key made once per process,
// so an input's cost is the loaders' own. A stored blob is a tree of items of several
// kilobytes (the seeds are real ones); recognition loads the whole tree once to learn the
// version, the insensitive load loads it again, and each level copies its items' bytes
// into vectors of their own, every one an instrumented allocation, with a trace record for
// each step. Shrinking the inputs below the size of a real blob would leave the deep items
// unreached.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "auth/core/controllers/format_version_recognizer.h"
#include "auth/core/controllers/sensitive_data_controller.h"
#include "crypto/crypto_module_connection.h"
#include "crypto/crypto_module_proxies.h"
#include "platform/library.h"
#include "streams/test_support/capturing_tracer.h"

namespace {

using namespace fde::auth::core;  // NOLINT: a fuzzer's one file

void Require(bool condition) {
  if (!condition) std::abort();
}

fde::streams::test::CapturingTracer* g_tracer = nullptr;
SecureByteVector* g_master = nullptr;

}  // namespace

// The module is connected once, before the first input, and never unloaded.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Require(platform::LoadLibraryW(u"aes256\\tesvor.dll") != nullptr);
  Require(::CmProxyConnect(u"aes256\\tesvor.dll") == 0 && ::CmInitialize() == 0 && ::CmSetConfig(1, 1) == 0);
  g_tracer = new fde::streams::test::CapturingTracer();
  g_master = new SecureByteVector();
  for (unsigned char i = 0; i < 32; ++i) Require(g_master->append(static_cast<unsigned char>(0x40 + i * 3)) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_tracer->Clear();
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  const serializer::BasicContext context{static_cast<std::uint32_t>(data[0] & 7u), 0};
  // The blob in a buffer of its own size, so that a read past its end is caught.
  const std::size_t blobSize = size - 1;
  std::unique_ptr<unsigned char[]> blob(new unsigned char[blobSize == 0 ? 1 : blobSize]);
  for (std::size_t i = 0; i < blobSize; ++i) blob[i] = data[i + 1];
  const BlobView view{blob.get(), blob.get() + blobSize};

  std::uint32_t version = 0;
  FormatVersionLevel level = FormatVersionLevel::NotRecognized;
  const ulo::ResultCode recognized = CommonFormatVersionRecognizer::Recognize(view, version, level);
  Require(recognized == 0 || recognized == ulo::result::kOutOfMemory);
  Require(level <= FormatVersionLevel::Future);

  InsensitiveDataController insensitive(context);
  const ulo::ResultCode loaded = insensitive.Load(view);
  Require(loaded == 0 || ulo::Failed(loaded));
  if (loaded != 0) return 0;
  SensitiveDataController sensitive(context);
  sensitive::DeviceEphemeral ephemeral;
  const ulo::ResultCode opened = sensitive.Load(*g_master, insensitive, ephemeral);
  Require(opened == 0 || ulo::Failed(opened));
  return 0;
}
