// The version API over the PE resource section, read through the seam's file calls.

#include "platform/version.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace platform {
namespace {

// The version block is small (a few kilobytes); anything much larger is not one.
constexpr std::uint32_t kMaxVersionBlockSize = 1u << 20;
// Resource type ID searched at the type level of the resource tree.
constexpr std::uint32_t kRtVersion = 16;
// Set in a resource directory entry's name when it is a string rather than an ID, and in its
// offset when it leads to a subdirectory.
constexpr std::uint32_t kHighBit = 0x80000000u;

// Little-endian reads from raw bytes, so results do not depend on host byte order or alignment.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads ranges of an open file, refusing any range outside it.
class FileReader {
 public:
  // On failure error_ is set and size_ stays 0, so any later Read of one or more bytes fails. If
  // only the size query fails, the handle stays open and the destructor closes it.
  explicit FileReader(const char16_t* name) {
    handle_ = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      error_ = GetLastError();
      return;
    }
    std::int64_t size = 0;
    if (!GetFileSizeEx(handle_, &size)) {
      error_ = GetLastError();
      return;
    }
    size_ = static_cast<std::uint64_t>(size);
  }
  ~FileReader() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Reads the same field as error(); it reflects the open only when checked right after
  // construction.
  Win32Error OpenError() const { return error_; }

  // Exactly `count` bytes at `offset`, or false (ERROR_BAD_EXE_FORMAT set in error()).
  bool Read(std::uint64_t offset, std::uint32_t count, std::uint8_t* out) {
    // Checking offset first keeps size_ - offset from wrapping, so a huge offset or count cannot
    // pass.
    if (offset > size_ || count > size_ - offset) return Fail(ERROR_BAD_EXE_FORMAT);
    if (!SetFilePointerEx(handle_, static_cast<std::int64_t>(offset), nullptr, FILE_BEGIN)) {
      return Fail(GetLastError());
    }
    std::uint32_t done = 0;
    while (done < count) {
      std::uint32_t read = 0;
      if (!ReadFile(handle_, out + done, count - done, &read, nullptr)) return Fail(GetLastError());
      // A zero-byte read before count is reached means the file ended early; failing here stops
      // the loop from spinning.
      if (read == 0) return Fail(ERROR_BAD_EXE_FORMAT);
      done += read;
    }
    return true;
  }
  bool Fail(Win32Error error) {
    error_ = error;
    return false;
  }
  Win32Error error() const { return error_; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::uint64_t size_ = 0;
  Win32Error error_ = 0;
};

// Filled from a 40-byte PE section header: VirtualSize at 8, VirtualAddress at 12, SizeOfRawData
// at 16, PointerToRawData at 20.
struct Section {
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
};

// Locates the version resource: its file offset and size.
class PeResourceLocator {
 public:
  explicit PeResourceLocator(FileReader& file) : file_(file) {}

  // Walks DOS header, PE headers, data directory, section table and then the resource tree. On
  // success offset and size describe the version block in the file; on failure the reason is left
  // in the FileReader's error().
  bool Locate(std::uint64_t& offset, std::uint32_t& size) {
    std::uint8_t dos[64];
    if (!file_.Read(0, sizeof(dos), dos)) return false;
    if (dos[0] != 'M' || dos[1] != 'Z') return file_.Fail(ERROR_BAD_EXE_FORMAT);
    // e_lfanew, the file offset of the "PE\0\0" signature.
    const std::uint32_t pe = U32(dos + 0x3C);
    std::uint8_t headers[24];
    // 4 signature bytes plus the 20-byte COFF header, where NumberOfSections sits at 6 and
    // SizeOfOptionalHeader at 20.
    if (!file_.Read(pe, sizeof(headers), headers)) return false;
    if (std::memcmp(headers, "PE\0\0", 4) != 0) return file_.Fail(ERROR_BAD_EXE_FORMAT);
    const std::uint16_t section_count = U16(headers + 6);
    const std::uint16_t optional_size = U16(headers + 20);
    std::vector<std::uint8_t> optional(optional_size);
    // At least two bytes are needed to read the magic; a zero size would also make optional.data()
    // unusable.
    if (optional_size < 2 || !file_.Read(pe + 24ull, optional_size, optional.data())) {
      return file_.Fail(ERROR_BAD_EXE_FORMAT);
    }
    const std::uint16_t magic = U16(optional.data());
    std::uint32_t count_at = 0;
    // PE32 and PE32+ place NumberOfRvaAndSizes at different offsets because PE32+ has wider fields
    // before it.
    if (magic == 0x10B) {
      count_at = 92;
    } else if (magic == 0x20B) {
      count_at = 108;
    } else {
      return file_.Fail(ERROR_BAD_EXE_FORMAT);
    }
    const std::uint32_t directories_at = count_at + 4;
    if (optional_size < directories_at) return file_.Fail(ERROR_BAD_EXE_FORMAT);
    const std::uint32_t directory_count = U32(optional.data() + count_at);
    // The resource directory is data directory index 2, and each entry is 8 bytes (RVA, size).
    const std::uint32_t resource_entry = directories_at + 2 * 8;
    // Fewer than three directories means the file declares no resource directory at all.
    if (directory_count < 3 || optional_size < resource_entry + 8) return file_.Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    const std::uint32_t resource_rva = U32(optional.data() + resource_entry);
    resource_size_ = U32(optional.data() + resource_entry + 4);
    if (resource_rva == 0 || resource_size_ == 0) return file_.Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);

