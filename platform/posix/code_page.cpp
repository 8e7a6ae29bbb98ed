// Code pages named by the caller, on ICU: each CodePage has a converter of
// its own, so that its texts never pass through the current code page.
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <climits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "posix_env.h"

namespace platform {

namespace {

// Converts text between a named code page and UTF-8, with UTF-16 as the step between.
// CodePage::open turns the name into an ICU converter, hands it to an IcuCodePage and installs the
// two callbacks, which write to that object's lossy flag. decode and encode clear the flag before
// each pass and read it after, so a false result can still come with substituted text in the
// output. Both directions share one converter and one flag, hence the mutex in each object. A
// UTF-8 page skips the converter and uses ICU's UTF-8 functions.
constexpr UChar kReplacement = 0xFFFD;
// Longest text converted; longer ones are refused rather than overflowing
// ICU's 32-bit lengths.
constexpr size_t kMaxLength = static_cast<size_t>(INT32_MAX / 4);

// Marks the conversion lossy and substitutes, as the current code page's
// converter does.
void toUnicodeLossy(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                    UConverterCallbackReason reason, UErrorCode* err) {
  // ICU also calls this on reset, close and clone, whose reasons sort after UCNV_IRREGULAR.
  // Without the test, the reset before each pass would mark exact text as lossy.
  if (reason > UCNV_IRREGULAR) return;
  *static_cast<bool*>(const_cast<void*>(context)) = true;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

void fromUnicodeLossy(const void* context, UConverterFromUnicodeArgs* args,
                      const UChar* codeUnits, int32_t length, UChar32 codePoint,
                      UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  *static_cast<bool*>(const_cast<void*>(context)) = true;
  // The null context selects plain substitution for unassigned and malformed input alike, and
  // clears the error so that the conversion goes on.
  UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, codeUnits, length, codePoint, reason, err);
}

// UTF-16 to UTF-8; false on failure.
bool unitsToUtf8(const UChar* units, int32_t n, std::string* out) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t needed = 0;
  // With no buffer this call only measures, so the overflow error is the expected outcome. An
  // unpaired surrogate is a real failure and ends here.
  u_strToUTF8(nullptr, 0, &needed, units, n, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
  out->resize(static_cast<size_t>(needed));
  err = U_ZERO_ERROR;
  u_strToUTF8(needed > 0 ? &(*out)[0] : nullptr, needed, &needed, units, n, &err);
  if (U_FAILURE(err)) {
    out->clear();
    return false;
  }
  return true;
}

class IcuCodePage final : public CodePage {
 public:
  IcuCodePage(std::string name, UConverter* converter, bool utf8, UChar refused)
      : name_(std::move(name)), converter_(converter), utf8_(utf8), refused_(refused) {}
  ~IcuCodePage() override {
    if (converter_ != nullptr) ucnv_close(converter_);
  }
  // A copy would close the same converter twice, and the callbacks would still point at the first
  // object's flag.
  IcuCodePage(const IcuCodePage&) = delete;
  IcuCodePage& operator=(const IcuCodePage&) = delete;

  // The flag the callbacks set during one conversion.
  bool* lossyFlag() { return &lossy_; }

  std::string name() const override { return name_; }

  bool decode(const char* text, size_t length, std::string* out) const override {
    if (out == nullptr) return false;
    out->clear();
    // Null text with length 0 counts as an exact, empty conversion.
    if (text == nullptr) return length == 0;
    if (length > kMaxLength) return false;
    try {
      std::vector<UChar> units;
      int32_t n = 0;
      bool exact = true;
      if (utf8_) {
        // One unit per byte is enough, since a four-byte sequence becomes only two units; the
        // extra one is for the terminator.
        units.resize(length + 1);
        UErrorCode err = U_ZERO_ERROR;
        int32_t substitutions = 0;
        u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &n, text,
                             static_cast<int32_t>(length), kReplacement, &substitutions, &err);
        if (U_FAILURE(err)) return false;
        exact = substitutions == 0;
      } else {
        std::lock_guard<std::mutex> lock(mutex_);
        units.resize(2 * length + 2);
        for (;;) {
          UErrorCode err = U_ZERO_ERROR;
          lossy_ = false;
          ucnv_resetToUnicode(converter_);
          n = ucnv_toUChars(converter_, units.data(), static_cast<int32_t>(units.size()), text,
                            static_cast<int32_t>(length), &err);
          if (err == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow n is the full length needed. The next pass starts again from the first
            // byte, so the flag is cleared with it.
            units.resize(static_cast<size_t>(n) + 1);
            continue;
          }
          if (U_FAILURE(err)) return false;
          exact = !lossy_;
          break;
        }
        // A character Windows' table lacks decodes as none.
        for (int32_t i = 0; refused_ != 0 && i < n; ++i) {
          if (units[static_cast<size_t>(i)] == refused_) {
            units[static_cast<size_t>(i)] = kReplacement;
            exact = false;
          }
        }
      }
      // The conversion must stand on the left of &&: an inexact text still reaches the caller in
      // out, together with false.
      return unitsToUtf8(units.data(), n, out) && exact;
    } catch (const std::bad_alloc&) {
      out->clear();
      return false;
    }
  }

