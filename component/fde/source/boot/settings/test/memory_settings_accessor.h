/*
 * Keeps a settings document as a string in memory for tests. Load creates a new document, parses
 * the current text into it and hands it to the caller only when both steps succeed; otherwise the
 * out pointer is left alone. Save serializes into that same public text and increments saves on
 * every call, even one that fails.
 */
#pragma once
// A settings accessor over a text in memory, for tests of what is read and written.

#include <memory>
#include <string>

#include "boot/settings/settings_accessor.h"

namespace fde::boot::settings::test {

class MemorySettingsAccessor final : public ISettingsAccessor {
 public:
  explicit MemorySettingsAccessor(std::string text = {}) : text(std::move(text)) {}

  ulo::ResultCode Load(std::shared_ptr<impl::Document>& out) noexcept override {
    std::shared_ptr<impl::Document> document;
    if (const ulo::ResultCode rc = impl::Document::Create(document); rc < 0) return rc;
    if (const ulo::ResultCode rc = document->Parse(text); rc < 0) return rc;
    out = std::move(document);
    return 0;
  }
  ulo::ResultCode Save(const impl::Document& document) noexcept override {
    ++saves;
    return document.Serialize(text);
  }

  std::string text;
  int saves = 0;
};

inline std::shared_ptr<MemorySettingsAccessor> MemoryAccessor(std::string text = {}) {
  return std::make_shared<MemorySettingsAccessor>(std::move(text));
}

}  // namespace fde::boot::settings::test
