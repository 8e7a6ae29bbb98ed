// Text services of the Win32 backend: the code page of 8-bit texts,
// stepping through their characters, and case-insensitive comparison in
// the collation of the user's locale, with the system's own functions.
//
// The code page is the ANSI code page unless the host chose another with
// platformSetCodePage. In the ANSI code page texts are compared with
// lstrcmpiA itself and keyed with LCMapStringA; in any other they are
// converted to UTF-16 and compared and keyed with the wide functions of
// the same locale and flags, which is what the ANSI ones do after their
// own conversion.
#include <windows.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "../unload.h"
#include "win32_env.h"

namespace platform {
namespace win32 {

namespace {

constexpr DWORD kCompareFlags = NORM_IGNORECASE;

struct TextState {
  std::mutex mutex;
  UINT codePage = 0;  // 0: the ANSI code page
  std::string name;   // as the host named it; empty for the ANSI code page
  LCID collation = 0; // 0: the user's locale, as lstrcmpiA uses it
};

TextState& state() {
  // Not destroyed at the end of the process: the library may be called
  // during static destruction. Released when the module is unloaded.
  alignas(TextState) static unsigned char storage[sizeof(TextState)];
  static TextState* const s = [] {
    TextState* made = new (storage) TextState;
    atModuleUnload([] { reinterpret_cast<TextState*>(storage)->~TextState(); });
    return made;
  }();
  return *s;
}

UINT effectiveCodePage(const TextState& s) { return s.codePage != 0 ? s.codePage : ::GetACP(); }

UINT currentCodePageNumber() {
  TextState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return effectiveCodePage(s);
}

// The locale of the comparison: the user's unless one was chosen.
LCID collationLocale() {
  TextState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.collation;
}

bool equalsAsciiNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// The code page number of a name: the usual names of the code pages in
// use, "CPnnn", "windows-nnn" or a bare number. 0 when unknown.
UINT codePageOfName(const char* name) {
  static const struct {
    const char* name;
    UINT codePage;
  } kNames[] = {
      {"UTF-8", CP_UTF8},      {"UTF8", CP_UTF8},        {"GBK", 936},
      {"GB2312", 936},         {"CP936", 936},           {"MS936", 936},
      {"GB18030", 54936},      {"BIG5", 950},            {"BIG-5", 950},
      {"SHIFT_JIS", 932},      {"SJIS", 932},            {"EUC-KR", 949},
      {"LATIN1", 1252},        {"ISO-8859-1", 28591},    {"US-ASCII", 20127},
      {"ASCII", 20127},
  };
  for (const auto& entry : kNames) {
    if (equalsAsciiNoCase(name, entry.name)) return entry.codePage;
  }
  const char* digits = name;
  if ((digits[0] == 'C' || digits[0] == 'c') && (digits[1] == 'P' || digits[1] == 'p')) {
    digits += 2;
  } else if (std::strlen(name) > 8) {
    char prefix[9];
    std::memcpy(prefix, name, 8);
    prefix[8] = '\0';
    if (equalsAsciiNoCase(prefix, "windows-")) digits += 8;
  }
  if (*digits == '\0') return 0;
  unsigned long number = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || number > 65535) return 0;
    number = number * 10 + static_cast<unsigned long>(*p - '0');
  }
  return number <= 65535 ? static_cast<UINT>(number) : 0;
}

// Calls visit(start, length) for each character of `text`. UTF-8 has no
// lead bytes here, which is right for these callers: no byte of a
// multibyte UTF-8 character is below 0x80.
template <typename Visit>
void forEachCharacter(UINT codePage, char* text, Visit visit) {
  char* p = text;
  while (*p != '\0') {
    size_t n = characterLength(codePage, p);
    if (!visit(p, n)) return;
    p += n;
  }
}

bool convertToWide(UINT codePage, const char* text, size_t length, std::wstring* out) {
  out->clear();
  if (length == 0) return true;
  if (length > static_cast<size_t>(INT_MAX / 2)) return false;
  const int n = static_cast<int>(length);
  bool exact = true;
  int need = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, n, nullptr, 0);
  DWORD flags = MB_ERR_INVALID_CHARS;
  if (need <= 0) {
    // Not every byte decodes: convert with the system's substitutes.
    exact = false;
    flags = 0;
    need = ::MultiByteToWideChar(codePage, 0, text, n, nullptr, 0);
    if (need <= 0) return false;
  }
  out->resize(static_cast<size_t>(need));
  int got = ::MultiByteToWideChar(codePage, flags, text, n, &(*out)[0], need);
  if (got <= 0) {
    out->clear();
    return false;
  }
  out->resize(static_cast<size_t>(got));
  return exact;
}

