#pragma once
// The sector stream of one disk in the precheck flavour: a request that lies wholly inside a
// registered protected area is served from that area's file, a request that touches no area
// goes to the raw disk, and a request that straddles an area's border is refused. The areas
// are kept in "areas_info.json" in the data folder, so that a new stream after the reboot
// routes the same way.

#include <map>
#include <memory>
#include <string>

#include "component/ulo/io/file.h"
#include "component/ulo/types/string.h"
#include "drivers/facade/source/precheck/file_areas.h"
#include "streams/sector_stream.h"
#include "system/storage/disk_object.h"

namespace fde::drivers {

enum class IoRequestMode : std::uint32_t { Dasd = 1, File = 2 };

// The first area in list order that the request overlaps decides: wholly inside is File
// with that area, partly is 0x80000045; no area overlapped is Dasd.
ulo::ResultCode GetIoRequestMode(const Extent& request, const AreaInfoList& areas, IoRequestMode& mode,
                                 AreaInfo& area) noexcept;

class FileBasedSectorStream final : public streams::ISectorStream, public IFileAreas {
 public:
  FileBasedSectorStream(ulo::types::wstring_t dataFolder, std::shared_ptr<system::storage::DiskObject> disk);
  ~FileBasedSectorStream() override;

  // Gets the raw-disk stream and loads the areas from "areas_info.json" when it is there.
  // An area whose file is not directly in the data folder, or is the list or its temporary,
  // fails it with 0x80000046 and loads nothing; malformed text raises the JSON reader's error.
  ulo::ResultCode Initialize();

  ulo::ResultCode Read(std::uint64_t first_sector, std::uint64_t sector_count, void* buffer) const noexcept override;
  ulo::ResultCode Write(std::uint64_t first_sector, std::uint64_t sector_count, const void* data) noexcept override;
  std::uint64_t GetStreamSize() const noexcept override;
  ulo::ResultCode SetStreamSize(std::uint64_t sectors) noexcept override;
  std::uint16_t GetSectorSize() const noexcept override;
  std::uint8_t GetIoAlignment() const noexcept override;

  void SetAreas(const AreaInfoList& areas) override;
  // The list in the file is held to the same names as at Initialize: a name it must not
  // route to raises ulo::CheckResultFailedException with 0x80000046 and changes nothing.
  void AddAreas(const AreaInfoList& areas) override;
  void RemoveAllAreas() override;

  const AreaInfoList& areas() const noexcept { return areas_; }

 private:
  enum class Direction { Read, Write };
  ulo::ResultCode CheckRequest(std::uint64_t first, std::uint64_t count, const void* buffer) const noexcept;
  ulo::ResultCode PerformIo(Direction direction, std::uint64_t first, std::uint64_t count, void* buffer) const noexcept;
  ulo::ResultCode OpenFile(const ulo::types::wstring_t& name, ulo::File*& file) const noexcept;
  std::u16string AreasInfoPath() const;
  // Malformed text raises the JSON reader's error; a file name outside the data folder, or
  // the list's own, is 0x80000046.
  ulo::ResultCode ReadAreasFile(AreaInfoList& areas) const;
  // Writes a temporary file beside "areas_info.json", flushes it and moves it over the old
  // one, so that a cut leaves the old list or the new one, never a torn file.
  void WriteAreasFile(const AreaInfoList& areas) const;

  ulo::types::wstring_t dataFolder_;
  std::shared_ptr<system::storage::DiskObject> disk_;
  std::shared_ptr<streams::ISectorStream> raw_;
  AreaInfoList areas_;
  mutable std::map<std::u16string, ulo::File> files_;
};

}  // namespace fde::drivers
