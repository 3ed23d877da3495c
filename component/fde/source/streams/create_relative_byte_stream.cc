/*
 * Builds a byte window over a sector stream in two layers: a SectorBasedByteStream that presents
 * the whole sector stream as bytes, then a RelativeByteStream over it that SetRange bounds to the
 * requested extent. Both layers hold their parent by shared pointer, so the returned window keeps
 * the whole chain alive.
 */
#include "streams/create_relative_byte_stream.h"

#include <new>

#include "component/ulo/util/trace/operation.h"
#include "streams/relative_byte_stream.h"
#include "streams/sector_based_byte_stream.h"

namespace fde::streams {

ulo::ResultCode CreateRelativeByteStream(std::shared_ptr<ISectorStream> parent, const Extent& bytes,
                                         std::shared_ptr<IByteStream>* stream) noexcept {
  ulo::trace::Operation op("fde::streams::CreateRelativeByteStream");
  using Whole = SectorBasedByteStream<ulo_px::composition::shared_ptr>;
  using Window = RelativeByteStream<ulo_px::composition::shared_ptr>;
  std::shared_ptr<Whole> whole;
  try {
    whole = std::make_shared<Whole>(std::move(parent));
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kUnspecifiedError) << "Failed to construct global byte stream";
  }
  std::shared_ptr<Window> window;
  try {
    window = std::make_shared<Window>(std::move(whole));
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kUnspecifiedError) << "Failed to construct relative byte stream";
  }
  // A refused extent returns here, the two new layers are released, and the caller's pointer is
  // left untouched.
  ULO_RETURN_IF_FAILED(op, window->SetRange(bytes)) << "Failed to set range for relative stream";
  *stream = std::move(window);
  return op.Return(0);
}

}  // namespace fde::streams
