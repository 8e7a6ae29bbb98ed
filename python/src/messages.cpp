// The library's message boxes and file dialog, as the package sees them.
#include "native.h"

#include <string>
#include <vector>

#include "legendkit/platform_host.h"
#include "legendkit/shellkit.h"
#include "text_util.h"

namespace pynative {

// ---- Messages.

struct Message {
  unsigned int id;
  std::string text;  // UTF-8
  unsigned int style;
};

std::vector<Message>& pendingMessages() {
  static std::vector<Message> messages;
  return messages;
}

// The library calls this with the text in the current code page; it must
// not throw and must not wait for anyone.
int collectMessage(void*, unsigned int id, const char* text, unsigned int style) {
  try {
    const std::string raw = text != nullptr ? text : "";
    pendingMessages().push_back(
        {id, legendmodel::displayText(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()),
         style});
  } catch (...) {
    // Out of memory: the message is lost, the answer stays the default.
  }
  return style == PLATFORM_MB_YESNO_DEFNO ? PLATFORM_ID_NO : PLATFORM_ID_OK;
}

int cancelFileDialog(void*, char*, int, const char*) { return 0; }

py::list takeMessages() {
  std::vector<Message> messages;
  messages.swap(pendingMessages());
  py::list out;
  for (const Message& m : messages) out.append(py::make_tuple(m.id, m.text, m.style));
  return out;
}

void init_messages(py::module_& m) {
  platformSetMessageHandler(&collectMessage, nullptr);
  shellkitSetSelectFileHandler(&cancelFileDialog, nullptr);
  m.def("take_messages", &takeMessages, "Messages of the library since the last call.");
}

}  // namespace pynative
