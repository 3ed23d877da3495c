#include "tools/pe_stub/pe_image.h"

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "byte_writer.h"

namespace tools::pe_stub {
namespace {

constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kPeHeaderOffset = 0x40;  // right behind the DOS header
constexpr std::uint16_t kSectionCount = 2;
constexpr std::uint32_t kDataDirectoryCount = 16;
constexpr std::uint32_t kResourceDirectoryIndex = 2;

// Only the first two sections exist, so their places are fixed: .text on the
// first page behind the headers, .rsrc on the next.
constexpr std::uint32_t kTextRva = kSectionAlignment;
constexpr std::uint32_t kRsrcRva = 2 * kSectionAlignment;

// COFF characteristics.
constexpr std::uint16_t kFileExecutableImage = 0x0002;
constexpr std::uint16_t kFileLargeAddressAware = 0x0020;
constexpr std::uint16_t kFile32BitMachine = 0x0100;

// Optional-header DLL characteristics: the stub code holds no absolute
// address, so the image may be placed anywhere without relocations.
constexpr std::uint16_t kDllDynamicBase = 0x0040;
constexpr std::uint16_t kDllNxCompat = 0x0100;

// Section characteristics.
constexpr std::uint32_t kSectionCode = 0x00000020;
constexpr std::uint32_t kSectionInitializedData = 0x00000040;
constexpr std::uint32_t kSectionExecute = 0x20000000;
constexpr std::uint32_t kSectionRead = 0x40000000;

// Resource tree identifiers of the version resource.
constexpr std::uint32_t kResourceTypeVersion = 16;  // RT_VERSION
constexpr std::uint32_t kVersionResourceId = 1;
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000;

// xor eax, eax; ret. The entry point returns 0 (EFI_SUCCESS for a firmware
// application, exit code 0 otherwise) and means the same in 32- and 64-bit mode.
constexpr std::array<std::uint8_t, 3> kStubCode = {0x31, 0xC0, 0xC3};

bool IsPe32Plus(Machine machine) { return machine == Machine::kAmd64; }

void WriteDosHeader(detail::ByteWriter& out) {
  out.U8('M');
  out.U8('Z');
  out.U16(0x0090);  // e_cblp: bytes on the last 512-byte page
  out.U16(0x0003);  // e_cp
  out.U16(0);       // e_crlc
  out.U16(0x0004);  // e_cparhdr: header paragraphs
  out.U16(0);       // e_minalloc
  out.U16(0xFFFF);  // e_maxalloc
  out.U16(0);       // e_ss
  out.U16(0x00B8);  // e_sp
  out.U16(0);       // e_csum
  out.U16(0);       // e_ip
  out.U16(0);       // e_cs
  out.U16(0x0040);  // e_lfarlc
  out.U16(0);       // e_ovno
  out.Zeros(4 * 2);   // e_res
  out.U16(0);       // e_oemid
  out.U16(0);       // e_oeminfo
  out.Zeros(10 * 2);  // e_res2
  out.U32(kPeHeaderOffset);  // e_lfanew
}

// One directory level of the resource tree with a single id entry.
void WriteResourceDirectory(detail::ByteWriter& out, std::uint32_t id, std::uint32_t target) {
  out.U32(0);  // Characteristics
  out.U32(0);  // TimeDateStamp: fixed, so the image is reproducible
  out.U16(0);  // MajorVersion
  out.U16(0);  // MinorVersion
  out.U16(0);  // NumberOfNamedEntries
  out.U16(1);  // NumberOfIdEntries
  out.U32(id);
  out.U32(target);
}

// The .rsrc section's contents: type 16 -> id 1 -> language 0x0409 -> data
// entry -> VS_VERSIONINFO. Directory targets are offsets within the section;
// the data entry alone holds an RVA.
std::vector<std::uint8_t> BuildResourceSection(const std::vector<std::uint8_t>& versionInfo) {
  constexpr std::uint32_t kDirectorySize = 16 + 8;
  constexpr std::uint32_t kNameLevel = kDirectorySize;
  constexpr std::uint32_t kLanguageLevel = 2 * kDirectorySize;
  constexpr std::uint32_t kDataEntry = 3 * kDirectorySize;
  constexpr std::uint32_t kData = detail::AlignUp(kDataEntry + 16, 8);

  detail::ByteWriter out;
  WriteResourceDirectory(out, kResourceTypeVersion, kSubdirectoryFlag | kNameLevel);
  WriteResourceDirectory(out, kVersionResourceId, kSubdirectoryFlag | kLanguageLevel);
  WriteResourceDirectory(out, kVersionLanguage, kDataEntry);
  out.U32(kRsrcRva + kData);  // OffsetToData
  out.U32(static_cast<std::uint32_t>(versionInfo.size()));
  out.U32(0);  // CodePage
  out.U32(0);  // Reserved
  out.AlignTo(8);
  out.Bytes(versionInfo.data(), versionInfo.size());
  return out.Take();
}

struct SectionPlacement {
  std::string_view name;
  std::uint32_t virtualSize;
  std::uint32_t rva;
  std::uint32_t rawSize;
  std::uint32_t rawOffset;
  std::uint32_t characteristics;
};

void WriteSectionHeader(detail::ByteWriter& out, const SectionPlacement& s) {
  out.FixedAscii(s.name, 8);
  out.U32(s.virtualSize);
  out.U32(s.rva);
  out.U32(s.rawSize);
  out.U32(s.rawOffset);
  out.U32(0);  // PointerToRelocations
  out.U32(0);  // PointerToLinenumbers
  out.U16(0);  // NumberOfRelocations
  out.U16(0);  // NumberOfLinenumbers
  out.U32(s.characteristics);
}

// The image checksum: a 16-bit one's-complement style sum of the file with the
// checksum field taken as zero, plus the file length.
std::uint32_t ImageChecksum(const std::vector<std::uint8_t>& image, std::size_t checksumOffset) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < image.size(); i += 2) {
    if (i >= checksumOffset && i < checksumOffset + 4) continue;
    std::uint32_t word = image[i];
    if (i + 1 < image.size()) word |= std::uint32_t{image[i + 1]} << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + image.size());
}

}  // namespace

