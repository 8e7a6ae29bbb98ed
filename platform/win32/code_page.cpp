// Code pages named by the caller, with the system's conversions: each
// CodePage converts through its own code page number, never through the
// current code page.
#include <windows.h>

#include <new>
#include <string>

#include "win32_env.h"

namespace platform {

namespace {

// Keeps no state between conversions. Both directions pass through UTF-16: decode goes from this
// page to wide text to UTF-8, and encode takes the same way back.
class WindowsCodePage final : public CodePage {
 public:
  WindowsCodePage(std::string name, UINT number) : name_(std::move(name)), number_(number) {}

  std::string name() const override { return name_; }

  // False does not always mean an empty result: when toWideIn reports false but still yields wide
  // text, its UTF-8 form is left in `out`. Null text is accepted only with length 0.
  bool decode(const char* text, size_t length, std::string* out) const override {
    if (out == nullptr) return false;
    out->clear();
    if (text == nullptr) return length == 0;
    try {
      std::wstring wide;
      const bool exact = win32::toWideIn(number_, text, length, &wide);
      if (!wide.empty() || length == 0) {
        if (!win32::fromWideIn(CP_UTF8, wide.data(), wide.size(), out)) return false;
      }
      return exact;
    } catch (const std::bad_alloc&) {
      out->clear();
      return false;
    }
  }

  bool encode(const std::string& utf8, std::string* out) const override {
    if (out == nullptr) return false;
    out->clear();
    try {
      std::wstring wide;
      const bool exact = win32::toWideIn(CP_UTF8, utf8.data(), utf8.size(), &wide);
      if (wide.empty() && !utf8.empty()) return false;
      // The conversion stands before `exact` so that it runs, and can fill `out`, even when the
      // UTF-8 was not read exactly.
      return win32::fromWideIn(number_, wide.data(), wide.size(), out) && exact;
    } catch (const std::bad_alloc&) {
      out->clear();
      return false;
    }
  }

 private:
  std::string name_;
  UINT number_;
};

}  // namespace

std::unique_ptr<CodePage> CodePage::open(const std::string& name) {
  // Zero is CP_ACP to the system, the current code page, so it must not become the number of a
  // named one.
  const unsigned int number = win32::codePageNumberOfName(name.c_str());
  if (number == 0) return nullptr;
  try {
    return std::unique_ptr<CodePage>(new WindowsCodePage(name, number));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace platform
