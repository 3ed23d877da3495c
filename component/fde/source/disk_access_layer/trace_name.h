#pragma once
// Qualified trace names of the versioned journal classes: a class's own prefix (which names
// its version) joined to the operation, built once per instantiation and kept for the
// process's lifetime, since a trace function only refers to its name.

#include <string>
#include <string_view>

#define FDE_DAL_TRACE_NAME(prefix, operation)                                  \
  ([]() noexcept -> std::string_view {                                          \
    static const std::string joined = std::string(prefix) + "::" operation;     \
    return joined;                                                              \
  }())
