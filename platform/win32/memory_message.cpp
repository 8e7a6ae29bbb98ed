// Memory and message boxes of the Win32 backend, and the backend object.
//
// A box goes to the handler the host installed, with the text in the
// current code page; without one it is the system's MessageBoxW, owned by
// no window, with the text in UTF-16. A message of the string table is
// shown from the table's own UTF-16 text, so that it reads right in any
// code page, also in one that has none of its characters. Where no desktop
// can show it (a service, a headless test run) the box fails at once, and
// answers its default button, as a user pressing Enter would.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "resources/string_table.h"
#include "win32_env.h"
#include "platform/message_handlers.h"

namespace platform {
namespace win32 {

namespace {

int systemBox(const wchar_t* text, unsigned int style) {
  // A null title gives the system's default title; no icon is added.
  return ::MessageBoxW(nullptr, text, nullptr, style);
}

std::atomic<SystemMessageBox> g_systemBox{&systemBox};

// Where the argument of a pattern goes, by the rules of formatString: "%%"
// stands for "%", the first "%s" for the argument, every other character
// for itself. *before and *after are the texts around the argument;
// false when the pattern takes none (*before is then the whole text).
template <typename Char>
bool splitAtArgument(const std::basic_string<Char>& pattern, std::basic_string<Char>* before,
                     std::basic_string<Char>* after) {
  before->clear();
  after->clear();
  std::basic_string<Char>* out = before;
  bool found = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const Char c = pattern[i];
    if (c == Char('%') && i + 1 < pattern.size()) {
      const Char next = pattern[i + 1];
      if (next == Char('%')) {
        out->push_back(Char('%'));
        ++i;
        continue;
      }
      if (next == Char('s') && !found) {
        found = true;
        out = after;
        ++i;
        continue;
      }
    }
    out->push_back(c);
  }
  return found;
}

bool startsWith(const std::string& text, const std::string& part) {
  return text.size() >= part.size() && text.compare(0, part.size(), part) == 0;
}

bool endsWith(const std::string& text, const std::string& part) {
  return text.size() >= part.size() &&
         text.compare(text.size() - part.size(), part.size(), part) == 0;
}

// The UTF-16 text of the box for message `id` (0: a free text), whose text
// in the current code page is `text`. A message of the table is its UTF-16
// entry, with the argument the code-page text carries (a file name, in the
// code page) converted on its own; a text that is not the entry's falls
// back to the conversion of the whole text.
std::wstring boxText(unsigned int id, const std::string& text) {
  std::wstring wide;
  if (id >= resources::kFirstStringId && id <= resources::kLastStringId) {
    const wchar_t* entry = nullptr;
    const int n = ::LoadStringW(static_cast<HINSTANCE>(libraryModule()), id,
                                reinterpret_cast<LPWSTR>(&entry), 0);
    if (n > 0 && entry != nullptr) {
      const std::wstring widePattern(entry, static_cast<size_t>(n));
      std::string pattern;
      fromWide(widePattern.data(), widePattern.size(), &pattern);
      std::string before, after;
      std::wstring wideBefore, wideAfter;
      const bool takesArgument = splitAtArgument(pattern, &before, &after);
      splitAtArgument(widePattern, &wideBefore, &wideAfter);
      if (takesArgument && text.size() >= before.size() + after.size() &&
          startsWith(text, before) && endsWith(text, after)) {
        const std::string argument =
            text.substr(before.size(), text.size() - before.size() - after.size());
        std::wstring wideArgument;
        toWide(argument.data(), argument.size(), &wideArgument);
        return wideBefore + wideArgument + wideAfter;
      }
      if (!takesArgument && text == before) return wideBefore;
    }
  }
  toWide(text.data(), text.size(), &wide);
  return wide;
}

int systemMessageBox(unsigned int id, const char* text, unsigned int style) {
  int answer = 0;
  try {
    const std::wstring wide = boxText(id, text);
    answer = g_systemBox.load()(wide.c_str(), style);
  } catch (const std::bad_alloc&) {
    // No memory for the text: nobody sees the box.
  }
  return answer > 0 ? answer : defaultButtonOf(style);
}

}  // namespace

SystemMessageBox setSystemMessageBox(SystemMessageBox box) {
  return g_systemBox.exchange(box != nullptr ? box : &systemBox);
}

void* Win32Env::allocate(size_t size) {
  // The C runtime's heap, which attrkitFreeMemory releases to; a zero-sized
  // request still yields a distinct block.
  return std::malloc(size != 0 ? size : 1);
}

void Win32Env::release(void* block) { std::free(block); }

int Win32Env::showMessageBox(unsigned int id, const char* text, unsigned int style) {
  if (text == nullptr) text = "";
  int answer;
  if (showThroughHostHandler(id, text, style, &answer)) return answer;
  return systemMessageBox(id, text, style);
}

}  // namespace win32

Env* Env::Default() {
  // Never destroyed: blocks and files may outlive static destruction. It
  // lives in static storage, so that its first use needs no memory.
  alignas(win32::Win32Env) static unsigned char storage[sizeof(win32::Win32Env)];
  static Env* const backend = new (storage) win32::Win32Env;
  return backend;
}

}  // namespace platform
