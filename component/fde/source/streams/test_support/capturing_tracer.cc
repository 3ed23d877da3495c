/*
 * Implements a tracer for tests that stores the body of each committed record as a line. It sets
 * itself as the global tracer while it exists. Record bodies are allocated with malloc and grown
 * with realloc in GetRecordBuffer. CommitRecord takes ownership of each body, copies it into a
 * line and frees it.
 */
#include "streams/test_support/capturing_tracer.h"

#include <cstdlib>

#include "component/ulo/util/trace/global_tracer.h"

namespace fde::streams::test {

// The destructor sets the global tracer back to null rather than to whatever was set before.
CapturingTracer::CapturingTracer(ulo::TraceLevel threshold) : threshold_(threshold) {
  ulo::test::SetGlobalTracer(this);
}

CapturingTracer::~CapturingTracer() { ulo::test::SetGlobalTracer(nullptr); }

std::int32_t CapturingTracer::QueryInterface(ulo::InterfaceId, void**) noexcept {
  return static_cast<std::int32_t>(0x80000001u);
}

std::int32_t CapturingTracer::GetRecordBuffer(ulo::TraceLevel level, char** body, std::uint32_t size) noexcept {
  // With no body pointer, nothing is allocated and one of two codes is returned, chosen by whether
  // the level is within the threshold.
  if (body == nullptr) return static_cast<std::int32_t>(level <= threshold_ ? 0x80000079u : 0x8000007Au);
  if (*body == nullptr) {
    if (level > threshold_) return static_cast<std::int32_t>(0x8000004Bu);
    *body = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    return *body != nullptr ? 0 : static_cast<std::int32_t>(0x80000041u);
  }
  // Later calls resize the body already handed out. If realloc fails, the old block stays in
  // *body.
  char* grown = static_cast<char*>(std::realloc(*body, size == 0 ? 1 : size));
  if (grown == nullptr) return static_cast<std::int32_t>(0x80000041u);
  *body = grown;
  return 0;
}

std::int32_t CapturingTracer::CommitRecord(char* body, std::uint32_t size) noexcept {
  try {
    // A line that cannot be stored is dropped silently, but the body is freed in every case.
    lines_.emplace_back(body, size);
  } catch (...) {
  }
  std::free(body);
  return 0;
}

bool CapturingTracer::Contains(std::string_view text) const { return Count(text) != 0; }

std::size_t CapturingTracer::Count(std::string_view text) const {
  std::size_t n = 0;
  for (const std::string& line : lines_) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace fde::streams::test
