// Any bytes as sector 0 of a pre-boot image: recognition of every version, each accessor
// operation on whatever was recognised, and both recovery reads. Whatever the header says,
// the code answers with a result code and never reads or allocates past the image.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "boot/image/preboot_image_accessor.h"
#include "streams/test_support/memory_sector_stream.h"

namespace {

using fde::Extent;
using fde::boot::IPrebootImageAccessor;

constexpr std::uint64_t kImageSectors = 64;

void Exercise(IPrebootImageAccessor& accessor) {
  std::uint32_t version = 0;
  accessor.GetVersion(&version);
  fde::boot::StartupSettings settings;
  if (accessor.GetStartupSettings(&settings) >= 0) accessor.SetStartupSettings(settings);
  Extent extent;
  accessor.GetImageLocation(&extent);
  accessor.GetBootLogLocation(&extent);
  accessor.GetTransitionBrickMapLocation(&extent);
  fde::boot::SectorStreamPtr window;
  accessor.GetRealModeLoaderStream(&window);
  accessor.GetTianoImageStream(&window);
  accessor.GetTransitionBrickMapStream(&window);
  fde::boot::PbeVolumeStreamPair volumes;
  accessor.GetPbeVolumeStreams(&volumes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = std::make_shared<fde::streams::test::MemorySectorStream>(kImageSectors, 512, 9);
  std::memcpy(image->sector(0).data(), data, size < 512 ? size : 512);

  std::shared_ptr<IPrebootImageAccessor> accessor;
  if (fde::boot::CreatePrebootImageAccessorForAnyVersion(image, &accessor) >= 0) {
    Exercise(*accessor);
    accessor->WriteHeader();
  }
  accessor.reset();
  if (fde::boot::CreatePrebootImageAccessor(image, &accessor) >= 0) Exercise(*accessor);

  fde::streams::AlignedBuffer header, bootLog;
  Extent headerLocation, bootLogLocation;
  fde::boot::GetPrebootImageHeaderAndBootLogForRecovery(*image, &header, &bootLog, &headerLocation, &bootLogLocation,
                                                        0);
  return 0;
}
