/*
 * Routes the sector reads and writes of one disk between the raw disk stream and per-area files.
 * Initialize opens the raw stream and, when "areas_info.json" exists, loads the area list into
 * areas_. Read and Write validate each request, then PerformIo asks GetIoRequestMode whether it
 * goes to the raw stream or to one area's file; area files are opened once and cached in files_.
 * SetAreas, AddAreas and RemoveAllAreas first rewrite or delete the list file and only then change
 * areas_, so a failure leaves memory as it was. Until Initialize has set raw_, PerformIo fails as
 * not initialized.
 */
#include "drivers/facade/source/precheck/file_based_sector_stream.h"

#include <boost/property_tree/json_parser/error.hpp>
#include <utility>

#include "component/ulo/exception/exception.h"
#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/util/trace/operation.h"
#include "drivers/facade/source/precheck/area_file_names.h"
#include "drivers/facade/source/precheck/areas_info_json.h"
#include "platform/bounded_json.h"
#include "platform/error.h"
#include "platform/file.h"

namespace fde::drivers {
namespace {


// The source the raised result exceptions name, and the line a failed deletion names:
// callers match on both.
constexpr const char* kSourceFile = "component/fde/source/drivers/facade/source/precheck/file_based_sector_stream";
constexpr std::int32_t kRemoveAllAreasLine = 276;

// Keeps each UTF-16 unit below 0x80 as the same byte and turns every other unit into '?', so the
// result only suits error messages: u"C:\\Data\\é.json" becomes "C:\\Data\\?.json".
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (const char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Reading and writing share one name, as in the trace lines.
ulo::ResultCode PerformFileIo(ulo::File& file, std::uint32_t bytes, void* buffer) noexcept {
  const ulo::trace::Function fn("fde::drivers::`anonymous-namespace'::PerformFileIo");
  std::uint32_t done = 0;
  ULO_RETURN_IF_FAILED(fn, file.Read(buffer, bytes, &done)) << "failed to read";
  // A partial transfer is a failure: the sector layer expects all `bytes` to be filled, so done
  // must equal bytes.
  ULO_FAIL_IF(fn, done != bytes, ulo::result::kUnexpected) << "short read occurred";
  return 0;
}

// PerformIo picks this overload over the read one by casting its buffer to const void* on the
// write path.
ulo::ResultCode PerformFileIo(ulo::File& file, std::uint32_t bytes, const void* buffer) noexcept {
  const ulo::trace::Function fn("fde::drivers::`anonymous-namespace'::PerformFileIo");
  std::uint32_t done = 0;
  ULO_RETURN_IF_FAILED(fn, file.Write(buffer, bytes, &done)) << "failed to write";
  ULO_FAIL_IF(fn, done != bytes, ulo::result::kUnexpected) << "short write occurred";
  return 0;
}

}  // namespace

// mode is set to Dasd before the loop, so an empty list or a request that overlaps nothing returns
// 0 with `area` untouched. Only the first overlapping area counts: for an area at offset 4096 with
// length 8192, the request {4096, 4096} is File, and {0, 8192} only partly overlaps, so it fails
// with access denied.
ulo::ResultCode GetIoRequestMode(const Extent& request, const AreaInfoList& areas, IoRequestMode& mode,
                                 AreaInfo& area) noexcept {
  const ulo::trace::Function fn("fde::drivers::GetIoRequestMode");
  mode = IoRequestMode::Dasd;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    Extent overlap;
    if (!Extent::Intersect(request, areas[i].area.location, &overlap)) continue;
    if (overlap == request) {
      mode = IoRequestMode::File;
      // Copying an AreaInfo copies its filename string, which can throw; the catch turns that into
      // an error code because the function is noexcept.
      try {
        area = areas[i];
      } catch (...) {
        return fn.Fail(ulo::result::kUnspecifiedError) << "failed to copy area";
      }
      return 0;
    }
    return fn.Fail(ulo::result::kAccessDenied) << "cannot perform IO for extent " << ExtentText(request) << ", found extent "
                                   << ExtentText(areas[i].area.location);
  }
  return 0;
}

FileBasedSectorStream::FileBasedSectorStream(ulo::types::wstring_t dataFolder,
                                             std::shared_ptr<system::storage::DiskObject> disk)
    : dataFolder_(std::move(dataFolder)), disk_(std::move(disk)) {}

FileBasedSectorStream::~FileBasedSectorStream() = default;

std::u16string FileBasedSectorStream::AreasInfoPath() const {
  // For the folder u"C:\\Data" this gives u"C:\\Data\\areas_info.json".
  std::u16string path(dataFolder_.c_str(), dataFolder_.size());
  path += u'\\';
  path += kAreasInfoFileName;
  return path;
}

ulo::ResultCode FileBasedSectorStream::Initialize() {
  ulo::trace::Operation op("fde::drivers::FileBasedSectorStream::Initialize");
  ULO_RETURN_IF_FAILED(op, disk_->OpenStream(raw_, system::storage::StreamAccess::ReadWrite))
      << "failed to get disk stream";
  const std::u16string path = AreasInfoPath();
  ulo::File probe;
  // Any failure to open the list counts as a deployment that has not started: areas_ stays empty
  // and all I/O goes to the raw disk.
  if (probe.Create(path.c_str(), ulo::File::kRead | ulo::File::kShareRead, ulo::File::kOpenExisting) < 0) {
    op.Note() << "deployment was not started, use only DASD stream";
    return op.Return(0);
  }
  probe.CloseNoThrow();
  op.Note() << "deployment was already started, use DASD stream with file streams";
  AreaInfoList loaded;
  ULO_RETURN_IF_FAILED(op, ReadAreasFile(loaded)) << "failed to read the areas list";
  // Appended to areas_, which is empty on a first call. If ReadAreasFile fails, nothing is
  // appended.
  for (std::size_t i = 0; i < loaded.size(); ++i) areas_.push_back(loaded[i]);
  return op.Return(0);
}

// The buffer must not be null and must be aligned to 2^GetIoAlignment bytes: with 9, its address
// must be a multiple of 512. first and count are in sectors and are checked against the stream
// size in sectors; the end < first test catches wrap-around.
ulo::ResultCode FileBasedSectorStream::CheckRequest(std::uint64_t first, std::uint64_t count,
                                                    const void* buffer) const noexcept {
  if (buffer == nullptr) return ulo::result::kInvalidArgument;
  if (raw_ == nullptr) return 0;  // PerformIo reports it.
  const std::uint64_t alignment = std::uint64_t{1} << raw_->GetIoAlignment();
  if (reinterpret_cast<std::uintptr_t>(buffer) % alignment != 0) return ulo::result::kInvalidArgument;
  const std::uint64_t end = first + count;
  if (end < first || end > raw_->GetStreamSize()) return ulo::result::kInvalidArgument;
  return 0;
}

ulo::ResultCode FileBasedSectorStream::Read(std::uint64_t first_sector, std::uint64_t sector_count,
                                            void* buffer) const noexcept {
  if (const ulo::ResultCode rc = CheckRequest(first_sector, sector_count, buffer); rc < 0) return rc;
  const ulo::ResultCode rc = PerformIo(Direction::Read, first_sector, sector_count, buffer);
  // Non-negative codes from PerformIo collapse to 0.
  return rc < 0 ? rc : 0;
}

ulo::ResultCode FileBasedSectorStream::Write(std::uint64_t first_sector, std::uint64_t sector_count,
                                             const void* data) noexcept {
  if (const ulo::ResultCode rc = CheckRequest(first_sector, sector_count, data); rc < 0) return rc;
  // PerformIo has one void* signature for both directions; on the write path it hands the buffer
  // on to the const overload of PerformFileIo.
  const ulo::ResultCode rc = PerformIo(Direction::Write, first_sector, sector_count, const_cast<void*>(data));
  return rc < 0 ? rc : 0;
}

ulo::ResultCode FileBasedSectorStream::PerformIo(Direction direction, std::uint64_t first, std::uint64_t count,
                                                 void* buffer) const noexcept {
  const ulo::trace::Function fn("fde::drivers::FileBasedSectorStream::PerformIo");
  ULO_FAIL_IF(fn, raw_ == nullptr, ulo::result::kNotInitialized) << "not initialized";
  const std::uint64_t sectorSize = raw_->GetSectorSize();
  // Sectors become a byte extent: first 8, count 4 and sector size 512 give offset 4096 and length
  // 2048.
  const Extent request{first * sectorSize, count * sectorSize};
  IoRequestMode mode = IoRequestMode::Dasd;
  AreaInfo area;
  ULO_RETURN_IF_FAILED(fn, GetIoRequestMode(request, areas_, mode, area)) << "failed to determine IO request mode";
  if (mode == IoRequestMode::Dasd) {
    ULO_RETURN_IF_FAILED(
        fn, direction == Direction::Read ? raw_->Read(first, count, buffer) : raw_->Write(first, count, buffer))
        << "failed to perform IO with DASD stream";
    return 0;
  }
  ulo::File* file = nullptr;
  ULO_RETURN_IF_FAILED(fn, OpenFile(area.filename, file)) << "failed to open file [" << area.filename << "]";
  // File mode means the request lies wholly inside the area, so this difference cannot go
  // negative. For an area at 1048576, a request at 1052672 starts 4096 bytes into the file. The
  // file itself may be shorter than the area, hence the size checks that follow.
  const std::uint64_t fileOffset = request.offset - area.area.location.offset;
  std::uint64_t fileSize = 0;
  ULO_RETURN_IF_FAILED(fn, file->GetSize(&fileSize)) << "failed to get file size";
  ULO_FAIL_IF(fn, fileOffset > fileSize, ulo::result::kInvalidArgument) << "start of IO goes beyond file size";
  // Subtracting here cannot underflow, because the check above has already ensured fileOffset <=
  // fileSize.
  ULO_FAIL_IF(fn, fileSize - fileOffset < request.length, ulo::result::kInvalidArgument) << "end of IO goes beyond file size";
  ULO_RETURN_IF_FAILED(fn, file->Seek(static_cast<std::int64_t>(fileOffset), platform::FILE_BEGIN))
      << "failed to seek to offset " << fileOffset << " bytes";
  // ulo::File transfers take a 32-bit byte count, so requests of 4 GiB or more are refused.
  ULO_FAIL_IF(fn, request.length > 0xFFFFFFFFu, ulo::result::kInvalidArgument) << "size of IO too big";
  const auto bytes = static_cast<std::uint32_t>(request.length);
  ULO_RETURN_IF_FAILED(fn, direction == Direction::Read ? PerformFileIo(*file, bytes, buffer)
                                                        : PerformFileIo(*file, bytes, static_cast<const void*>(buffer)))
      << "failed to perform IO with filename [" << area.filename << "]";
  return 0;
}

// Files are cached by name in the mutable files_, so const I/O can open them. The returned pointer
// stays valid because std::map nodes do not move; it lasts until RemoveAllAreas clears the map. A
// failed open is not cached, so the next request tries again. The file must already exist, and it
// is opened with share mode 0.
ulo::ResultCode FileBasedSectorStream::OpenFile(const ulo::types::wstring_t& name, ulo::File*& file) const noexcept {
  const ulo::trace::Function fn("fde::drivers::FileBasedSectorStream::OpenFile");
  try {
    std::u16string key(name.c_str(), name.size());
    if (auto found = files_.find(key); found != files_.end()) {
      file = &found->second;
      return 0;
    }
    ulo::File opened;
    const ulo::SecurityAttributes security;
    // Write-through: the layers above count a write as stored once it returns.
    ULO_RETURN_IF_FAILED(
        fn, opened.CreateRaw(key.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE, 0, security.get(),
                             platform::OPEN_EXISTING, platform::FILE_FLAG_WRITE_THROUGH))
        << "failed to open file [" << name << "]";
    // The opened File is moved into a new map node, and the pointer refers to that node.
    file = &files_.emplace(std::move(key), std::move(opened)).first->second;
    return 0;
  } catch (...) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "failed to open file [" << name << "]";
  }
}