    // The section table starts right after the optional header, at the size the header declares
    // rather than a fixed size.
    const std::uint64_t table = pe + 24ull + optional_size;
    for (std::uint16_t i = 0; i < section_count; ++i) {
      std::uint8_t entry[40];
      if (!file_.Read(table + 40ull * i, sizeof(entry), entry)) return false;
      sections_.push_back({U32(entry + 12), U32(entry + 8), U32(entry + 16), U32(entry + 20)});
    }
    // resource_base_ must be set before FindEntry and ReadResource run, since they read relative
    // to it.
    if (!ToFileOffset(resource_rva, resource_size_, resource_base_)) return false;

    // Type, name and language: three levels, fixed, so a tree that points back into
    // itself cannot make the walk go round.
    std::uint32_t directory = 0;
    // Starting at the root (offset 0), the type level must hold ID 16; the name and language
    // levels take their first entry.
    if (!FindEntry(directory, kRtVersion, true, directory)) return false;
    if (!FindEntry(directory, std::nullopt, true, directory)) return false;
    std::uint32_t data_entry = 0;
    if (!FindEntry(directory, std::nullopt, false, data_entry)) return false;
    std::uint8_t data[16];
    // A resource data entry holds the data's RVA at 0 and its size at 4. That RVA is mapped
    // through the section table again, not taken as relative to the resource section.
    if (!ReadResource(data_entry, sizeof(data), data)) return false;
    const std::uint32_t data_rva = U32(data);
    size = U32(data + 4);
    if (size == 0) return file_.Fail(ERROR_RESOURCE_DATA_NOT_FOUND);
    if (size > kMaxVersionBlockSize) return file_.Fail(ERROR_BAD_EXE_FORMAT);
    return ToFileOffset(data_rva, size, offset);
  }

 private:
  // The file offset of [rva, rva + size), which must lie in one section's raw data.
  bool ToFileOffset(std::uint32_t rva, std::uint32_t size, std::uint64_t& offset) {
    for (const Section& s : sections_) {
      if (rva < s.virtual_address) continue;
      const std::uint64_t delta = rva - s.virtual_address;
      // Only raw data present in the file counts. Example: VirtualAddress 0x3000, raw_size 0x800,
      // raw_offset 0x400; rva 0x3100 with size 0x200 gives delta 0x100 and offset 0x500.
      if (delta >= s.raw_size || size > s.raw_size - delta) continue;
      offset = static_cast<std::uint64_t>(s.raw_offset) + delta;
      return true;
    }
    return file_.Fail(ERROR_BAD_EXE_FORMAT);
  }

  // Bytes of the resource section at an offset relative to its start.
  bool ReadResource(std::uint32_t at, std::uint32_t count, std::uint8_t* out) {
    // Same overflow-free bounds test as FileReader::Read, but against the resource directory's
    // size.
    if (at > resource_size_ || count > resource_size_ - at) return file_.Fail(ERROR_BAD_EXE_FORMAT);
    return file_.Read(resource_base_ + at, count, out);
  }

