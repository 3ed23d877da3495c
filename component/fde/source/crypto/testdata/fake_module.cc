// A stand-in crypto module for the connection tests: its table is whatever the test
// process hands it through FakeModuleSetTable, so a test can offer any version, size
// or entry layout without building a module per case.
#include "crypto_module/export_table.h"

namespace {
const CryptoModuleExportTable* g_table = nullptr;
}

extern "C" __attribute__((visibility("default"))) void FakeModuleSetTable(const CryptoModuleExportTable* table) {
  g_table = table;
}

extern "C" __attribute__((visibility("default"))) const CryptoModuleExportTable* CryptoGetExportTable() {
  return g_table;
}
