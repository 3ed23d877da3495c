// compat_probe [options]: the pre-check of a machine's compatibility with full-disk
// encryption with pre-boot authentication.

#include "compat_probe/source/precheck_program.h"
#include "component/ulo/text/narrow_to_utf16.h"
#include "platform/heap_policy.h"

int main(int argc, char** argv) {
  platform::KeepFreedHeapMemory();
  // The options are looked for in the raw command line without the program name.
  ulo::types::wstring_t command_line;
  for (int i = 1; i < argc; ++i) {
    ulo::types::wstring_t argument;
    if (ulo::text::NarrowToUtf16(argv[i], argument) < 0) continue;
    if (!command_line.empty()) command_line.append(u" ");
    command_line.append(argument);
  }
  return RunPrecheckProgram(std::u16string_view(command_line.data(), command_line.size()));
}
