#pragma once
// The steps both settings accessors share once their file is open.

#include <memory>

#include "boot/settings/impl/document.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"
#include "streams/byte_stream.h"

namespace fde::boot::settings::detail {

// Reads the whole file and parses it; failures are traced through `fn`.
ulo::ResultCode ReadDocument(ulo::trace::Operation& fn, const streams::IByteStream& file,
                             std::shared_ptr<impl::Document>& out) noexcept;
// Sizes the file to the printed text and writes it; failures are traced through `fn`.
ulo::ResultCode WriteText(ulo::trace::Operation& fn, streams::IByteStream& file, const std::string& text) noexcept;

}  // namespace fde::boot::settings::detail
