// Keeps the real crypto module mapped for the whole test run, so that the tests'
// repeated connect and disconnect do not unload it each time.
#include "platform/library.h"

namespace {

[[maybe_unused]] const platform::HMODULE g_pinnedModule = platform::LoadLibraryW(u"aes256\\tesvor.dll");

}  // namespace