bool convertFromWide(UINT codePage, const wchar_t* text, size_t length, std::string* out) {
  out->clear();
  if (length == 0) return true;
  if (length > static_cast<size_t>(INT_MAX / 4)) return false;
  const int n = static_cast<int>(length);
  int need = ::WideCharToMultiByte(codePage, 0, text, n, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return false;
  out->resize(static_cast<size_t>(need));
  int got = ::WideCharToMultiByte(codePage, 0, text, n, &(*out)[0], need, nullptr, nullptr);
  if (got <= 0) {
    out->clear();
    return false;
  }
  out->resize(static_cast<size_t>(got));
  // Exact only when the text decodes back to itself: a character the code
  // page lacks has become a substitute (or a best-fit look-alike).
  std::wstring back;
  return convertToWide(codePage, out->data(), out->size(), &back) &&
         back.size() == length && std::wmemcmp(back.data(), text, length) == 0;
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

unsigned int textCodePage() { return currentCodePageNumber(); }

size_t characterLength(unsigned int codePage, const char* text) {
  if (!::IsDBCSLeadByteEx(codePage, static_cast<BYTE>(text[0])) || text[1] == '\0') return 1;
  WCHAR unit;
  return ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, 2, &unit, 1) == 1 ? 2 : 1;
}

bool toWide(const char* text, size_t length, std::wstring* out) {
  return convertToWide(currentCodePageNumber(), text, length, out);
}

bool fromWide(const wchar_t* text, size_t length, std::string* out) {
  return convertFromWide(currentCodePageNumber(), text, length, out);
}

bool toWideIn(unsigned int codePage, const char* text, size_t length, std::wstring* out) {
  return convertToWide(codePage, text, length, out);
}

bool fromWideIn(unsigned int codePage, const wchar_t* text, size_t length, std::string* out) {
  return convertFromWide(codePage, text, length, out);
}

unsigned int codePageNumberOfName(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  const UINT codePage = codePageOfName(name);
  return codePage != 0 && ::IsValidCodePage(codePage) ? codePage : 0;
}

}  // namespace win32

