#pragma once
// What the simulated encryption driver does on its own, outside any request: a test plays
// it to drive the program's event handling.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::sim {

// The driver finishes decrypting the managed disk with `runtime_id`: a disk in base state 6
// (decryption in progress) moves to 7 (decryption complete), which is written back into the
// machine description, and the driver's disk-state-changed event carrying the disk's
// passport goes to every window registered for "\\.\PhysicalDrive0". A disk already in
// state 7 raises the event again. Returns an empty string, or why nothing happened;
// `windows_reached` (if given) receives the number of windows the event reached.
std::string FinishEncryptionDriverDecryption(std::uint64_t runtime_id, std::size_t* windows_reached = nullptr);

// The boot disk's test boot after an initiated format update ends: a disk in base state 9
// (update initiated for the boot disk) moves to 10 (test boot passed) or 11 (failed), which
// is written back. A disk already there stays. Returns an empty string, or why not.
std::string EndEncryptionDriverUpdateTestBoot(std::uint64_t runtime_id, bool passed);

}  // namespace platform::sim
