// Arbitrary bytes as an audit container's data stream: the event-log header's load, the
// version read, the ring over the state the header claims, its walk, a migration's copy of
// the log into a new one, and a storage cycle.
// Whatever the header says, every step answers with a result code and stays inside the
// stream.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audit/data_helper.h"
#include "fuzz_streams.h"
#include "streams/test_support/capturing_tracer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fde::streams::test::CapturingTracer tracer;
  tracer.Clear();
  if (size > (1u << 20)) return 0;
  auto stream = std::make_shared<fde::audit::fuzz::InputByteStream>(data, size);

  std::uint32_t versions[4];
  fde::audit::DataHelper::LoadVersions(*stream, &versions[0], &versions[1], &versions[2], &versions[3]);

  std::shared_ptr<fde::audit::v10::IHeader> header;
  std::shared_ptr<fde::audit::IBufferEnumerator> walker;
  if (fde::audit::DataHelper::LoadForEnumerate(stream, &header, &walker) == 0) {
    fde::audit::BufferState state;
    header->GetBufferState(&state);
    fde::audit::fuzz::WalkAll(*walker, state.size / 1024);
    fde::audit::ByteVector held;
    if (header->GetEvent(&held) == 0 && held.size() > 1024) __builtin_trap();
  }
  // The copy re-encodes every stored event into a new log of a fixed size. The target is
  // made once and emptied for every input rather than allocated anew (about a fifth faster).
  static const std::vector<std::uint8_t> kEmpty(64 * 1024);
  static const auto target = std::make_shared<fde::audit::fuzz::InputByteStream>(kEmpty.data(), kEmpty.size());
  target->Assign(kEmpty.data(), kEmpty.size());
  if (fde::audit::DataHelper::CreateStorage(platform::GUID{}, 0, target) == 0) {
    fde::audit::DataHelper::CopyData(stream, target);
  }

  std::shared_ptr<fde::audit::IBuffer> ring;
  if (fde::audit::DataHelper::LoadForWrite(stream, &header, &ring) == 0) {
    fde::audit::fuzz::ExerciseStorage(header, ring);
    header->SaveHeader(*stream);
  }
  return 0;
}
