#pragma once
// The namespace of host files below the host root ("\a\b" -> <root>/a/b).

#include <memory>
#include <string>

#include "platform/file_namespace.h"

namespace platform::detail {

std::shared_ptr<FileNamespace> CreateHostNamespace(const std::string& host_root);

}  // namespace platform::detail
