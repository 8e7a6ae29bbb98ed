// Text services of the POSIX backend, on ICU: the code page of 8-bit texts,
// stepping through their characters, and case-insensitive comparison in
// the collation of the system locale.
//
// One converter and one collator are kept for the process and guarded by
// a mutex; the conversion buffers are reused, so a comparison allocates
// nothing once the buffers have grown to the texts' size.
#include <langinfo.h>
#include <locale.h>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "posix_env.h"

namespace platform {
namespace posix {

namespace {

constexpr UChar kReplacement = 0xFFFD;

// Longest text converted; longer ones are refused rather than overflowing
// ICU's 32-bit lengths.
constexpr size_t kMaxTextLength = static_cast<size_t>(INT32_MAX / 4);

struct TextState {
  std::mutex mutex;
  bool ready = false;
  std::string name;              // the code page as named by the host or the locale
  bool utf8 = true;              // UTF-8 needs no converter
  UConverter* converter = nullptr;
  UCollator* collator = nullptr;
  bool lossy = false;            // set by the callbacks during one conversion
  std::vector<UChar> left, right;
};

TextState& state() {
  // Never destroyed: the library may be called during static destruction.
  // Built in static storage, so that its first use needs no memory.
  alignas(TextState) static unsigned char storage[sizeof(TextState)];
  static TextState* const s = new (storage) TextState;
  return *s;
}

// Every byte sequence that does not decode becomes U+FFFD, whatever the
// converter's own substitute is, so that comparisons treat all of them
// alike.
void toUnicodeCallback(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close or clone: nothing to do
  *static_cast<bool*>(const_cast<void*>(context)) = true;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

void fromUnicodeCallback(const void* context, UConverterFromUnicodeArgs* args,
                         const UChar* codeUnits, int32_t length, UChar32 codePoint,
                         UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  *static_cast<bool*>(const_cast<void*>(context)) = true;
  UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, codeUnits, length, codePoint, reason, err);
}

// Opens a converter for `name` with the callbacks above; null when ICU does
// not know the name. *isUtf8 tells whether it is UTF-8.
UConverter* openConverter(TextState& s, const char* name, bool* isUtf8) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &err);
  if (U_FAILURE(err) || converter == nullptr) return nullptr;
  err = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, toUnicodeCallback, &s.lossy, nullptr, nullptr, &err);
  ucnv_setFromUCallBack(converter, fromUnicodeCallback, &s.lossy, nullptr, nullptr, &err);
  if (U_FAILURE(err)) {
    ucnv_close(converter);
    return nullptr;
  }
  *isUtf8 = ucnv_getType(converter) == UCNV_UTF8;
  return converter;
}

bool isCLocale(const std::string& name) {
  return name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
}

// The ICU locale of the collation: the process's LC_COLLATE, or, while the
// process runs in the C locale, the locale the environment asks for (the
// system locale of the user); root when that is C as well.
std::string collationLocale() {
  std::string name;
  if (const char* current = ::setlocale(LC_COLLATE, nullptr)) name = current;
  if (isCLocale(name)) {
    name.clear();
    for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value != nullptr && *value != '\0') {
        name = value;
        break;
      }
    }
  }
  if (isCLocale(name)) return std::string();
  size_t cut = name.find_first_of(".@");
  if (cut != std::string::npos) name.resize(cut);
  return name;
}

void initialise(TextState& s) {
  if (s.ready) return;
  s.ready = true;
  // The code page of the process locale; the C locale names plain ASCII,
  // which UTF-8 extends, and a name ICU does not know also falls back to
  // UTF-8.
  std::string codeset;
  if (const char* c = ::nl_langinfo(CODESET)) codeset = c;
  s.name = "UTF-8";
  s.utf8 = true;
  if (!codeset.empty() && codeset != "ANSI_X3.4-1968" && codeset != "ASCII" &&
      codeset != "US-ASCII") {
    bool isUtf8 = false;
    UConverter* converter = openConverter(s, codeset.c_str(), &isUtf8);
    if (converter != nullptr && !isUtf8) {
      s.converter = converter;
      s.utf8 = false;
      s.name = codeset;
    } else if (converter != nullptr) {
      ucnv_close(converter);
    }
  }
  UErrorCode err = U_ZERO_ERROR;
  std::string locale = collationLocale();
  s.collator = ucol_open(locale.c_str(), &err);
  if (U_FAILURE(err) || s.collator == nullptr) {
    err = U_ZERO_ERROR;
    s.collator = ucol_open("", &err);
  }
  if (s.collator != nullptr) {
    // Secondary strength: letters and accents count, letter case does not.
    ucol_setStrength(s.collator, UCOL_SECONDARY);
  }
}

