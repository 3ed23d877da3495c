// Arbitrary bytes as an audit-log area (rounded up to whole 512-byte sectors): the container
// header's validation, the volumes it locates, the ft open over them, and the event log in
// the data stream. Whatever the header claims, the container never reads or writes outside
// the area, and a writable open followed by a write cycle and a close stays consistent.
//
// Speed: about 2000 inputs a second on one core. The area is the input, so it is made per
// input. Only warnings and errors are formatted into trace lines: capturing every line down
// to debug level (a fresh block per line, each a new allocation the sanitizer fills) took
// more than half of an input's time, while what the lines would print about the hostile
// header is still computed, and read under the sanitizers, for the levels not kept.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "audit/data_helper.h"
#include "audit/ft/container.h"
#include "fuzz_streams.h"
#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/memory_sector_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fde::streams::test::CapturingTracer tracer(ulo::trace_level::kWarning);
  tracer.Clear();
  if (size == 0 || size > (1u << 18)) return 0;
  auto area = std::make_shared<fde::streams::test::MemorySectorStream>((size + 511) / 512);
  std::memcpy(area->bytes().data(), data, size);

  {
    fde::audit::ft::v10::ReadonlyContainer container;
    if (container.Open(area) == 0) {
      std::shared_ptr<fde::audit::v10::IHeader> header;
      std::shared_ptr<fde::audit::IBufferEnumerator> walker;
      if (fde::audit::DataHelper::LoadForEnumerate(container.GetDataStream(), &header, &walker) == 0) {
        fde::audit::BufferState state;
        header->GetBufferState(&state);
        fde::audit::fuzz::WalkAll(*walker, state.size / 1024);
      }
      const std::uint8_t one = 1;
      if (container.GetDataStream()->Write(0, 1, &one) != ulo::result::kNotSupported) __builtin_trap();
    }
  }
  fde::audit::ft::v10::WriteableContainer container;
  if (container.Open(area) != 0) return 0;
  std::shared_ptr<fde::audit::v10::IHeader> header;
  std::shared_ptr<fde::audit::IBuffer> ring;
  if (fde::audit::DataHelper::LoadForWrite(container.GetDataStream(), &header, &ring) == 0) {
    fde::audit::fuzz::ExerciseStorage(header, ring);
    header->SaveHeader(*container.GetDataStream());
  }
  if (container.Close() != 0) return 0;
  // What was closed opens again.
  fde::audit::ft::v10::ReadonlyContainer again;
  if (again.Open(area) != 0) __builtin_trap();
  return 0;
}