  // In the directory at `directory`, the entry with `id` (or the first entry), which must
  // lead to a subdirectory (want_directory) or to a data entry.
  bool FindEntry(std::uint32_t directory, std::optional<std::uint32_t> id, bool want_directory,
                 std::uint32_t& target) {
    std::uint8_t header[16];
    if (!ReadResource(directory, sizeof(header), header)) return false;
    // Named entries come first, then ID entries; both are searched together.
    const std::uint32_t count = static_cast<std::uint32_t>(U16(header + 12)) + U16(header + 14);
    if (count == 0) return file_.Fail(id ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_RESOURCE_DATA_NOT_FOUND);
    // ReadResource has already proved directory + 16 fits, so this subtraction cannot wrap. The
    // check caps the entry count at what the section can hold.
    if (count > (resource_size_ - directory - 16) / 8) return file_.Fail(ERROR_BAD_EXE_FORMAT);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t entry[8];
      if (!ReadResource(directory + 16 + 8 * i, sizeof(entry), entry)) return false;
      const std::uint32_t name = U32(entry);
      const std::uint32_t offset = U32(entry + 4);
      // With an id, string-named entries and other IDs are skipped. Without one, the first entry
      // is taken.
      if (id && ((name & kHighBit) != 0 || name != *id)) continue;
      const bool is_directory = (offset & kHighBit) != 0;
      // A match of the wrong kind fails at once rather than looking further.
      if (is_directory != want_directory) return file_.Fail(ERROR_BAD_EXE_FORMAT);
      target = offset & ~kHighBit;
      return true;
    }
    // Reached only when an id was given and nothing matched, since a nonzero count with no id
    // returns the first entry.
    return file_.Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
  }

  FileReader& file_;
  std::vector<Section> sections_;
  std::uint64_t resource_base_ = 0;
  std::uint32_t resource_size_ = 0;
};

// One node of a version block: {wLength, wValueLength, wType, szKey, pad, Value, pad, Children}.
struct VersionNode {
  // All offsets here are byte offsets into the same block.
  std::uint32_t start = 0;  // offset in the block
  std::uint32_t length = 0;
  std::uint32_t key_at = 0;     // UTF-16LE units, not terminated here
  std::uint32_t key_units = 0;
  bool text = false;
  std::uint32_t value_at = 0;
  std::uint32_t value_bytes = 0;
  std::uint16_t value_length = 0;  // as recorded: bytes, or characters for text
  std::uint32_t children_at = 0;
};

constexpr std::uint32_t Align4(std::uint32_t at) { return (at + 3u) & ~3u; }

// Decodes the node at `at`, which must end by `limit`.
bool DecodeNode(const std::uint8_t* block, std::uint32_t at, std::uint32_t limit, VersionNode& node) {
  // Six bytes cover the wLength, wValueLength and wType header.
  if (at > limit || limit - at < 6) return false;
  node.start = at;
  node.length = U16(block + at);
  if (node.length < 6 || node.length > limit - at) return false;
  const std::uint32_t end = at + node.length;
  node.value_length = U16(block + at + 2);
  const bool text = U16(block + at + 4) == 1;
  std::uint32_t key_end = at + 6;
  while (true) {
    // The key must be terminated inside the node, so an unterminated key is rejected rather than
    // read past end.
    if (key_end + 2 > end) return false;
    if (U16(block + key_end) == 0) break;
    key_end += 2;
  }
  node.key_at = at + 6;
  node.key_units = (key_end - at - 6) / 2;
  node.text = text;
  // Example: a node at 0 with a 15-character key has its terminator at 36, so key_end is 36 and
  // value_at is Align4(38) = 40.
  node.value_at = std::min(Align4(key_end + 2), end);
  // For text nodes wValueLength counts UTF-16 characters, so bytes are twice that.
  node.value_bytes = text ? node.value_length * 2u : node.value_length;
  // A value that claims more than the node holds is cut to the node's end instead of failing.
  if (node.value_bytes > end - node.value_at) node.value_bytes = end - node.value_at;
  // Continuing the example with a 52-byte binary value: children start at Align4(40 + 52) = 92.
  node.children_at = std::min(Align4(node.value_at + node.value_bytes), end);
  return true;
}

// Folds ASCII letters only; other characters must match exactly.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameName(const std::uint8_t* block, const VersionNode& node, std::u16string_view name) {
  if (node.key_units != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (Fold(U16(block + node.key_at + 2 * i)) != Fold(name[i])) return false;
  }
  return true;
}