  bool encode(const std::string& utf8, std::string* out) const override {
    if (out == nullptr) return false;
    out->clear();
    if (utf8.size() > kMaxLength) return false;
    try {
      // Broken UTF-8 is reported, never passed on.
      std::vector<UChar> units(utf8.size() + 1);
      int32_t n = 0;
      UErrorCode err = U_ZERO_ERROR;
      // Unlike decode, this strict call fails on malformed UTF-8 instead of substituting, and out
      // stays empty.
      u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &n, utf8.data(),
                    static_cast<int32_t>(utf8.size()), &err);
      if (U_FAILURE(err)) return false;
      if (utf8_) {
        *out = utf8;
        return true;
      }
      // A character Windows' table lacks goes out as one the converter has
      // no bytes for either: substituted, and the text not exact.
      for (int32_t i = 0; refused_ != 0 && i < n; ++i) {
        if (units[static_cast<size_t>(i)] == refused_) units[static_cast<size_t>(i)] = kReplacement;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      out->resize(4 * static_cast<size_t>(n) + 4);
      for (;;) {
        err = U_ZERO_ERROR;
        lossy_ = false;
        ucnv_resetFromUnicode(converter_);
        const int32_t got = ucnv_fromUChars(converter_, &(*out)[0],
                                            static_cast<int32_t>(out->size()), units.data(), n,
                                            &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
          out->resize(static_cast<size_t>(got) + 1);
          continue;
        }
        if (U_FAILURE(err)) {
          out->clear();
          return false;
        }
        // Cuts the buffer to the bytes written, dropping spare room and terminator.
        out->resize(static_cast<size_t>(got));
        return !lossy_;
      }
    } catch (const std::bad_alloc&) {
      out->clear();
      return false;
    }
  }

 private:
  std::string name_;
  mutable std::mutex mutex_;
  UConverter* converter_;
  bool utf8_;
  UChar refused_;  // the character Windows' table lacks; 0: none
  mutable bool lossy_ = false;
};

}  // namespace

std::unique_ptr<CodePage> CodePage::open(const std::string& name) {
  if (name.empty()) return nullptr;
  // The same converter as the current code page gets for the name.
  char16_t refused = 0;
  std::string converterName;
  try {
    converterName = posix::converterOf(name.c_str(), &refused);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  UErrorCode err = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(converterName.c_str(), &err);
  if (U_FAILURE(err) || converter == nullptr) return nullptr;
  // Asks the opened converter for its type, so each alias of UTF-8 is recognised.
  const bool utf8 = ucnv_getType(converter) == UCNV_UTF8;
  std::unique_ptr<IcuCodePage> page;
  try {
    page.reset(new IcuCodePage(name, converter, utf8, utf8 ? 0 : static_cast<UChar>(refused)));
  } catch (const std::bad_alloc&) {
    // The page never came to own the converter, so it is closed here; after a successful reset,
    // the page's destructor does it.
    ucnv_close(converter);
    return nullptr;
  }
  err = U_ZERO_ERROR;
  // The callbacks keep the address of the page's flag, so the page must exist first. ICU calls do
  // nothing when err already holds a failure, so one check after both is enough.
  ucnv_setToUCallBack(converter, toUnicodeLossy, page->lossyFlag(), nullptr, nullptr, &err);
  ucnv_setFromUCallBack(converter, fromUnicodeLossy, page->lossyFlag(), nullptr, nullptr, &err);
  if (U_FAILURE(err)) return nullptr;
  return page;
}

}  // namespace platform
