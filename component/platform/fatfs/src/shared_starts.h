#pragma once
// Entries that name one chain together. The kit never makes two entries share a chain for
// longer than one call, but an interruption can leave them: a rename writes the new entry
// before it deletes the old one, so a cut in between leaves both naming the same first
// cluster. Letting go of one of them must then neither free nor change the chain the other
// still names.

#include <cstdint>

#include "directory.h"

namespace platform::fatfs::detail {

// Another entry of the volume names `start` as well. The first question walks the volume's
// tree once (reads only); the answers stay right for the mount as the kit changes entries.
bool StartSharedWithAnother(Volume& v, std::uint32_t start);
// One of the entries that name `start` let go of it.
void ForgetSharer(Volume& v, std::uint32_t start);
// Gives `entry` (a file's, in memory and on the device) a chain of its own holding the same
// data, so that writing through it leaves the chain the other entries name alone. The copy
// is linked on the device before the entry names it.
FRESULT GiveOwnChain(Volume& v, Entry* entry);
// An operation may have left a second entry on a chain: the next question walks again.
void InvalidateSharedStarts(Volume& v);

}  // namespace platform::fatfs::detail