ulo::ResultCode FileBasedSectorStream::SetStreamSize(std::uint64_t) noexcept {
  const ulo::trace::Function fn("fde::drivers::FileBasedSectorStream::SetStreamSize");
  return fn.Fail(ulo::result::kNotSupported) << "cannot resize disk stream";
}

// Each of these returns 0 until Initialize has obtained the raw stream.
std::uint64_t FileBasedSectorStream::GetStreamSize() const noexcept { return raw_ ? raw_->GetStreamSize() : 0; }
std::uint16_t FileBasedSectorStream::GetSectorSize() const noexcept { return raw_ ? raw_->GetSectorSize() : 0; }
std::uint8_t FileBasedSectorStream::GetIoAlignment() const noexcept { return raw_ ? raw_->GetIoAlignment() : 0; }

// Open, size and read failures throw json_parser_error rather than returning codes, so callers see
// one error type for both I/O and syntax. The size is checked against kMaxAreasInfoBytes before
// the text buffer is allocated.
ulo::ResultCode FileBasedSectorStream::ReadAreasFile(AreaInfoList& areas) const {
  const ulo::trace::Function fn("fde::drivers::FileBasedSectorStream::ReadAreasFile");
  const std::u16string path = AreasInfoPath();
  const std::string name = Narrow(path);
  ulo::File file;
  if (file.Create(path.c_str(), ulo::File::kRead | ulo::File::kShareRead, ulo::File::kOpenExisting) < 0)
    throw boost::property_tree::json_parser::json_parser_error("cannot open file", name, 0);
  std::uint64_t size = 0;
  if (file.GetSize(&size) < 0) throw boost::property_tree::json_parser::json_parser_error("cannot open file", name, 0);
  platform::json::CheckJsonFileSize(size, platform::json::JsonLimits{kMaxAreasInfoBytes}, name);
  std::string text(static_cast<std::size_t>(size), '\0');
  std::uint32_t done = 0;
  // An empty file skips the read and is handed to the parser as empty text.
  if (size != 0 && (file.Read(text.data(), static_cast<std::uint32_t>(size), &done) < 0 || done != size))
    throw boost::property_tree::json_parser::json_parser_error("read error", name, 0);
  AreaInfoList loaded = ReadAreasInfoJson(text, name);
  // The files named here are opened read-write with the program's rights: a list that points
  // anywhere else is not one this program wrote.
  const std::u16string_view folder(dataFolder_.c_str(), dataFolder_.size());
  // Every entry is checked before `areas` is assigned, so a single rejected name leaves the
  // caller's list unchanged.
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    const std::u16string_view file(loaded[i].filename.c_str(), loaded[i].filename.size());
    ULO_FAIL_IF(fn, !IsAreaFileInDataFolder(folder, file), ulo::result::kInvalidArgument)
        << "area file is not in the data folder: " << loaded[i].filename;
  }
  areas = std::move(loaded);
  return 0;
}