void upperAscii(char* text) {
  if (text == nullptr) return;
  // Only a letter that stands as a character of its own is changed; the
  // trail byte of a double-byte character may be in 'a'..'z' too.
  win32::forEachCharacter(win32::currentCodePageNumber(), text, [](char* c, size_t length) {
    if (length == 1 && *c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    return true;
  });
}

char* findCharacter(char* text, char ch) {
  if (text == nullptr) return nullptr;
  if (ch == '\0') return text + std::strlen(text);
  char* found = nullptr;
  win32::forEachCharacter(win32::currentCodePageNumber(), text, [&](char* c, size_t length) {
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
  const UINT codePage = win32::currentCodePageNumber();
  const LCID chosen = win32::collationLocale();
  if (codePage == ::GetACP() && chosen == 0) return win32::sign(::lstrcmpiA(a, b));
  try {
    std::wstring wa, wb;
    win32::convertToWide(codePage, a, std::strlen(a), &wa);
    win32::convertToWide(codePage, b, std::strlen(b), &wb);
    const LCID locale = chosen != 0 ? chosen : LOCALE_USER_DEFAULT;
    int r = ::CompareStringW(locale, win32::kCompareFlags, wa.c_str(),
                             static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()));
    if (r != 0) return r - CSTR_EQUAL;
  } catch (const std::bad_alloc&) {
    // Falls back to the order of the bytes below.
  }
  int r = std::strcmp(a, b);
  return win32::sign(r);
}

bool collationKey(const char* text, std::string* key) {
  if (key == nullptr) return false;
  key->clear();
  if (text == nullptr) text = "";
  const DWORD flags = LCMAP_SORTKEY | win32::kCompareFlags;
  try {
    const UINT codePage = win32::currentCodePageNumber();
    const LCID chosen = win32::collationLocale();
    const LCID locale = chosen != 0 ? chosen : LOCALE_USER_DEFAULT;
    // The key is bytes, ended by a zero byte that is kept: keys compare
    // bytewise as the texts compare.
    if (codePage == ::GetACP() && chosen == 0) {
      int need = ::LCMapStringA(LOCALE_USER_DEFAULT, flags, text, -1, nullptr, 0);
      if (need <= 0) return false;
      key->resize(static_cast<size_t>(need));
      int got = ::LCMapStringA(LOCALE_USER_DEFAULT, flags, text, -1, &(*key)[0], need);
      if (got <= 0) {
        key->clear();
        return false;
      }
      key->resize(static_cast<size_t>(got));
      return true;
    }
    std::wstring wide;
    win32::convertToWide(codePage, text, std::strlen(text), &wide);
    int need = ::LCMapStringW(locale, flags, wide.c_str(), -1, nullptr, 0);
    if (need <= 0) return false;
    key->resize(static_cast<size_t>(need));
    // With LCMAP_SORTKEY the destination is a byte array, whatever its type.
    int got = ::LCMapStringW(locale, flags, wide.c_str(), -1,
                             reinterpret_cast<LPWSTR>(&(*key)[0]), need);
    if (got <= 0) {
      key->clear();
      return false;
    }
    key->resize(static_cast<size_t>(got));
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
    std::wstring wide;
    bool exact = win32::toWide(text, length, &wide);
    if (!wide.empty() || length == 0) {
      if (!win32::convertFromWide(CP_UTF8, wide.data(), wide.size(), out)) return false;
    }
    return exact;
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
}

bool encodeFromUtf8(const std::string& utf8, std::string* out) {
  if (out == nullptr) return false;
  out->clear();
  try {
    // Decode the UTF-8 first: broken input is reported, never passed on.
    std::wstring wide;
    bool exact = win32::convertToWide(CP_UTF8, utf8.data(), utf8.size(), &wide);
    if (wide.empty() && !utf8.empty()) return false;
    return win32::fromWide(wide.data(), wide.size(), out) && exact;
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
}

bool setCollationLocale(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  // "sv_SE.UTF-8" and "sv-SE" name the same locale here; the code-set
  // part of a POSIX name says nothing about the collation.
  wchar_t wide[LOCALE_NAME_MAX_LENGTH];
  size_t n = 0;
  for (const char* p = name; *p != '\0' && *p != '.' && *p != '@'; ++p) {
    const char c = *p;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok || n + 1 >= LOCALE_NAME_MAX_LENGTH) return false;
    wide[n++] = c == '_' ? L'-' : static_cast<wchar_t>(c);
  }
  if (n == 0) return false;
  wide[n] = L'\0';
  const LCID lcid = ::LocaleNameToLCID(wide, 0);
  // Names the system does not know give no locale, or a custom one.
  if (lcid == 0 || lcid == LOCALE_CUSTOM_UNSPECIFIED || lcid == LOCALE_CUSTOM_DEFAULT ||
      !::IsValidLocale(lcid, LCID_SUPPORTED))
    return false;
  win32::TextState& s = win32::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.collation = lcid;
  return true;
}

std::string currentCodePage() {
  win32::TextState& s = win32::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.name.empty()) return s.name;
  switch (win32::effectiveCodePage(s)) {
    case CP_UTF8: return "UTF-8";
    case 936: return "GBK";
    default: return "windows-" + std::to_string(win32::effectiveCodePage(s));
  }
}

}  // namespace platform

extern "C" int platformSetCodePage(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  UINT codePage = platform::win32::codePageOfName(name);
  if (codePage == 0 || !::IsValidCodePage(codePage)) return 0;
  platform::win32::TextState& s = platform::win32::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The name is taken first: without memory for it nothing changes.
  try {
    s.name = name;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  s.codePage = codePage;
  return 1;
}
