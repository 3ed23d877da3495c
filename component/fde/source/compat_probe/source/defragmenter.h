#pragma once
// The Windows defragmenter ("defragsvc") is switched off while the pre-boot test is on the
// disk, so that it does not move the protected files, and put back afterwards. The start
// type it had crosses the reboots in the state file, saved before anything is changed.

#include <memory>

#include "compat_probe/source/state.h"
#include "component/ulo/result/result_code.h"
#include "platform/service.h"

// A shared owner of a service-control-manager or service handle; the last owner closes it.
using ServiceHandle = std::shared_ptr<platform::ServiceHandleObject>;

// Saves the current start type in the state (and the state file), then sets the service to
// disabled and stops it when it runs. Refuses with 0x8000006A, changing nothing, when a
// start type is already saved: the earlier run's value must stay for the cleanup.
ulo::ResultCode DisableDefragmenter(State& state);

// Sets the saved start type back and forgets it (state file included); nothing to do when
// none is saved. The service is not started again.
ulo::ResultCode RestoreDefragmenter(State& state);