void FileBasedSectorStream::WriteAreasFile(const AreaInfoList& areas) const {
  const std::u16string path = AreasInfoPath();
  const std::u16string temporary = path + kAreasInfoTemporarySuffix;
  const std::string text = WriteAreasInfoJson(areas);
  const auto fail = [&] { throw boost::property_tree::json_parser::json_parser_error("write error", Narrow(path), 0); };
  {
    // The inner scope ends the handle on the temporary file before the rename below.
    ulo::File file;
    if (file.CreateRaw(temporary.c_str(), platform::GENERIC_WRITE, 0, nullptr, platform::CREATE_ALWAYS,
                       platform::FILE_ATTRIBUTE_NORMAL | platform::FILE_FLAG_WRITE_THROUGH) < 0)
      fail();
    std::uint32_t done = 0;
    // Write, flush and close are each checked. On any failure the temporary file is closed and
    // deleted, so no partial list stays behind.
    if (file.Write(text.data(), static_cast<std::uint32_t>(text.size()), &done) < 0 || done != text.size() ||
        file.Flush() < 0 || file.Close() < 0) {
      file.CloseNoThrow();
      platform::DeleteFileW(temporary.c_str());
      fail();
    }
  }
  // With MOVEFILE_REPLACE_EXISTING a single rename replaces the old list; MOVEFILE_WRITE_THROUGH
  // makes the call return only once the move is on disk.
  if (!platform::MoveFileExW(temporary.c_str(), path.c_str(),
                             platform::MOVEFILE_REPLACE_EXISTING | platform::MOVEFILE_WRITE_THROUGH)) {
    platform::DeleteFileW(temporary.c_str());
    fail();
  }
}

