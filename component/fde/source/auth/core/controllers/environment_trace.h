#pragma once
// Notes that put a load or save into context in the log: the format this implementation
// writes, the crypto module in use and the size of the data. None of them fails.

#include "auth/core/common/byte_strings.h"
#include "auth/core/controllers/blob_view.h"

namespace fde::auth::core::local {

// "Implementation Data Format Version:" 0x00050000
void TraceImplementationEvironment() noexcept;
// "Input data size: " n " bytes"
void TraceData(const BlobView& blob) noexcept;
void TraceData(const ByteVector& blob) noexcept;
// The module's version and its version record; a failing call is traced and ends the
// trace when it is the version record's.
void TraceCryptoEvironment() noexcept;

}  // namespace fde::auth::core::local
