#pragma once
// A tracer for tests that keeps the bodies of the records it is given ("fde_pdk\t" name
// "(" line ... ) and installs itself as the global tracer for its lifetime.
//
//   fde::streams::test::CapturingTracer tracer;
//   ... run the code ...
//   EXPECT_TRUE(tracer.Contains("Sector count not equal"));

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "component/ulo/util/trace/itracer.h"

namespace fde::streams::test {

class CapturingTracer final : public ulo::ITracer {
 public:
  explicit CapturingTracer(ulo::TraceLevel threshold = ulo::trace_level::kDebug);
  ~CapturingTracer();
  CapturingTracer(const CapturingTracer&) = delete;
  CapturingTracer& operator=(const CapturingTracer&) = delete;

  std::uint32_t AddRef() noexcept override { return 1; }
  std::uint32_t Release() noexcept override { return 1; }
  std::int32_t QueryInterface(ulo::InterfaceId, void**) noexcept override;
  std::int32_t GetRecordBuffer(ulo::TraceLevel level, char** body, std::uint32_t size) noexcept override;
  std::int32_t CommitRecord(char* body, std::uint32_t size) noexcept override;

  const std::vector<std::string>& lines() const noexcept { return lines_; }
  // Whether some line contains `text`; how many lines do.
  bool Contains(std::string_view text) const;
  std::size_t Count(std::string_view text) const;
  void Clear() { lines_.clear(); }

 private:
  ulo::TraceLevel threshold_;
  std::vector<std::string> lines_;
};

}  // namespace fde::streams::test