// Checks that the block is a well-formed tree within `size` bytes: every node inside its
// parent, every key terminated.
bool ValidateTree(const std::uint8_t* block, std::uint32_t at, std::uint32_t limit, int depth) {
  VersionNode node;
  // Depth is capped so a crafted block cannot recurse without bound; the root is depth 0, so nine
  // levels at most.
  if (depth > 8 || !DecodeNode(block, at, limit, node)) return false;
  const std::uint32_t end = node.start + node.length;
  // Fewer than 6 bytes left before the parent's end are treated as trailing padding, not as a
  // child.
  for (std::uint32_t child = node.children_at; child + 6 <= end;) {
    VersionNode c;
    // The child is checked recursively first, then decoded again here only to get its length for
    // stepping to the next sibling.
    if (!ValidateTree(block, child, end, depth + 1) || !DecodeNode(block, child, end, c)) return false;
    child = Align4(child + c.length);
  }
  return true;
}

}  // namespace

// Reports the size a caller must pass to GetFileVersionInfoExW. It returns nonzero only after the
// whole tree has validated, and sets the last error to ERROR_SUCCESS in that case.
std::uint32_t GetFileVersionInfoSizeExW(std::uint32_t /*flags*/, const char16_t* file_name, std::uint32_t* handle) {
  if (handle != nullptr) *handle = 0;
  FileReader file(file_name);
  if (file.OpenError() != 0) {
    SetLastError(file.OpenError());
    return 0;
  }
  PeResourceLocator locator(file);
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  if (!locator.Locate(offset, size)) {
    SetLastError(file.error());
    return 0;
  }
  // The block is read in full just to validate it, so that a size is never reported for a block
  // that later fails.
  std::vector<std::uint8_t> block(size);
  if (!file.Read(offset, size, block.data())) {
    SetLastError(file.error());
    return 0;
  }
  if (!ValidateTree(block.data(), 0, size, 0)) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return size;
}

bool GetFileVersionInfoExW(std::uint32_t /*flags*/, const char16_t* file_name, std::uint32_t /*handle*/,
                           std::uint32_t length, void* data) {
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  FileReader file(file_name);
  if (file.OpenError() != 0) {
    SetLastError(file.OpenError());
    return false;
  }
  PeResourceLocator locator(file);
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  if (!locator.Locate(offset, size)) {
    SetLastError(file.error());
    return false;
  }
  // The buffer length is checked against the resource size before anything is read.
  if (length < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::vector<std::uint8_t> block(size);
  if (!file.Read(offset, size, block.data())) {
    SetLastError(file.error());
    return false;
  }
  // The block's own length must agree with the resource, so that VerQueryValueW, which
  // trusts it, stays inside what was copied.
  if (!ValidateTree(block.data(), 0, size, 0)) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return false;
  }
  // The caller's buffer gets exactly size bytes; any bytes beyond that are left untouched.
  std::memcpy(data, block.data(), size);
  SetLastError(ERROR_SUCCESS);
  return true;
}

// Walks a backslash-separated path from the root, matching child keys without ASCII case. It
// returns a pointer into the caller's block, with length in characters for text values and bytes
// otherwise. An empty path, or one of backslashes only, yields the root's own value.
bool VerQueryValueW(const void* block, const char16_t* sub_block, void** buffer, std::uint32_t* length) {
  if (block == nullptr || sub_block == nullptr || buffer == nullptr || length == nullptr) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  // The root's wLength bounds every read. The block is expected to come from
  // GetFileVersionInfoExW, which validated it against the resource size.
  const std::uint32_t total = U16(bytes);
  VersionNode node;
  if (!DecodeNode(bytes, 0, total, node)) return false;
  std::u16string_view path(sub_block);
  while (!path.empty()) {
    // Runs of backslashes are skipped, so "\\StringFileInfo" and "\StringFileInfo" name the same
    // node.
    const std::size_t skip = path.find_first_not_of(u'\\');
    if (skip == std::u16string_view::npos) break;
    path.remove_prefix(skip);
    const std::size_t end = path.find(u'\\');
    const std::u16string_view part = path.substr(0, end);
    // For the last component end is npos, which would leave path unchanged without this case, so
    // the whole remainder is consumed instead.
    path.remove_prefix(end == std::u16string_view::npos ? path.size() : end);
    const std::uint32_t node_end = node.start + node.length;
    bool found = false;
    // Only direct children are searched, so each path component descends exactly one level.
    for (std::uint32_t child = node.children_at; child + 6 <= node_end;) {
      VersionNode c;
      if (!DecodeNode(bytes, child, node_end, c)) return false;
      if (SameName(bytes, c, part)) {
        node = c;
        found = true;
        break;
      }
      child = Align4(child + c.length);
    }
    if (!found) return false;
  }
  *buffer = const_cast<std::uint8_t*>(bytes + node.value_at);
  *length = node.text ? node.value_bytes / 2 : node.value_bytes;
  return true;
}

}  // namespace platform
