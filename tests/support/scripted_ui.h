// Scripted answers for the library's message boxes and file dialog, with a
// record of what was asked.
#ifndef LEGENDKIT_TESTS_SUPPORT_SCRIPTED_UI_H
#define LEGENDKIT_TESTS_SUPPORT_SCRIPTED_UI_H

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Installs a message handler (with identifiers) on construction and restores the default
// (standard error, default button) on destruction.
class ScriptedMessageBoxes {
 public:
  struct Box {
    std::string text;
    unsigned int style;
    unsigned int id;  // string table identifier, 0 for a free text
  };
  ScriptedMessageBoxes();
  ~ScriptedMessageBoxes();
  ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
  ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

  // Queues the answer of a coming box. With the queue empty a box answers
  // its default button: 1 for a notice, 7 (No) for the Yes/No question.
  void answerNext(int button);
  // Every box shown so far, in order.
  const std::vector<Box>& boxes() const { return boxes_; }
  // Forgets the boxes shown and the queued answers.
  void clear();

 private:
  static int handle(void* context, unsigned int id, const char* text, unsigned int style);
  std::deque<int> answers_;
  std::vector<Box> boxes_;
};

// Installs a file dialog handler on construction and removes it on
// destruction (the dialog is then cancelled again).
class ScriptedSelectFile {
 public:
  struct Call {
    std::string initialPath;               // the buffer's text on entry
    int mode;                              // SHELLKIT_SELECT_OPEN or _SAVE
    std::vector<std::string> filterParts;  // the filter list, split
  };
  ScriptedSelectFile();
  ~ScriptedSelectFile();
  ScriptedSelectFile(const ScriptedSelectFile&) = delete;
  ScriptedSelectFile& operator=(const ScriptedSelectFile&) = delete;

  // Queues a chosen path. A path longer than 259 bytes is written as a
  // misbehaving dialog would: 260 bytes without a terminator.
  void answerNext(const std::string& path);
  // Queues a cancel. With the queue empty the dialog is cancelled too.
  void cancelNext();
  const std::vector<Call>& calls() const { return calls_; }

 private:
  static int handle(void* context, char* path, int mode, const char* filter);
  std::deque<std::optional<std::string>> answers_;
  std::vector<Call> calls_;
};

}  // namespace testsupport

#endif  // LEGENDKIT_TESTS_SUPPORT_SCRIPTED_UI_H
