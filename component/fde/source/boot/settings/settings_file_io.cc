/*
 * ReadDocument reads a whole byte stream into a string and hands it to a new Document's parser.
 * WriteText resizes the stream to the text's length and then writes the text from offset zero.
 * Both report failures through the caller's trace operation, and ReadDocument assigns `out` only
 * after the parse succeeds.
 */
#include "boot/settings/settings_file_io.h"

#include <string>

namespace fde::boot::settings::detail {

ulo::ResultCode ReadDocument(ulo::trace::Operation& fn, const streams::IByteStream& file,
                             std::shared_ptr<impl::Document>& out) noexcept {
  const std::uint64_t size = file.GetSize();
  // The read length is passed as a 32-bit count, so any size above 0xFFFFFFFF is refused before
  // anything is allocated.
  ULO_FAIL_IF(fn, size > 0xFFFFFFFFu, ulo::result::kBufferTooSmall) << "File is too large";
  std::string text;
  // An empty file skips both the allocation and the read, and its empty text still goes to Parse.
  if (size != 0) {
    try {
      text.resize(static_cast<std::size_t>(size));
    } catch (...) {
      return fn.Fail(ulo::result::kOutOfMemory) << "Failed to allocate buffer";
    }
    ULO_RETURN_IF_FAILED(fn, file.Read(0, static_cast<std::uint32_t>(size), text.data())) << "Failed to read";
  }
  std::shared_ptr<impl::Document> document;
  ULO_RETURN_IF_FAILED(fn, impl::Document::Create(document)) << "Failed to allocate settings";
  ULO_RETURN_IF_FAILED(fn, document->Parse(text)) << "Failed to parse settings";
  // The move happens only after Create and Parse have both succeeded.
  out = std::move(document);
  return ulo::result::kNoError;
}

ulo::ResultCode WriteText(ulo::trace::Operation& fn, streams::IByteStream& file, const std::string& text) noexcept {
  // The size is set before the write, so bytes past the new text are dropped. A write failure
  // after this leaves the file resized but not rewritten.
  ULO_RETURN_IF_FAILED(fn, file.SetSize(text.size())) << "Failed to resize stream";
  // For empty text, the resize to zero is the only change.
  if (!text.empty()) {
    ULO_RETURN_IF_FAILED(fn, file.Write(0, static_cast<std::uint32_t>(text.size()), text.data()))
        << "Failed to write settings";
  }
  return ulo::result::kNoError;
}

}  // namespace fde::boot::settings::detail