// Decodes a text of the current code page into `out` (not terminated);
// returns false when some bytes did not decode (they became U+FFFD).
// The caller holds the mutex.
bool decodeLocked(TextState& s, const char* text, size_t length, std::vector<UChar>& out,
                  int32_t* outLength) {
  *outLength = 0;
  if (length > kMaxTextLength) return false;
  int32_t n = static_cast<int32_t>(length);
  if (s.utf8) {
    // A UTF-8 byte sequence never needs more UTF-16 units than bytes.
    if (out.size() < length + 1) out.resize(length + 1);
    UErrorCode err = U_ZERO_ERROR;
    int32_t substitutions = 0;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), outLength, text, n,
                         kReplacement, &substitutions, &err);
    if (U_FAILURE(err)) {
      *outLength = 0;
      return false;
    }
    return substitutions == 0;
  }
  // Two units per byte cover every double-byte and four-byte code page;
  // a rarer expansion grows the buffer once.
  if (out.size() < 2 * length + 2) out.resize(2 * length + 2);
  for (;;) {
    UErrorCode err = U_ZERO_ERROR;
    s.lossy = false;
    ucnv_resetToUnicode(s.converter);
    int32_t got = ucnv_toUChars(s.converter, out.data(), static_cast<int32_t>(out.size()), text,
                                n, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(got) + 1);
      continue;
    }
    if (U_FAILURE(err)) return false;
    *outLength = got;
    return !s.lossy;
  }
}

// Calls visit(start, length) for each character of `text` in the current
// code page. A sequence that does not decode is stepped over as one
// character of its own. The caller holds the mutex and has checked that
// the code page is not UTF-8.
template <typename Visit>
void forEachCharacterLocked(TextState& s, char* text, Visit visit) {
  const char* p = text;
  const char* end = text + std::strlen(text);
  ucnv_resetToUnicode(s.converter);
  while (p < end) {
    const char* start = p;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_getNextUChar(s.converter, &p, end, &err);
    if (U_FAILURE(err) || p <= start) {
      p = start + 1;
      ucnv_resetToUnicode(s.converter);
    }
    if (!visit(text + (start - text), static_cast<size_t>(p - start))) return;
  }
}

}  // namespace

bool codePageIsUtf8() {
  TextState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  initialise(s);
  return s.utf8;
}

bool decodeToUtf8Unguarded(const char* text, size_t length, std::string* out);
bool encodeFromUtf8Unguarded(const std::string& utf8, std::string* out);

}  // namespace posix

void upperAscii(char* text) {
  if (text == nullptr) return;
  posix::TextState& s = posix::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  posix::initialise(s);
  if (s.utf8) {
    // No byte of a multibyte UTF-8 character is below 0x80.
    for (char* p = text; *p != '\0'; ++p)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return;
  }
  // Only a letter that stands as a character of its own is changed; the
  // trail byte of a double-byte character may be in 'a'..'z' too.
  posix::forEachCharacterLocked(s, text, [](char* c, size_t length) {
    if (length == 1 && *c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    return true;
  });
}

char* findCharacter(char* text, char ch) {
  if (text == nullptr) return nullptr;
  if (ch == '\0') return text + std::strlen(text);
  posix::TextState& s = posix::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  posix::initialise(s);
  // In UTF-8 a byte below 0x80 is always a character of its own; a byte
  // above can only match inside a broken sequence, which also stands alone.
  if (s.utf8) return std::strchr(text, ch);
  char* found = nullptr;
  posix::forEachCharacterLocked(s, text, [&](char* c, size_t length) {
    if (length == 1 && *c == ch) {
      found = c;
      return false;
    }
    return true;
  });
  return found;
}

int compareTextNoCase(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  posix::TextState& s = posix::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  posix::initialise(s);
  int32_t la = 0, lb = 0;
  posix::decodeLocked(s, a, std::strlen(a), s.left, &la);
  posix::decodeLocked(s, b, std::strlen(b), s.right, &lb);
  if (s.collator == nullptr) {
    // No collator could be opened at all: fall back to code unit order,
    // still a consistent order.
    int r = u_strCaseCompare(s.left.data(), la, s.right.data(), lb, U_FOLD_CASE_DEFAULT,
                             nullptr);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  UCollationResult r = ucol_strcoll(s.collator, s.left.data(), la, s.right.data(), lb);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

bool collationKey(const char* text, std::string* key) {
  if (key == nullptr) return false;
  key->clear();
  if (text == nullptr) text = "";
  try {
    posix::TextState& s = posix::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    posix::initialise(s);
    int32_t n = 0;
    posix::decodeLocked(s, text, std::strlen(text), s.left, &n);
    if (s.collator == nullptr) {
      // The order compareTextNoCase falls back to: case-folded UTF-16 code
      // units, written big-endian so that bytes compare as the units do.
      std::vector<UChar> folded(static_cast<size_t>(n) + 1);
      UErrorCode err = U_ZERO_ERROR;
      int32_t m = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()),
                                s.left.data(), n, U_FOLD_CASE_DEFAULT, &err);
      if (err == U_BUFFER_OVERFLOW_ERROR) {
        folded.resize(static_cast<size_t>(m) + 1);
        err = U_ZERO_ERROR;
        m = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), s.left.data(), n,
                          U_FOLD_CASE_DEFAULT, &err);
      }
      if (U_FAILURE(err)) return false;
      key->reserve(2 * static_cast<size_t>(m));
      for (int32_t i = 0; i < m; ++i) {
        key->push_back(static_cast<char>(folded[static_cast<size_t>(i)] >> 8));
        key->push_back(static_cast<char>(folded[static_cast<size_t>(i)] & 0xFF));
      }
      return true;
    }
    // ICU's sort keys compare bytewise exactly as ucol_strcoll compares
    // the strings. The key ends in a zero byte, which is dropped.
    const int32_t need = ucol_getSortKey(s.collator, s.left.data(), n, nullptr, 0);
    if (need <= 0) return false;
    key->resize(static_cast<size_t>(need));
    const int32_t got = ucol_getSortKey(s.collator, s.left.data(), n,
                                        reinterpret_cast<uint8_t*>(&(*key)[0]), need);
    if (got != need) {
      key->clear();
      return false;
    }
    key->resize(static_cast<size_t>(need) - 1);
    return true;
  } catch (const std::bad_alloc&) {
    key->clear();
    return false;
  }
}

