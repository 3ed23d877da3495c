// A library that loads but does not export the crypto module's table function.
extern "C" __attribute__((visibility("default"))) int NotTheExportTable() { return 0; }
