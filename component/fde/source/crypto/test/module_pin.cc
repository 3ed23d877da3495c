// Keeps the real module mapped for the whole test run. The tests connect and
// disconnect it many times; the module keeps its handle registry for the life of its
// mapping, so each unload would leave that registry behind (and the leak checker of
// a sanitizer build would report it). One extra load, never freed, keeps it mapped.
#include "platform/library.h"

namespace {

[[maybe_unused]] const platform::HMODULE g_pinnedModule = platform::LoadLibraryW(u"aes256\\tesvor.dll");

}  // namespace
