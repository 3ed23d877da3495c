/*
 * Makes sector windows over a shared parent. One form takes a sector extent directly. The other
 * converts a byte extent to sectors using the parent's sector size and then calls the first.
 */
#include "streams/create_relative_sector_stream.h"

#include <new>

#include "component/ulo/util/trace/operation.h"
#include "streams/relative_sector_stream.h"

namespace fde::streams {

ulo::ResultCode CreateRelativeSectorStream(std::shared_ptr<ISectorStream> parent, const Extent& sectors,
                                           std::shared_ptr<ISectorStream>* stream) noexcept {
  ulo::trace::Operation op("fde::streams::CreateRelativeSectorStream");
  using Window = RelativeSectorStream<ulo_px::composition::shared_ptr>;
  std::shared_ptr<Window> window;
  try {
    // The window starts empty and holds the parent by shared pointer; only the SetRange below
    // gives it an extent.
    window = std::make_shared<Window>(std::move(parent));
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kUnspecifiedError) << "Failed to construct relative sector stream";
  }
  ULO_RETURN_IF_FAILED(op, window->SetRange(sectors)) << "Failed to set range for relative stream";
  *stream = std::move(window);
  return op.Return(0);
}

ulo::ResultCode CreateRelativeSectorStream(std::shared_ptr<ISectorStream> parent, const Extent& bytes,
                                           ExtentInBytes, std::shared_ptr<ISectorStream>* stream) noexcept {
  ulo::trace::Operation op("fde::streams::CreateRelativeSectorStream");
  // This is read here, before the parent is moved into the other overload below, while it still
  // points at the stream.
  const std::uint16_t sector_size = parent->GetSectorSize();
  Extent sectors;
  ULO_RETURN_IF_FAILED(op, ToSectorExtent(bytes, sector_size, &sectors))
      << "Could not convert disk extent " << ExtentText(bytes) << " to sector extent, sector size: " << sector_size
      << " bytes/sector";
  // Only this call assigns the out pointer, so a failed conversion above leaves it untouched.
  ULO_RETURN_IF_FAILED(op, CreateRelativeSectorStream(std::move(parent), sectors, stream))
      << "Could not create relative sector stream";
  return op.Return(0);
}

}  // namespace fde::streams