std::vector<std::uint8_t> BuildPeImage(const PeImageOptions& options) {
  const bool pe32Plus = IsPe32Plus(options.machine);
  const std::vector<std::uint8_t> resources = BuildResourceSection(BuildVersionInfo(options.version));
  const auto resourceSize = static_cast<std::uint32_t>(resources.size());

  const std::uint16_t optionalHeaderSize =
      static_cast<std::uint16_t>((pe32Plus ? 112 : 96) + 8 * kDataDirectoryCount);
  const std::uint32_t headersEnd =
      kPeHeaderOffset + 4 + 20 + optionalHeaderSize + 40 * kSectionCount;
  const std::uint32_t headersSize = detail::AlignUp(headersEnd, kFileAlignment);

  const SectionPlacement text{".text",
                              static_cast<std::uint32_t>(kStubCode.size()),
                              kTextRva,
                              kFileAlignment,
                              headersSize,
                              kSectionCode | kSectionExecute | kSectionRead};
  const SectionPlacement rsrc{".rsrc",
                              resourceSize,
                              kRsrcRva,
                              detail::AlignUp(resourceSize, kFileAlignment),
                              text.rawOffset + text.rawSize,
                              kSectionInitializedData | kSectionRead};
  const std::uint32_t imageSize = rsrc.rva + detail::AlignUp(rsrc.virtualSize, kSectionAlignment);

  detail::ByteWriter out;
  WriteDosHeader(out);

  // PE signature and COFF file header.
  out.U8('P');
  out.U8('E');
  out.U16(0);
  out.U16(static_cast<std::uint16_t>(options.machine));
  out.U16(kSectionCount);
  out.U32(0);  // TimeDateStamp: fixed, so the image is reproducible
  out.U32(0);  // PointerToSymbolTable
  out.U32(0);  // NumberOfSymbols
  out.U16(optionalHeaderSize);
  out.U16(kFileExecutableImage | (pe32Plus ? kFileLargeAddressAware : kFile32BitMachine));

  // Optional header; PE32 and PE32+ differ in the magic, BaseOfData and the
  // width of the image base and the stack and heap sizes.
  out.U16(pe32Plus ? 0x020B : 0x010B);
  out.U8(14);  // MajorLinkerVersion
  out.U8(0);   // MinorLinkerVersion
  out.U32(text.rawSize);  // SizeOfCode
  out.U32(rsrc.rawSize);  // SizeOfInitializedData
  out.U32(0);             // SizeOfUninitializedData
  out.U32(text.rva);      // AddressOfEntryPoint
  out.U32(text.rva);      // BaseOfCode
  if (pe32Plus) {
    out.U64(0x0000000140000000);  // ImageBase
  } else {
    out.U32(rsrc.rva);   // BaseOfData
    out.U32(0x00400000);  // ImageBase
  }
  out.U32(kSectionAlignment);
  out.U32(kFileAlignment);
  out.U16(10);  // MajorOperatingSystemVersion
  out.U16(0);
  out.U16(10);  // MajorImageVersion
  out.U16(0);
  out.U16(10);  // MajorSubsystemVersion
  out.U16(0);
  out.U32(0);  // Win32VersionValue
  out.U32(imageSize);
  out.U32(headersSize);
  const std::size_t checksumOffset = out.size();
  out.U32(0);  // CheckSum, filled in once the file is complete
  out.U16(static_cast<std::uint16_t>(options.subsystem));
  out.U16(kDllDynamicBase | kDllNxCompat);
  if (pe32Plus) {
    out.U64(0x100000);  // SizeOfStackReserve
    out.U64(0x1000);    // SizeOfStackCommit
    out.U64(0x100000);  // SizeOfHeapReserve
    out.U64(0x1000);    // SizeOfHeapCommit
  } else {
    out.U32(0x100000);
    out.U32(0x1000);
    out.U32(0x100000);
    out.U32(0x1000);
  }
  out.U32(0);  // LoaderFlags
  out.U32(kDataDirectoryCount);
  for (std::uint32_t i = 0; i < kDataDirectoryCount; ++i) {
    const bool resource = i == kResourceDirectoryIndex;
    out.U32(resource ? rsrc.rva : 0);
    out.U32(resource ? rsrc.virtualSize : 0);
  }

  WriteSectionHeader(out, text);
  WriteSectionHeader(out, rsrc);
  out.AlignTo(kFileAlignment);

  out.Bytes(kStubCode.data(), kStubCode.size());
  out.AlignTo(kFileAlignment);
  out.Bytes(resources.data(), resources.size());
  out.AlignTo(kFileAlignment);

  out.PatchU32(checksumOffset, ImageChecksum(out.bytes(), checksumOffset));
  return out.Take();
}

}  // namespace tools::pe_stub