bool decodeToUtf8(const char* text, size_t length, std::string* out) {
  if (out == nullptr) return false;
  out->clear();
  if (text == nullptr) return length == 0;
  try {
    return posix::decodeToUtf8Unguarded(text, length, out);
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
}

bool encodeFromUtf8(const std::string& utf8, std::string* out) {
  if (out == nullptr) return false;
  out->clear();
  try {
    return posix::encodeFromUtf8Unguarded(utf8, out);
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
}

namespace posix {

// The conversions themselves; growing their buffers may throw, which the
// callers above turn into a failure.
bool decodeToUtf8Unguarded(const char* text, size_t length, std::string* out) {
  posix::TextState& s = posix::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  posix::initialise(s);
  int32_t n = 0;
  bool exact = posix::decodeLocked(s, text, length, s.left, &n);
  if (length > posix::kMaxTextLength) return false;
  UErrorCode err = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strToUTF8(nullptr, 0, &needed, s.left.data(), n, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
  out->resize(static_cast<size_t>(needed));
  err = U_ZERO_ERROR;
  u_strToUTF8(needed > 0 ? &(*out)[0] : nullptr, needed, &needed, s.left.data(), n, &err);
  if (U_FAILURE(err)) {
    out->clear();
    return false;
  }
  return exact;
}

bool encodeFromUtf8Unguarded(const std::string& utf8, std::string* out) {
  if (utf8.size() > posix::kMaxTextLength) return false;
  posix::TextState& s = posix::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  posix::initialise(s);
  // Decode the UTF-8 first: broken input is reported, never passed on.
  if (s.left.size() < utf8.size() + 1) s.left.resize(utf8.size() + 1);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = 0, substitutions = 0;
  u_strFromUTF8WithSub(s.left.data(), static_cast<int32_t>(s.left.size()), &n, utf8.data(),
                       static_cast<int32_t>(utf8.size()), posix::kReplacement, &substitutions,
                       &err);
  if (U_FAILURE(err)) return false;
  if (s.utf8) {
    if (substitutions == 0) {
      *out = utf8;
      return true;
    }
    int32_t needed = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &needed, s.left.data(), n, &err);
    out->resize(static_cast<size_t>(needed));
    err = U_ZERO_ERROR;
    u_strToUTF8(needed > 0 ? &(*out)[0] : nullptr, needed, &needed, s.left.data(), n, &err);
    return false;
  }
  s.lossy = false;
  ucnv_resetFromUnicode(s.converter);
  err = U_ZERO_ERROR;
  int32_t needed = ucnv_fromUChars(s.converter, nullptr, 0, s.left.data(), n, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
  out->resize(static_cast<size_t>(needed));
  s.lossy = false;
  ucnv_resetFromUnicode(s.converter);
  err = U_ZERO_ERROR;
  ucnv_fromUChars(s.converter, needed > 0 ? &(*out)[0] : nullptr, needed, s.left.data(), n,
                  &err);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
    out->clear();
    return false;
  }
  return substitutions == 0 && !s.lossy;
}

}  // namespace posix

std::string currentCodePage() {
  posix::TextState& s = posix::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  posix::initialise(s);
  return s.name;
}

}  // namespace platform

extern "C" int platformSetCodePage(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  platform::posix::TextState& s = platform::posix::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  platform::posix::initialise(s);
  bool isUtf8 = false;
  UConverter* converter = platform::posix::openConverter(s, name, &isUtf8);
  if (converter == nullptr) return 0;
  // The name is taken first: without memory for it nothing changes.
  try {
    s.name = name;
  } catch (const std::bad_alloc&) {
    ucnv_close(converter);
    return 0;
  }
  if (s.converter != nullptr) ucnv_close(s.converter);
  if (isUtf8) {
    ucnv_close(converter);
    converter = nullptr;
  }
  s.converter = converter;
  s.utf8 = isUtf8;
  return 1;
}
