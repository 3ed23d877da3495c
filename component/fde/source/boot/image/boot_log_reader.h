#pragma once
// Reads the text of a boot log area back: every byte still held by the ring, or, when
// consuming, only what came after the previous consuming read (which it then marks).

#include <memory>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "streams/sector_stream.h"

namespace fde::boot {

class BootLogReader {
 public:
  BootLogReader(std::shared_ptr<streams::ISectorStream> stream, bool masked) noexcept
      : stream_(std::move(stream)), masked_(masked) {}

  // `text` becomes exactly the bytes read, NULs included; `overflow` says that bytes which
  // were wanted had already been overwritten by the ring. On failure `text` is as it was,
  // unless the failure came after it was resized (then it holds a partial result).
  ulo::ResultCode ReadImpl(ulo::types::string_t* text, bool* overflow, bool consume) noexcept;

 private:
  std::shared_ptr<streams::ISectorStream> stream_;
  bool masked_;
};

}  // namespace fde::boot
