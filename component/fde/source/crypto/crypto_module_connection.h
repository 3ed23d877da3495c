#pragma once
// The connection to the external crypto module. The module is a library loaded by a
// path relative to the program's folder; its one export, "CryptoGetExportTable",
// hands out a static table of entries. The table is published through one
// process-wide pointer once every check has passed, connections are counted, and the
// last disconnect unloads the module. The proxies (crypto_module_proxies.h) read the
// pointer without the lock: it is published only complete and withdrawn only by the
// last disconnect, when no other thread calls the module any more.

#include "component/ulo/result/result_code.h"
#include "crypto_module/export_table.h"

// Connects the module at `path` (NUL-terminated UTF-16) or, when already connected,
// only counts one more connection. 0 or the failure's code; a failed connect leaves
// the connection as it was.
ulo::ResultCode CmProxyConnect(const char16_t* path) noexcept;

// Counts one connection off; the last one withdraws the table and unloads the module.
// Without a connection it does nothing.
void CmProxyDisconnect() noexcept;

namespace fde::crypto {

// The published table, or null while nothing is connected.
const CryptoModuleExportTable* CurrentExportTable() noexcept;

// The number of connections not yet matched by a disconnect.
std::uint32_t CryptoModuleConnectionCount() noexcept;

}  // namespace fde::crypto
