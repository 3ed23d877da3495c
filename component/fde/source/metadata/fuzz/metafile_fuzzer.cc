// Loads metafile instances made of arbitrary bytes: the input is laid over a sound store
// (first byte: which instance, whether the input is raw bytes or a list of edits, and
// whether the header is sealed again so that hostile but digest-correct headers get past
// the signature), then every instance is loaded with and
// without requirements, the store is opened in recovery and normal mode, every typed item
// is read, and the recovery assembler is offered each instance. Any crash or sanitizer
// report is a finding; a store that opened must open again.
//
// Speed: about 250 inputs a second on one core. Every load, seal and commit hashes and copies
// the instances through a work buffer the size of an instance (at most 256 KiB); what
// remains is mostly the sector streams' own aligned buffers and the store's work.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "endpoint/disk_tag/disk_tag.h"
#include "metadata/metadata_adapter.h"
#include "metadata/metadata_stream_set.h"
#include "metadata/metadata_wrapper.h"
#include "metadata/metafile_accessor.h"
#include "metadata/metafile_instance.h"
#include "metadata/recovery_assembler.h"
#include "streams/sector_based_byte_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace {

using namespace fde;
using namespace fde::metadata;

constexpr std::uint32_t kInstanceSize = 32 * 1024;
constexpr std::uint64_t kDiskSectors = 256;  // 128 KiB

mbr::MetafileLocation Location() {
  mbr::MetafileLocation location;
  location.offsets = {0x2000, 0xA000, 0x12000};
  location.size = kInstanceSize;
  return location;
}

void ReadEverything(IMetadata& metadata) {
  mbr::DiskTag tag;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> more;
  DiskSizeInfo size;
  UnencryptedAreas areas;
  CreatorInfo creator;
  DiskStateInfo state;
  std::uint32_t value = 0;
  (void)metadata.GetDiskTag(tag);
  (void)metadata.DeriveSecondaryDiskTag(tag);
  (void)metadata.GetOriginalMbr(bytes);
  (void)metadata.GetBackupMbr(bytes);
  (void)metadata.GetDiskSizeInfo(size);
  (void)metadata.GetUnencryptedAreas(areas);
  (void)metadata.GetCreatorInfo(creator);
  (void)metadata.GetDiskAccessLayerVersionInfo(value);
  (void)metadata.GetEncryptionSpacePolicy(value);
  (void)metadata.GetAuthdata(bytes);
  (void)metadata.GetDataEncryptionKeyInfo(bytes, more);
  (void)metadata.GetDiskStateInfo(state);
  (void)metadata.GetTestBootFlags(value);
  if (areas.IsInitialized()) {
    UnencryptedAreasExtentSplitter splitter(Extent{0, kDiskSectors * 512}, areas, areas);
    for (int i = 0; i < 64 && splitter.Next(); ++i) {
    }
  }
}

// The sound store every input is laid over, made once: creating a store signs and writes
// all three instances, which cost more than everything an input does with them.
const std::vector<std::uint8_t>& SoundStore() {
  static const std::vector<std::uint8_t> bytes = [] {
    auto disk = std::make_shared<streams::test::MemorySectorStream>(kDiskSectors);
    MetadataStreamSet set;
    mbr::DiskId id{};
    id[0] = 1;
    mbr::DiskTag tag;
    std::shared_ptr<MetafileAccessorBase> accessor;
    if (CreateMetadataStreamSet(disk, Location(), &set) < 0 || mbr::BuildDiskTag(id, Location(), &tag) < 0 ||
        CreateNewMetafileAndOpenStreamBasedMetafileAccessor(set, tag, &accessor) < 0) {
      std::abort();
    }
    {
      MetadataWrapper wrapper(accessor, false);
      (void)wrapper.SetTestBootFlags(3);
    }
    accessor.reset();
    return disk->bytes();
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  ++data;
  --size;
  // One disk serves every input, laid over with the sound store each time: a new 128 KiB
  // disk per input would fault its pages in again.
  static const auto disk = std::make_shared<streams::test::MemorySectorStream>(kDiskSectors);
  disk->bytes() = SoundStore();
  MetadataStreamSet set;
  if (CreateMetadataStreamSet(disk, Location(), &set) < 0) return 0;
  const std::uint32_t target = (control & 3) % 3;
  std::uint8_t* instance = disk->bytes().data() + Location().offsets[target];
  if (control & 8) {
    // The input is the instance's first bytes.
    const std::size_t n = size < kInstanceSize ? size : kInstanceSize;
    std::memcpy(instance, data, n);
  } else {
    // The input is a list of edits {u16 offset into the first 4 KiB, byte}, so that short
    // inputs reach the fields behind the label.
    for (std::size_t at = 0; at + 3 <= size; at += 3) {
      instance[(data[at] | (data[at + 1] << 8)) % 4096] = data[at + 2];
    }
  }
  if (control & 4) {
    // Seal the hostile header with a correct digest when its header region is usable.
    MetafileInstanceAccessorBase probe(target, set.streams[target]);
    if (probe.Load(ValidationSummary::None()) >= 0 && probe.GetValidationSummary().validAllocations) {
      (void)probe.Seal();
    }
  }

  for (std::uint32_t i = 0; i < 3; ++i) {
    MetafileInstanceAccessorBase lenient(i, set.streams[i]);
    (void)lenient.Load(ValidationSummary::None());
    (void)lenient.FindStream(StreamId("BN"));
    (void)lenient.GetDiskOffset();
    MetafileInstanceAccessorBase strict(i, set.streams[i]);
    (void)strict.Load(ValidationSummary::All());
  }

  bool non_fatal = false;
  std::shared_ptr<MetafileAccessorBase> recovery;
  if (OpenStreamBasedMetafileAccessor({true, true, &non_fatal}, &recovery, set) >= 0 && recovery->IsValid()) {
    ReadOnlyMetadataAdapter adapter(MetadataWrapper(recovery, true));
    ReadEverything(adapter);
  }

  std::shared_ptr<MetafileAccessorBase> writable;
  if (OpenStreamBasedMetafileAccessor({false, false, &non_fatal}, &writable, set) >= 0) {
    MetadataWrapper wrapper(writable, false);
    (void)wrapper.SetAuthdata(std::vector<std::uint8_t>(size % 3000 + 1, 0x5A));
    ReadOnlyMetadataAdapter adapter(MetadataWrapper(writable, true));
    ReadEverything(adapter);
    writable.reset();
    std::shared_ptr<MetafileAccessorBase> again;
    if (OpenStreamBasedMetafileAccessor({false, false, &non_fatal}, &again, set) < 0) __builtin_trap();
  }

  auto whole = std::make_shared<streams::SectorBasedByteStream<ulo_px::composition::shared_ptr>>(disk);
  std::shared_ptr<MetadataRecoveryAssembler> assembler;
  if (MetadataRecoveryAssembler::Make(whole, &assembler) >= 0) {
    for (std::uint32_t i = 0; i < 3; ++i) {
      const std::uint8_t* first = disk->bytes().data() + Location().offsets[i];
      (void)assembler->IsMetafileLabel(std::span<const std::uint8_t>(first, 512));
      (void)assembler->AccumulateInstanceCandidate(Location().offsets[i], std::span<const std::uint8_t>(first, 4096));
    }
    std::shared_ptr<IMetadata> assembled;
    if (assembler->Assemble(&assembled) >= 0) ReadEverything(*assembled);
  }
  return 0;
}
