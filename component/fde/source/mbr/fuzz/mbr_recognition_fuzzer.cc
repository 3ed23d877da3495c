// Arbitrary sector-0 contents through recognition, validation and the accessor: nothing may
// be read outside the given bytes, whatever the tag, sizes and fields say.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mbr/mbr_accessor.h"
#include "mbr/mbr_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy so that the sanitizer sees any read past the end.
  const std::vector<std::uint8_t> bytes(data, data + size);
  std::unique_ptr<fde::mbr::IMbrRecognitionResult> result;
  if (fde::mbr::RecognizeMbr(bytes.data(), bytes.data() + bytes.size(), &result) == 0 && result) {
    (void)result->GetValidity();
    (void)result->GetHeader();
    (void)result->GetPbeImageLocation();
  }
  fde::mbr::MbrAccessorImpl accessor;
  std::uint32_t compatibility = 0, version = 0;
  fde::mbr::DiskTag tag;
  (void)accessor.RecognizeMbrFromBuffer(bytes, &compatibility, &version, &tag);
  fde::mbr::CreatorVersion creator;
  (void)accessor.GetCreatorVersionFromBuffer(bytes, &creator);
  bool equal = false;
  (void)accessor.CompareMbrWithoutDiskSignature(bytes, bytes, &equal);
  return 0;
}
