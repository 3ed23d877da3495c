#include "component/ulo/debug/call_stack.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/rtl/native_api.h"
#include "platform/error.h"

namespace ulo::detail {
namespace {

// Module lookup by address. There is no Win32 last error behind the loader's lists, so a
// miss is reported as the error a failed module lookup gives: "module not found".
struct LoadedObject {
  std::uint64_t address = 0;
  bool found = false;
  std::uint64_t loadBias = 0;
  const ElfW(Phdr)* headers = nullptr;
  std::uint32_t headerCount = 0;
  const char* name = nullptr;
};

int MatchObject(dl_phdr_info* info, std::size_t, void* context) {
  auto* object = static_cast<LoadedObject*>(context);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    const std::uint64_t start = info->dlpi_addr + header.p_vaddr;
    if (object->address >= start && object->address < start + header.p_memsz) {
      object->found = true;
      object->loadBias = info->dlpi_addr;
      object->headers = info->dlpi_phdr;
      object->headerCount = info->dlpi_phnum;
      object->name = info->dlpi_name;
      return 1;
    }
  }
  return 0;
}

constexpr std::size_t kLargestModuleName = 32768;

std::size_t AlignUp(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// The GNU build-id note of a loaded object, or null when it has none.
const std::uint8_t* FindBuildId(const LoadedObject& object, std::uint32_t& length) {
  for (std::uint32_t i = 0; i < object.headerCount; ++i) {
    const ElfW(Phdr)& header = object.headers[i];
    if (header.p_type != PT_NOTE) continue;
    const auto* cursor = reinterpret_cast<const std::uint8_t*>(object.loadBias + header.p_vaddr);
    const std::size_t alignment = header.p_align == 8 ? 8 : 4;
    std::size_t left = header.p_memsz;
    while (left >= sizeof(ElfW(Nhdr))) {
      ElfW(Nhdr) note;
      std::memcpy(&note, cursor, sizeof(note));
      const std::size_t nameSpan = AlignUp(note.n_namesz, alignment);
      const std::size_t descSpan = AlignUp(note.n_descsz, alignment);
      if (nameSpan > left - sizeof(note) || descSpan > left - sizeof(note) - nameSpan) break;
      const std::uint8_t* name = cursor + sizeof(note);
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        length = note.n_descsz;
        return name + nameSpan;
      }
      cursor += sizeof(note) + nameSpan + descSpan;
      left -= sizeof(note) + nameSpan + descSpan;
    }
  }
  return nullptr;
}

// The debug identity of an ELF object is its build-id. It is printed in the "GUID,age" form
// that symbol matching expects: the first 16 bytes of the build-id, in their own order
// (as readelf and debuginfod show them), as the GUID text, and age 0. A build-id longer
// than 16 bytes (SHA-1 gives 20) is identified by its first 16.
void FormatDebugId(const std::uint8_t* buildId, types::basic_string_t<char>& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char text[36 + 2];
  std::size_t length = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[length++] = '-';
    text[length++] = kHex[buildId[i] >> 4];
    text[length++] = kHex[buildId[i] & 0x0F];
  }
  text[length++] = ',';
  text[length++] = '0';
  out.assign(text, length);
}

}  // namespace

[[gnu::noinline]] void CaptureCallStack(CallStack& stack) {
  const auto capture = GetNativeApiTable().RtlCaptureStackBackTrace;
  if (capture == nullptr) return;
  void* frames[kMostFramesKept] = {};
  const std::uint16_t count = capture(kFramesSkipped, kMostFramesKept, frames, nullptr);
  stack.frames.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    stack.frames.push_back(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(frames[i])));
  }
}

namespace {

ModuleInfo* LowerBoundByEnd(types::vector_t<ModuleInfo>& modules, std::uint64_t address) noexcept {
  return std::lower_bound(modules.begin(), modules.end(), address,
                          [](const ModuleInfo& module, std::uint64_t a) { return module.end() < a; });
}

}  // namespace

const ModuleInfo* FindModule(const types::vector_t<ModuleInfo>& modules, std::uint64_t address) noexcept {
  const ModuleInfo* it =
      std::lower_bound(modules.begin(), modules.end(), address,
                       [](const ModuleInfo& module, std::uint64_t a) { return module.end() < a; });
  if (it == modules.end() || address < it->base) return nullptr;
  return it;
}

void ResolveModules(CallStack& stack) {
  stack.modules.reserve(10);
  for (const std::uint64_t address : stack.frames) {
    ModuleInfo* position = LowerBoundByEnd(stack.modules, address);
    if (position != stack.modules.end() && address >= position->base) continue;
    ModuleInfo record;
    if (Failed(ReadModuleInfo(address, record))) continue;
    stack.modules.insert(position, std::move(record));
  }
}

ResultCode ReadModuleInfo(std::uint64_t address, ModuleInfo& record) {
  LoadedObject object;
  object.address = address;
  dl_iterate_phdr(&MatchObject, &object);
  if (!object.found) return ResultFromWin32Error(platform::ERROR_MOD_NOT_FOUND);

  // The main program has no name in the loader's list; dladdr names it.
  const char* path = object.name;
  Dl_info symbolInfo{};
  if ((path == nullptr || path[0] == '\0') &&
      dladdr(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), &symbolInfo) != 0) {
    path = symbolInfo.dli_fname;
  }
  const std::size_t pathLength = path == nullptr ? 0 : std::strlen(path);
  if (pathLength == 0) return ResultFromWin32Error(platform::ERROR_MOD_NOT_FOUND);
  if (pathLength >= kLargestModuleName) return ResultFromWin32Error(platform::ERROR_OUT_OF_MEMORY);
  const char* fileName = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') fileName = c + 1;
  }

  // The load range: from the lowest to the highest loadable segment. The image starts with
  // its ELF header, mapped by the first loadable segment.
  std::uint64_t low = UINT64_MAX;
  std::uint64_t high = 0;
  std::uint64_t lowOffset = 0;
  for (std::uint32_t i = 0; i < object.headerCount; ++i) {
    const ElfW(Phdr)& header = object.headers[i];
    if (header.p_type != PT_LOAD) continue;
    if (header.p_vaddr < low) {
      low = header.p_vaddr;
      lowOffset = header.p_offset;
    }
    high = std::max<std::uint64_t>(high, header.p_vaddr + header.p_memsz);
  }
  if (low == UINT64_MAX || lowOffset != 0) return result::kInvalidSignature;
  const auto* image = reinterpret_cast<const unsigned char*>(object.loadBias + low);
  if (std::memcmp(image, ELFMAG, SELFMAG) != 0 || image[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)) {
    return result::kInvalidSignature;
  }

  record.name.assign(fileName, std::strlen(fileName));
  record.base = object.loadBias + low;
  record.size = high - low;
  record.debugId.assign("", 0);

  std::uint32_t buildIdLength = 0;
  const std::uint8_t* buildId = FindBuildId(object, buildIdLength);
  if (buildId == nullptr) return result::kNoError;
  if (buildIdLength < 16) return result::kInvalidSize;
  FormatDebugId(buildId, record.debugId);
  return result::kNoError;
}

}  // namespace ulo::detail