void FileBasedSectorStream::SetAreas(const AreaInfoList& areas) {
  // Working on a copy means areas_ is assigned only after the file has been written, so a throw
  // leaves it as it was. The copy also keeps the call working when `areas` is areas_ itself.
  AreaInfoList copy(areas);
  WriteAreasFile(copy);
  areas_ = std::move(copy);
}

void FileBasedSectorStream::AddAreas(const AreaInfoList& areas) {
  // The base is the list on disk, not areas_. New areas are appended in the given order and
  // duplicates are not filtered: a file with two areas plus one more writes three.
  AreaInfoList combined;
  if (const ulo::ResultCode rc = ReadAreasFile(combined); rc < 0)
    throw ulo::CheckResultFailedException(kSourceFile, __LINE__, rc);
  for (std::size_t i = 0; i < areas.size(); ++i) combined.push_back(areas[i]);
  WriteAreasFile(combined);
  areas_ = std::move(combined);
}

void FileBasedSectorStream::RemoveAllAreas() {
  const std::u16string path = AreasInfoPath();
  // A deletion that fails for any reason, a missing file included, throws with the mapped Win32
  // error and keeps areas_ and files_ as they were.
  if (!platform::DeleteFileW(path.c_str()))
    throw ulo::CheckResultFailedException(kSourceFile, kRemoveAllAreasLine,
                                          ulo::ResultFromWin32Error(platform::GetLastError()));
  areas_.clear();
  // Dropping the cache also ends the pointers that OpenFile handed out.
  files_.clear();
}

}  // namespace fde::drivers
