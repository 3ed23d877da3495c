#pragma once
// The machine-wide RunOnce entry that starts the pre-check once at the next logon, so the
// user does not have to start the second and third runs by hand.

#include "component/ulo/result/result_code.h"

// Writes HKLM\Software\Microsoft\Windows\CurrentVersion\RunOnce "Compat_Probe" (REG_SZ) =
// the program's full path between double quotes, replacing an earlier value.
ulo::ResultCode AddToAutorun();
// Deletes that value; a value that is not there is no failure.
ulo::ResultCode RemoveFromAutorun();
