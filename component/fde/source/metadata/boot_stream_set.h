#pragma once
// The two areas of a disk that the pre-boot environment lives in, as opened from the disk's
// metadata: the pre-boot image (unencrypted area type 9; its sector 0 is the area's first
// sector on the disk) and the boot log (area type 10). The pre-boot code reads and writes
// through them and never opens or closes them; its caller owns the set.

#include <memory>

#include "streams/sector_stream.h"

namespace fde::metadata {

struct BootStreamSet {
  std::shared_ptr<streams::ISectorStream> prebootImage;
  std::shared_ptr<streams::ISectorStream> prebootLog;

  BootStreamSet() noexcept = default;
  BootStreamSet(const BootStreamSet&) = default;
  BootStreamSet& operator=(const BootStreamSet&) = default;
  BootStreamSet(BootStreamSet&&) noexcept = default;
  BootStreamSet& operator=(BootStreamSet&&) noexcept = default;

  // The log stream is released before the image stream.
  ~BootStreamSet() {
    prebootLog.reset();
    prebootImage.reset();
  }
};

}  // namespace fde::metadata
