/*
 * Stands in for the user: each class registers a static handler with its own address as the
 * context, and the handler casts that back, records the request and takes the oldest queued
 * answer. Because the library holds a bare pointer to the object, the destructor unregisters it.
 * Destroying one object removes the current handler rather than restoring an earlier one.
 */
#include "scripted_ui.h"

#include <cstring>

#include "legendkit/platform_host.h"
#include "legendkit/shellkit.h"

namespace testsupport {

ScriptedMessageBoxes::ScriptedMessageBoxes() {
  platformSetMessageHandler(&ScriptedMessageBoxes::handle, this);
}

ScriptedMessageBoxes::~ScriptedMessageBoxes() { platformSetMessageHandler(nullptr, nullptr); }

void ScriptedMessageBoxes::answerNext(int button) { answers_.push_back(button); }

void ScriptedMessageBoxes::clear() {
  boxes_.clear();
  answers_.clear();
}

int ScriptedMessageBoxes::handle(void* context, unsigned int id, const char* text,
                                 unsigned int style) {
  auto* self = static_cast<ScriptedMessageBoxes*>(context);
  // Recorded before an answer is chosen, so boxes that fall back to the default button are listed
  // too.
  self->boxes_.push_back(Box{text != nullptr ? text : "", style, id});
  if (!self->answers_.empty()) {
    int answer = self->answers_.front();
    self->answers_.pop_front();
    return answer;
  }
  // The default button: No for a Yes/No box whose second button is the
  // default, Yes for one whose first is, OK otherwise.
  if ((style & 0xFu) == 4u) return (style & 0x100u) != 0 ? PLATFORM_ID_NO : PLATFORM_ID_YES;
  return PLATFORM_ID_OK;
}

ScriptedSelectFile::ScriptedSelectFile() {
  shellkitSetSelectFileHandler(&ScriptedSelectFile::handle, this);
}

ScriptedSelectFile::~ScriptedSelectFile() { shellkitSetSelectFileHandler(nullptr, nullptr); }

void ScriptedSelectFile::answerNext(const std::string& path) { answers_.push_back(path); }

void ScriptedSelectFile::cancelNext() { answers_.push_back(std::nullopt); }

int ScriptedSelectFile::handle(void* context, char* path, int mode, const char* filter) {
  auto* self = static_cast<ScriptedSelectFile*>(context);
  Call call;
  // The bound of 260 keeps the read inside the buffer even when it has no terminator.
  call.initialPath.assign(path, strnlen(path, 260));
  call.mode = mode;
  if (filter != nullptr) {
    // Strings one after the other, the list ended by an empty one.
    for (const char* p = filter; *p != '\0'; p += std::strlen(p) + 1)
      call.filterParts.emplace_back(p);
  }
  self->calls_.push_back(call);
  if (self->answers_.empty()) return 0;
  // Copied out first, because pop_front destroys the queued element.
  std::optional<std::string> answer = self->answers_.front();
  self->answers_.pop_front();
  // A queued cancel returns 0 and leaves the caller's buffer as it was.
  if (!answer) return 0;
  // 259 bytes and the terminator fill the 260 byte buffer exactly.
  if (answer->size() < 260) {
    std::memcpy(path, answer->c_str(), answer->size() + 1);
  } else {
    std::memcpy(path, answer->data(), 260);
  }
  return 1;
}

}  // namespace testsupport
