/*
 * Lays an audit area out as header, header padding, two equal volume windows, footer and footer
 * padding, and opens an fde::ft container over the volume windows, exposing its data as a byte
 * stream. Create computes and writes the geometry, then creates the container; Open instead reads
 * and validates the stored header before building the same windows. ReadonlyContainer works
 * through const streams, WriteableContainer through mutable ones. A holder's container and data
 * stream are set only when the whole sequence succeeds, and the destructors release the data
 * stream before closing the container.
 */
#include "audit/ft/container.h"

#include <cstdint>
#include <type_traits>
#include <vector>

#include "audit/ft/container_header.h"
#include "audit/try_make_shared.h"
#include "component/ulo/util/trace/operation.h"
#include "streams/composition.h"
#include "streams/relative_sector_stream.h"
#include "streams/sector_based_byte_stream.h"

namespace fde::audit::ft::v10 {
namespace {

namespace composition = ulo_px::composition;

// ValidateStream rejects any stream whose sectors are smaller than this, before any byte is read
// or written.
constexpr std::uint32_t kMinimumSectorSize = 512;
// Written verbatim after the second volume; the static_assert ties its 16 characters, without the
// terminating NUL, to Header::kFooterSize so the footer write copies exactly the string.
constexpr char kFooter[] = "*CONTAINER-FOOT*";
static_assert(sizeof(kFooter) - 1 == Header::kFooterSize);

// Treats GetStreamSize as a sector count, e.g. 2048 sectors of 512 bytes give 1048576 bytes.
std::uint64_t StreamBytes(const streams::ISectorStream& storage) noexcept {
  return storage.GetStreamSize() * storage.GetSectorSize();
}

// Checks the sector size first, then the byte size; both failures return kInvalidSize. Both
// callers pass Header::kSize, so a stream must at least hold a header.
ulo::ResultCode ValidateStream(const streams::ISectorStream& storage, std::uint64_t minimum_bytes) noexcept {
  const ulo::trace::Function fn("fde::audit::ft::v10::`anonymous-namespace'::ValidateStream");
  const std::uint32_t sector_size = storage.GetSectorSize();
  ULO_FAIL_IF(fn, sector_size < kMinimumSectorSize, ulo::result::kInvalidSize)
      << "Invalid stream sector size! Expected at least:" << kMinimumSectorSize << ", Provided:" << sector_size;
  const std::uint64_t bytes = StreamBytes(storage);
  ULO_FAIL_IF(fn, bytes < minimum_bytes, ulo::result::kInvalidSize)
      << "Invalid stream size! Expected at least:" << minimum_bytes << ", Provided:" << bytes;
  return 0;
}

struct Geometry {
  std::uint32_t volume_size = 0;
  std::uint32_t padding_size = 0;
  std::uint32_t footer_padding_size = 0;
};

// Two equal volumes of whole sectors between the header sector and the footer sector.
ulo::ResultCode CalculateVolumeSize(std::uint32_t sector_size, std::uint64_t area_bytes, Geometry* geometry) noexcept {
  const ulo::trace::Function fn("fde::audit::ft::v10::`anonymous-namespace'::CalculateVolumeSize");
  // Pads the header up to a sector boundary; when kSize is already a multiple, the padding is a
  // whole extra sector rather than zero. With 512-byte sectors any header shorter than 512 bytes
  // ends, with its padding, exactly at byte 512.
  const std::uint32_t padding = sector_size - Header::kSize % sector_size;
  // Same for the 16-byte footer: with 512-byte sectors its padding is 496.
  const std::uint32_t footer_padding = sector_size - Header::kFooterSize % sector_size;
  const std::uint64_t required = std::uint64_t{padding} + footer_padding + Header::kSize + Header::kFooterSize;
  // Equality also fails, because nothing would be left for the volumes.
  ULO_FAIL_IF(fn, area_bytes <= required, ulo::result::kInvalidSize)
      << "No space for volumes! Provided:" << area_bytes << ", Required:" << required;
  // Halves the remainder and rounds down to whole sectors. Example: a 1048576-byte area, 512-byte
  // sectors and a header under 512 bytes give required 1024, so (1048576 - 1024) / 2 / 512 = 1023
  // sectors per volume, filling the area exactly; an odd remainder leaves trailing bytes unused.
  const std::uint64_t sectors = ((area_bytes - required) / 2) / sector_size;
  // Each volume needs at least three sectors; two or fewer fail with kInvalidSize.
  ULO_FAIL_IF(fn, sectors <= 2, ulo::result::kInvalidSize)
      << "Not enough space for volume! Required:" << 2 << ", Provided:" << sectors
      << ", in bytes:" << sectors * sector_size;
  const std::uint64_t volume_size = sectors * sector_size;
  // Geometry keeps the volume size in 32 bits, so a volume of 4 GiB or more is refused rather than
  // truncated.
  ULO_FAIL_IF(fn, volume_size > 0xFFFFFFFFu, ulo::result::kOutOfSpace) << "Volume size overflow!";
  geometry->volume_size = static_cast<std::uint32_t>(volume_size);
  geometry->padding_size = padding;
  geometry->footer_padding_size = footer_padding;
  return 0;
}

// Writes the paddings, the footer and the header last, so that an area too small for the
// geometry is left untouched.
ulo::ResultCode CreateHeaderAndWriteToStream(streams::ISectorStream& storage, Header& header) noexcept {
  const ulo::trace::Function fn("fde::audit::ft::v10::`anonymous-namespace'::CreateHeaderAndWriteToStream");
  const std::uint32_t sector_size = storage.GetSectorSize();
  const std::uint64_t area_bytes = StreamBytes(storage);
  Geometry geometry;
  ULO_RETURN_IF_FAILED(fn, CalculateVolumeSize(sector_size, area_bytes, &geometry))
      << "Failed to calculate volume size";
  // Fill receives the computed geometry and the full area size before anything is written;
  // `header` is the caller's object, which CreateContainer then uses for the volume windows.
  header.Fill(sector_size, geometry.volume_size, geometry.padding_size, area_bytes);

  streams::SectorBasedByteStream<composition::reference> bytes(storage);
  // The footer begins right after the second volume: 512 + 2 x 523776 = 1048064 in the 1 MiB
  // example, the start of the last sector.
  const std::uint64_t footer_offset =
      std::uint64_t{Header::kSize} + geometry.padding_size + 2 * std::uint64_t{geometry.volume_size};
  const std::vector<std::uint8_t> header_padding(geometry.padding_size, 'H');
  ULO_RETURN_IF_FAILED(fn, bytes.Write(Header::kSize, geometry.padding_size, header_padding.data()))
      << "Failed to write header padding";
  const std::vector<std::uint8_t> footer_padding(geometry.footer_padding_size, 'F');
  ULO_RETURN_IF_FAILED(fn, bytes.Write(footer_offset + Header::kFooterSize, geometry.footer_padding_size,
                                       footer_padding.data()))
      << "Failed to write footer padding";
  ULO_RETURN_IF_FAILED(fn, bytes.Write(footer_offset, Header::kFooterSize, kFooter)) << "Failed to write header";
  ULO_RETURN_IF_FAILED(fn, bytes.Write(0, Header::kSize, header.data())) << "Failed to write header";
  return 0;
}

ulo::ResultCode LoadHeaderFromStream(const streams::ISectorStream& storage, Header& header) noexcept {
  const ulo::trace::Function fn("fde::audit::ft::v10::`anonymous-namespace'::LoadHeaderFromStream");
  const streams::SectorBasedByteStream<composition::const_reference> bytes(storage);
  // Reads into a local Header and validates it against the stream's byte size, copying to the
  // caller only on success, so a bad header leaves `header` unchanged.
  Header loaded;
  ULO_RETURN_IF_FAILED(fn, bytes.Read(0, Header::kSize, loaded.data())) << "Failed to read header";
  ULO_RETURN_IF_FAILED(fn, loaded.Validate(bytes.GetSize())) << "Failed to validate loaded header";
  header = loaded;
  return 0;
}

// Volume i is the window [first + i x n, n) of the area, in units of the header's sector
// size. Those units address the area's own sectors, so a header written for another sector
// size is refused instead of being laid over the wrong sectors.
template <class Stream>
ulo::ResultCode CreateVolumeStreams(const Header& header, const std::shared_ptr<Stream>& storage,
                                    std::vector<std::shared_ptr<Stream>>* volumes) noexcept {
  const ulo::trace::Function fn("fde::audit::ft::v10::`anonymous-namespace'::CreateVolumeStreams");
  const std::uint32_t sector_size = header.GetSectorSize();
  // Zero would divide by zero below; anything above 0xFFFF could not equal the 16-bit stream
  // sector size read next.
  ULO_FAIL_IF(fn, sector_size == 0 || sector_size > 0xFFFF, ulo::result::kInvalidArgument)
      << "Invalid sector size: " << sector_size;
  // Volume size and header plus padding are rounded up to whole sectors; in the 1 MiB example each
  // volume is 1023 sectors and first is 1, so volume 0 spans sectors 1 to 1023 and volume 1 spans
  // 1024 to 2046.
  const std::uint64_t sectors_per_volume = (std::uint64_t{header.GetVolumeSize()} + sector_size - 1) / sector_size;
  const std::uint64_t first =
      (std::uint64_t{Header::kSize} + header.GetPaddingSize() + sector_size - 1) / sector_size;
  fn.Note() << "Header size:" << header.GetHeaderSize() << ", Sector size:" << sector_size
            << ", Volume size:" << header.GetVolumeSize() << ", Padding size:" << header.GetPaddingSize()
            << ", Container size:" << header.GetContainerSize();
  fn.Note() << "Format version:" << header.GetFormatVersionPart(0) << "." << header.GetFormatVersionPart(1) << "."
            << header.GetFormatVersionPart(2) << "." << header.GetFormatVersionPart(3);
  fn.Note() << "Container version:" << header.GetContainerVersion();
  fn.Note() << "Volume amount:" << header.GetVolumeAmount();
  const std::uint16_t stream_sector_size = storage->GetSectorSize();
  fn.Note() << "Stream sector size:" << stream_sector_size << ", Stream size:" << StreamBytes(*storage);
  ULO_FAIL_IF(fn, stream_sector_size != sector_size, ulo::result::kInvalidSize)
      << "Container sector size differs from the stream's! Container:" << sector_size
      << ", Stream:" << stream_sector_size;

  using Policy = std::conditional_t<std::is_const_v<Stream>, composition::const_shared_ptr, composition::shared_ptr>;
  std::vector<std::shared_ptr<Stream>> list;
  // The volume count comes from the header; on any failure the windows built so far are dropped
  // and `*volumes` is left unchanged.
  for (std::uint32_t i = 0; i < header.GetVolumeAmount(); ++i) {
    // Const streams get const_shared_ptr windows, so a read-only caller cannot write through a
    // volume; each window shares ownership of storage.
    auto window = TryMakeShared<streams::RelativeSectorStream<Policy>>(storage);
    ULO_FAIL_IF(fn, window == nullptr, ulo::result::kUnspecifiedError) << "Failed to create ft volume stream";
    ULO_RETURN_IF_FAILED(fn, window->SetRange(Extent{first + i * sectors_per_volume, sectors_per_volume}))
        << "Failed to set range for ft volume stream";
    list.push_back(std::move(window));
  }
  *volumes = std::move(list);
  return 0;
}

template <class Holder, class Stream>
ulo::ResultCode PrepareDataStream(std::shared_ptr<streams::IByteStream>* out, const Holder& container) noexcept {
  const ulo::trace::Function fn("fde::audit::ft::v10::`anonymous-namespace'::PrepareDataStream");
  std::uint64_t snapshot = 0;
  // The snapshot sequence is only traced, yet a failure to read it aborts the open or create.
  ULO_RETURN_IF_FAILED(fn, fde::ft::GetContainerSnapshotSequenceImpl(container, &snapshot))
      << "Failed to get snapshot id";
  fn.Note() << "Snapshot Id:" << snapshot;
  std::shared_ptr<streams::ISectorStream> data;
  ULO_RETURN_IF_FAILED(fn, fde::ft::GetContainerDataStreamImpl(container, &data))
      << "Failed to get data sector stream";
  std::shared_ptr<streams::IByteStream> bytes;
  // The const branch wraps the data stream as const, so a read-only container yields a byte stream
  // that cannot write through to its sectors.
  if constexpr (std::is_const_v<Stream>) {
    bytes = TryMakeShared<streams::SectorBasedByteStream<composition::const_shared_ptr>>(
        std::shared_ptr<const streams::ISectorStream>(std::move(data)));
  } else {
    bytes = TryMakeShared<streams::SectorBasedByteStream<composition::shared_ptr>>(std::move(data));
  }
  ULO_FAIL_IF(fn, bytes == nullptr, ulo::result::kUnspecifiedError) << "Failed to create data byte stream";
  *out = std::move(bytes);
  return 0;
}

ulo::ResultCode CreateContainer(const std::shared_ptr<streams::ISectorStream>& storage,
                                fde::ft::WritableContainerHolder* container,
                                std::shared_ptr<streams::IByteStream>* data) noexcept {
  const ulo::trace::Function fn("fde::audit::ft::v10::`anonymous-namespace'::CreateContainer");
  ULO_FAIL_IF(fn, storage == nullptr, ulo::result::kInvalidArgument) << "Invalid input storage";
  // Refuses a holder that already has a container or data stream, which would otherwise be
  // overwritten.
  ULO_FAIL_IF(fn, *container != nullptr || *data != nullptr, ulo::result::kInvalidState)
      << "Invalid state: already opened!";
  ULO_RETURN_IF_FAILED(fn, ValidateStream(*storage, Header::kSize)) << "Failed to validate stream";
  Header header;
  ULO_RETURN_IF_FAILED(fn, CreateHeaderAndWriteToStream(*storage, header))
      << "Failed to create and write header to stream";
  std::vector<std::shared_ptr<streams::ISectorStream>> volumes;
  ULO_RETURN_IF_FAILED(fn, CreateVolumeStreams(header, storage, &volumes)) << "Failed to create volume streams";
  fde::ft::WritableContainerHolder created;
  const std::uint64_t minimum_data_size = 0;
  ULO_RETURN_IF_FAILED(fn, fde::ft::CreateContainerImpl(volumes.data(), static_cast<std::uint32_t>(volumes.size()),
                                                        &minimum_data_size, &created))
      << "Failed to open FT container";
  std::shared_ptr<streams::IByteStream> stream;
  if (const ulo::ResultCode rc = PrepareDataStream<fde::ft::WritableContainerHolder, streams::ISectorStream>(
          &stream, created);
      ulo::Failed(rc)) {
    // Closes the just-created container before returning so it is not left open; the outputs stay
    // empty.
    fde::ft::CloseContainer(created, true);
    return fn.Fail(rc) << "Failed to get data stream from FT container";
  }
  *container = std::move(created);
  *data = std::move(stream);
  return 0;
}

template <class Holder, class Stream>
ulo::ResultCode OpenContainer(const std::shared_ptr<Stream>& storage, Holder* container,
                              std::shared_ptr<streams::IByteStream>* data) noexcept {
  const ulo::trace::Function fn("fde::audit::ft::v10::`anonymous-namespace'::OpenContainer");
  ULO_FAIL_IF(fn, storage == nullptr, ulo::result::kInvalidArgument) << "Invalid input storage";
  ULO_RETURN_IF_FAILED(fn, ValidateStream(*storage, Header::kSize)) << "Failed to validate stream";
  Header header;
  // Unlike Create, the geometry comes from the stored header, which CreateVolumeStreams then
  // checks against the stream's sector size.
  ULO_RETURN_IF_FAILED(fn, LoadHeaderFromStream(*storage, header)) << "Failed to load header from stream";
  std::vector<std::shared_ptr<Stream>> volumes;
  ULO_RETURN_IF_FAILED(fn, CreateVolumeStreams(header, storage, &volumes)) << "Failed to create volume streams";
  Holder opened;
  ULO_RETURN_IF_FAILED(fn, fde::ft::OpenContainerImpl(volumes.data(), static_cast<std::uint32_t>(volumes.size()),
                                                      &opened))
      << "Failed to open FT container";
  std::shared_ptr<streams::IByteStream> stream;
  if (const ulo::ResultCode rc = PrepareDataStream<Holder, Stream>(&stream, opened); ulo::Failed(rc)) {
    if constexpr (std::is_const_v<Stream>) {
      fde::ft::CloseContainerImpl(opened);
    } else {
      fde::ft::CloseContainer(opened, true);
    }
    return fn.Fail(rc) << "Failed to get data stream from FT container";
  }
  *container = std::move(opened);
  *data = std::move(stream);
  return 0;
}

}  // namespace

ReadonlyContainer::~ReadonlyContainer() {
  // Releases the data byte stream before closing the container it reads from; a close failure goes
  // unreported here.
  data_.reset();
  if (container_ != nullptr) fde::ft::CloseContainerImpl(container_);
}

ulo::ResultCode ReadonlyContainer::Open(const std::shared_ptr<streams::ISectorStream>& storage) noexcept {
  const ulo::trace::Function fn("fde::audit::ft::v10::ReadonlyContainer::Open");
  // Viewing storage as const makes OpenContainer build const volume windows and a const data
  // stream.
  const std::shared_ptr<const streams::ISectorStream> readonly(storage);
  ULO_RETURN_IF_FAILED(fn, OpenContainer(readonly, &container_, &data_)) << "Failed to create new container";
  return 0;
}

WriteableContainer::~WriteableContainer() {
  data_.reset();
  if (container_ == nullptr) return;
  const ulo::trace::Function fn("fde::audit::ft::v10::WriteableContainer::~WriteableContainer");
  if (const ulo::ResultCode rc = fde::ft::CloseContainer(container_, true); ulo::Failed(rc)) {
    fn.Failed(rc) << "CloseContainer failed";
  }
}

ulo::ResultCode WriteableContainer::Open(const std::shared_ptr<streams::ISectorStream>& storage) noexcept {
  const ulo::trace::Function fn("fde::audit::ft::v10::WriteableContainer::Open");
  ULO_RETURN_IF_FAILED(fn, OpenContainer(storage, &container_, &data_)) << "Failed to create new container";
  return 0;
}

// Fails with kInvalidState if this holder is already open; a failure after the header write leaves
// the new header on the area while the holder stays empty.
ulo::ResultCode WriteableContainer::Create(const std::shared_ptr<streams::ISectorStream>& storage) noexcept {
  const ulo::trace::Function fn("fde::audit::ft::v10::WriteableContainer::Create");
  ULO_RETURN_IF_FAILED(fn, CreateContainer(storage, &container_, &data_)) << "Failed to create new container";
  return 0;
}

ulo::ResultCode WriteableContainer::Close() noexcept {
  bool committed = false;
  // Discards the committed flag, so a caller cannot tell a failure after the commit point from one
  // before it; CloseCommitted uses the other overload.
  return Close(&committed);
}

ulo::ResultCode WriteableContainer::Close(bool* committed) noexcept {
  const ulo::trace::Function fn("fde::audit::ft::v10::WriteableContainer::Close");
  // FlushContainer reports through `*committed` whether it reached its commit point; if it fails,
  // the container stays open and both members stay set.
  ULO_RETURN_IF_FAILED(fn, fde::ft::FlushContainer(container_, committed)) << "Failed to flush FT container!";
  // If closing fails, the members are kept, so the destructor later calls CloseContainer again.
  ULO_RETURN_IF_FAILED(fn, fde::ft::CloseContainer(container_, false)) << "Failed to close FT container!";
  data_.reset();
  container_.reset();
  return 0;
}

}  // namespace fde::audit::ft::v10
