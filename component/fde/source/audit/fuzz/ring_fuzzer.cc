// Arbitrary ring state and slots: the first 12 bytes are size, head and tail (big-endian),
// the rest is the ring's stream. The creators refuse a state the stream cannot hold; an
// accepted ring walks, pops and pushes within its stream whatever its slots say.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audit/v10/big_endian.h"
#include "audit/v10/circular_buffer.h"
#include "fuzz_streams.h"
#include "streams/test_support/capturing_tracer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fde::streams::test::CapturingTracer tracer;
  tracer.Clear();
  if (size < 12 || size > (1u << 20)) return 0;
  using fde::audit::v10::LoadBigEndian;
  const fde::audit::BufferState state{LoadBigEndian<std::uint32_t>(data), LoadBigEndian<std::uint32_t>(data + 4),
                                      LoadBigEndian<std::uint32_t>(data + 8)};
  auto stream = std::make_shared<fde::audit::fuzz::InputByteStream>(data + 12, size - 12);

  std::shared_ptr<fde::audit::IBufferEnumerator> walker;
  if (fde::audit::BufferCreator::CreateEnumerator(0x10000, stream, state, walker) == 0) {
    fde::audit::fuzz::WalkAll(*walker, state.size / 1024);
    walker->Reset();
    fde::audit::fuzz::WalkAll(*walker, state.size / 1024);
  }
  std::shared_ptr<fde::audit::IBuffer> ring;
  if (fde::audit::BufferCreator::CreateBuffer(0x10000, stream, state, ring) != 0) return 0;
  fde::audit::ByteVector item;
  for (std::uint32_t i = 0; i < state.size / 1024 && ring->HasItems(); ++i) {
    if (ring->PopItem(&item) != 0 && ring->DropItem() != 0) __builtin_trap();
  }
  if (ring->HasItems()) __builtin_trap();
  item.clear();
  item.append(0x5A);
  while (ring->PushItem(item) == 0) {
    std::uint32_t free = 0;
    ring->GetFreeSpace(&free);
    if (free % 1024 != 0) __builtin_trap();
  }
  return 0;
}
