#include "legend_files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "code_page_detection.h"
#include "legend_file.h"
#include "diag.h"
#include "format_access.h"
#include "legendkit/platform_host.h"
#include "memory_env.h"
#include "json_convert.h"
#include "legend_file.h"
#include "model_names.h"
#include "words.h"
#include "platform/env.h"
#include "platform/file_kind.h"
#include "platform/terminal.h"

namespace clntool {

void LegendCloser::operator()(MapLegend* legend) const {
  if (legend == nullptr) return;
  // Cleared before the delete, since saveLegend sets the flag and an edit may have set it too: a
  // legend dropped after a failed command must go the same way as an unchanged one.
  legend->SetChangeFlag(0);
  delete legend;
}

namespace {

// --codepage auto: each legend loaded is read in the code page its texts
// are in.
bool g_detectCodePage = false;

// The library's reason of a failed load or save in words; empty when it
// gave none, or none the tool can say more about than its own judgement
// of the path (OTHER).
std::string reasonWords(int32_t reason) {
  return reason == LEG_REASON_OTHER ? std::string() : std::string(legendmodel::reasonWords(reason));
}

// Set by the first resolveInput of "-" before it reads and not cleared afterwards, so a read that
// failed counts as the one allowed read too: the bytes it consumed cannot be had again.
bool g_stdinTaken = false;

MemoryEnv& memoryEnv() {
  // main installs the scope before any command runs.
  return *MemoryEnvScope::current();
}

// Reads standard input to its end, or up to `limit` bytes: more is
// refused, as a file larger than a legend (or its JSON form) can be.
// `enough`, when given, sees the bytes read so far and may end the read
// early, once it knows that what follows cannot matter.
bool readStandardInput(std::vector<unsigned char>* bytes, int64_t limit, const char* what,
                       const std::function<bool(const std::vector<unsigned char>&)>& enough,
                       std::string* why) {
  // Has to come before the first fread: in text mode some platforms translate line ends or stop at
  // a control character, which would change binary legend data.
  platform::setBinaryStandardStreams();
  std::vector<unsigned char> buffer(1 << 16);
  try {
    for (;;) {
      const size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
      // Tested before the chunk is appended, so `bytes` never grows past the limit. Input of
      // exactly `limit` bytes passes: with a limit of 100, 100 bytes are accepted and 101 are
      // refused.
      if (static_cast<int64_t>(bytes->size() + got) > limit) {
        *why = std::string("more than ") + std::to_string(limit) + " bytes: larger than " + what +
               " can be";
        return false;
      }
      bytes->insert(bytes->end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
      // fread returns less than a full buffer only at the end or on an error, so a short count
      // ends the loop in both cases. `enough` is therefore asked only after full chunks of 65536
      // bytes; a shorter stream has been read to its end anyway.
      if (got < buffer.size() || (enough && enough(*bytes))) break;
    }
  } catch (const std::bad_alloc&) {
    *why = "out of memory";
    return false;
  }
  // The loop leaves the same way on an error as at the end of the stream; without this test a
  // broken read would pass as a complete, shorter file.
  if (std::ferror(stdin) != 0) {
    *why = "cannot be read: " + platform::lastErrorText();
    return false;
  }
  return true;
}

// A stream that does not begin with a legend's file header is not read
// on: the loader refuses it from its first bytes alone.
bool headerRefused(const std::vector<unsigned char>& bytes) {
  // With fewer bytes than a header nothing can be judged yet, so the answer is false and the
  // verdict is left to the load.
  return static_cast<int64_t>(bytes.size()) >= clnformat::kFileHeaderSize &&
         clnformat::testFileHeader(bytes.data(), clnformat::kFileHeaderSize) !=
             clnformat::HeaderTest::kOk;
}

// Why a named input is refused before anything is read from it: it must
// be a plain file (a FIFO would block its reader until a writer comes, a
// device may never end). Empty when it may be read, or when what is
// missing is for the load to say.
std::string notAFile(const std::string& path) {
  // Missing and inaccessible files fall into the default branch and come back empty; inputProblem
  // words those cases later, and the callers report them as plain errors rather than refusals.
  switch (platform::fileKind(path.c_str(), true, nullptr)) {
    case platform::FileKind::kDirectory: return "is a directory, not a regular file";
    case platform::FileKind::kOther:
      return "not a regular file (a stream is read from standard input, as '-')";
    default: return std::string();
  }
}

// The folder of an absolute path, without its final separators (the
// root keeps its own).
std::string parentOf(const std::string& path) {
  const platform::PathParts parts = platform::splitPathParts(path.c_str());
  const std::string folder = parts.drive + parts.directory;
  const size_t kept = platform::withoutTrailingSeparators(folder.c_str(), folder.size());
  // For a file in the root, stripping the separators would leave nothing but the drive. With an
  // empty drive and the directory "/", `kept` is 0, equal to the drive's size, and the first
  // character "/" is put back.
  if (kept == parts.drive.size() && !parts.directory.empty()) return parts.drive + parts.directory.substr(0, 1);
  return folder.substr(0, kept);
}

// Both numbers are needed: an inode number is unique only within its device, so two files on
// different disks may share one.
bool sameFile(const platform::FileInfo& a, const platform::FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

// The constructor is given a writable, null-terminated buffer, which c_str() could not provide.
// `mode` is LEG_OPEN_READONLY or LEG_OPEN_READWRITE; whether the load worked is told by
// GetLastOutcome, which finishLoad examines.
LegendPtr constructLegend(const std::string& path, int32_t mode) {
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  return LegendPtr(new MapLegend(name.data(), mode));
}

// Reads a whole file into a memory file: for a file that the library
// would not load from its own path.
bool copyIntoMemory(const std::string& path, const std::string& memoryPath, std::string* why) {
  platform::Env* env = platform::currentEnv();
  const platform::FileHandle file = env->openReadOnly(path.c_str());
  if (file == platform::kNoFile) {
    *why = "cannot be opened for reading";
    return false;
  }
  const int64_t size = env->fileSize(file);
  std::vector<unsigned char> bytes;
  // fileSize reports failure as a negative number, and a size beyond size_t would be cut short by
  // the cast in resize, as can happen with a large file in a 32-bit process.
  bool ok = size >= 0 && static_cast<uint64_t>(size) < static_cast<uint64_t>(SIZE_MAX);
  try {
    if (ok) bytes.resize(static_cast<size_t>(size));
  } catch (const std::exception&) {
    // The exception is turned into a flag instead of leaving the function, so that the file handle
    // is still closed below.
    ok = false;
  }
  // An empty file skips the read, as data() of an empty vector may be null. Otherwise the read
  // must deliver the full size; a partial one counts as a failure.
  ok = ok && env->seek(file, 0) &&
       (size == 0 || env->read(file, bytes.data(), size) == size);
  env->close(file);
  if (!ok) {
    *why = "cannot be read";
    return false;
  }
  // Reached only with the whole content in hand, so a failed copy leaves no partial memory file
  // behind.
  memoryEnv().putFile(memoryPath, std::move(bytes));
  return true;
}

// Scans the file as the loader does and describes any damage.
}  // namespace

bool checkDamage(LoadedLegend* loaded) {
  if (loaded->damaged) return true;
  std::vector<clnformat::Problem> problems;
  const clnformat::CheckStatus status = clnformat::checkFile(platform::currentEnv(), loaded->input.path.c_str(), &problems);
  if (status != clnformat::CheckStatus::kProblems) return false;
  loaded->damage = damageSummary(problems);
  loaded->damaged = !loaded->damage.empty();
  return loaded->damaged;
}

namespace {

bool scanForLoading(LoadedLegend* loaded, const std::string& path) {
  // The file is judged as the library will load it: an interrupted save
  // in place is undone first.
  if (!loaded->input.standardInput && MapLegendFormatAccess::putBackInterruptedSave(path))
    warning(loaded->input.name + ": " + reasonWords(LEG_REASON_JOURNAL_RESTORED));
  if (!scanAsLoaded(path.c_str(), &loaded->layout, &loaded->problems)) {
    const std::string why = inputProblem(loaded->input);
    error(loaded->input.name + ": " + (why.empty() ? "cannot be opened for reading" : why));
    return false;
  }
  if (!loaded->layout.loadable) {
    std::string why = loaded->layout.refusal;
    for (const clnformat::Problem& p : loaded->problems) {
      if (p.code == loaded->layout.refusal) {
        why = p.message;
        break;
      }
    }
    error(loaded->input.name + ": " + outcomeWords(LEG_OUTCOME_NOT_A_LEGEND) + ": " + why);
    return false;
  }
  loaded->damage = damageSummary(loaded->problems);
  loaded->damaged = !loaded->damage.empty();
  return true;
}

// The suggested command uses "-" for standard input, because the display name "<stdin>" is no
// argument the tool would accept for it.
void warnDamaged(const LoadedLegend& loaded) {
  const std::string& name = loaded.input.name;
  warning(name + ": damaged, not all of it is shown or kept: " + loaded.damage + "; see 'clntool check " +
          (loaded.input.standardInput ? std::string("-") : name) + "'");
}

// What a load or save that went well did besides, as a warning: a
// backup it could not make, a journal it put back, a version it kept.
void warnReason(const std::string& name, int32_t reason) {
  if (reason != LEG_REASON_NO_BACKUP && reason != LEG_REASON_JOURNAL_RESTORED &&
      reason != LEG_REASON_OTHER_VERSION_KEPT)
    return;
  warning(name + ": " + reasonWords(reason));
}

bool finishLoad(LoadedLegend* loaded, const std::string& path, int32_t mode,
                const char* refusal = nullptr, bool warnDamage = true) {
  if (!scanForLoading(loaded, path)) return false;
  if (refusal != nullptr && loaded->damaged) {
    // Refused before the library opens the file for writing and makes its
    // backup: a file that is not rewritten is not touched either.
    warnDamaged(*loaded);
    error(loaded->input.name + ": " + refusal);
    return false;
  }
  loaded->legend = constructLegend(path, mode);
  const int32_t outcome = loaded->legend->GetLastOutcome();
  const std::string& name = loaded->input.name;
  switch (outcome) {
    case LEG_OUTCOME_OK:
      // A load for writing made its backup FILE~, unless it says otherwise.
      loaded->backedUp = mode == LEG_OPEN_READWRITE &&
                         loaded->legend->GetLastOutcomeReason() != LEG_REASON_NO_BACKUP;
      break;
    case LEG_OUTCOME_DAMAGED:
      if (!loaded->damaged) {
        loaded->damaged = true;
        loaded->damage = kDamageUnnamed;
      }
      break;
    case LEG_OUTCOME_NO_FILE: error(name + ": " + outcomeWords(outcome)); return false;
    case LEG_OUTCOME_NOT_A_LEGEND: error(name + ": " + outcomeWords(outcome)); return false;
    case LEG_OUTCOME_NO_MEMORY: error(name + ": out of memory while loading"); return false;
    case LEG_OUTCOME_CANNOT_OPEN: {
      // Readable, but not to be opened for writing, as an edit in place needs.
      std::string why = inputProblem(loaded->input);
      if (why.empty()) {
        const std::string reason = reasonWords(loaded->legend->GetLastOutcomeReason());
        if (!reason.empty()) why = "cannot be opened" + std::string(mode == LEG_OPEN_READWRITE ? " for writing" : "") + ": " + reason;
      }
      error(name + ": " + (!why.empty()                   ? why
                           : mode == LEG_OPEN_READWRITE ? std::string("cannot be opened for writing: permission denied")
                                                          : std::string("cannot be opened")));
      return false;
    }
    default: error(name + ": the legend did not load"); return false;
  }
  if (loaded->legend->GetLogCount(-1) != loaded->layout.itemCount) {
    error(name + ": the legend did not load");
    return false;
  }
  if (loaded->damaged && warnDamage) warnDamaged(*loaded);
  warnReason(name, loaded->legend->GetLastOutcomeReason());
  if (refusal != nullptr && loaded->damaged) {
    error(name + ": " + refusal);
    return false;
  }
  if (g_detectCodePage) useDetectedCodePage(*loaded->legend, name);
  return true;
}

}  // namespace

bool detectingCodePage() { return g_detectCodePage; }

bool useDetectedCodePage(MapLegend& legend, const std::string& name) {
  const legendmodel::CodePageChoice choice = legendmodel::chooseCodePage(legend);
  if (platformSetCodePage(choice.codePage.c_str()) != 1) {
    error(name + ": code page " + choice.codePage + " is not available");
    return false;
  }
  if (!choice.unanimous()) warning(name + ": " + legendmodel::choiceNote(choice));
  return true;
}

bool libraryPath(const std::string& path, std::string* out, std::string* why) {
  std::string text;
  if (!platform::absolutePath(path.c_str(), &text, why)) return false;
  if (text.size() >= LEG_FULL_PATH_SIZE) {
    // Deep in a folder tree, a file named relatively reaches the library
    // by that name (the tool does not change its current folder).
    const bool relative = !path.empty() && path[0] != '/' && path[0] != '\\' &&
                          !(path.size() > 1 && path[1] == ':');
    if (relative && path.size() < LEG_FULL_PATH_SIZE && !MemoryEnv::isMemoryPath(path.c_str())) {
      *out = path;
      return true;
    }
    *why = "path too long: the library sees it as " + text + " (" + std::to_string(text.size()) +
           " bytes, at most " + std::to_string(LEG_FULL_PATH_SIZE - 1) + ")";
    return false;
  }
  if (MemoryEnv::isMemoryPath(text.c_str())) {
    *why = "not a path the tool can open";
    return false;
  }
  *out = text;
  return true;
}

bool resolveInput(const std::string& argument, InputFile* input) {
  if (argument == kStdName) {
    if (g_stdinTaken) {
      error("standard input ('-') can be read only once");
      return false;
    }
    g_stdinTaken = true;
    std::vector<unsigned char> bytes;
    std::string why;
    // headerRefused ends the read early on a stream that is no legend. That still counts as
    // success here: the bytes read so far are stored and the load then reports why they are
    // refused.
    if (!readStandardInput(&bytes, kFileRoom, "a legend file", headerRefused, &why)) {
      refuse(std::string(kStdinName) + ": " + why);
      return false;
    }
    input->name = kStdinName;
    input->path = MemoryEnv::pathOf("stdin.CLN");
    input->standardInput = true;
    memoryEnv().putFile(input->path, std::move(bytes));
    return true;
  }
  input->name = argument;
  input->standardInput = false;
  std::string why;
  if (!libraryPath(argument, &input->path, &why)) {
    error(argument + ": " + why);
    return false;
  }
  // Goes through refuse() and not error(), which raises the exit status of the failed command to
  // 2. Success does not mean that the file exists: a missing one passes here and is reported by
  // inputProblem.
  why = notAFile(input->path);
  if (!why.empty()) {
    refuse(argument + ": " + why);
    return false;
  }
  return true;
}

bool readDocument(const std::string& argument, InputFile* input, std::string* content) {
  const int64_t limit = kJsonDocumentRoom;
  std::string why;
  if (argument == kStdName) {
    input->name = kStdinName;
    input->standardInput = true;
    // A stream whose first byte can begin no JSON value is not read on:
    // the parser refuses it from that byte.
    auto notJson = [](const std::vector<unsigned char>& bytes) {
      // Leading white space is skipped and the first other byte decides: "  {" returns false and
      // reading goes on, while "  <" returns true and stops it. Only white space so far decides
      // nothing, hence the false after the loop.
      for (unsigned char c : bytes) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        // strchr also finds the terminating null of the list, so a zero byte would pass as a valid
        // start without the separate test.
        return std::strchr("{[\"-0123456789tfn", c) == nullptr || c == '\0';
      }
      return false;
    };
    std::vector<unsigned char> bytes;
    if (!readStandardInput(&bytes, limit, "the JSON form of a legend", notJson, &why)) {
      refuse(std::string(kStdinName) + ": " + why);
      return false;
    }
    content->assign(bytes.begin(), bytes.end());
    return true;
  }
  // The argument is not "-" at this point, so this resolves a path and reads nothing.
  if (!resolveInput(argument, input)) return false;
  why = inputProblem(*input);
  if (!why.empty()) {
    error(input->name + ": " + why);
    return false;
  }
  platform::Env* env = platform::currentEnv();
  const platform::FileHandle file = env->openReadOnly(input->path.c_str());
  if (file == platform::kNoFile) {
    error(input->name + ": cannot be opened for reading");
    return false;
  }
  const int64_t size = env->fileSize(file);
  bool ok = size >= 0;
  // Compared before memory is reserved, so an oversized file costs no allocation. A size equal to
  // the limit is accepted, as it is for standard input.
  if (ok && size > limit) {
    env->close(file);
    refuse(input->name + ": " + std::to_string(size) + " bytes: larger than the JSON form of a legend can be");
    return false;
  }
  try {
    // A size that does not fit this process's memory is refused as memory
    // refuses it (a 32-bit size_t holds less than the limit).
    if (ok && static_cast<uint64_t>(size) >= static_cast<uint64_t>(SIZE_MAX)) throw std::bad_alloc();
    if (ok) content->resize(static_cast<size_t>(size));
  } catch (const std::exception&) {
    env->close(file);
    error(input->name + ": out of memory");
    return false;
  }
  // Indexing the first character is done only for a non-empty file, and anything short of the full
  // size is a failure. The handle is closed before the result is looked at, so both outcomes
  // release it.
  ok = ok && env->seek(file, 0) && (size == 0 || env->read(file, &(*content)[0], size) == size);
  env->close(file);
  if (!ok) {
    error(input->name + ": cannot be read");
    return false;
  }
  return true;
}

std::string inputProblem(const InputFile& input) {
  if (input.standardInput || MemoryEnv::isMemoryPath(input.path.c_str())) return std::string();
  std::string why;
  switch (platform::fileKind(input.path.c_str(), true, &why)) {
    case platform::FileKind::kMissing: return outcomeWords(LEG_OUTCOME_NO_FILE);
    case platform::FileKind::kNoAccess: return legendmodel::reasonWords(LEG_REASON_NO_PERMISSION);
    case platform::FileKind::kUnknown: return why;
    case platform::FileKind::kDirectory: return "is a directory, not a regular file";
    case platform::FileKind::kOther: return legendmodel::reasonWords(LEG_REASON_NOT_A_REGULAR_FILE);
    case platform::FileKind::kRegular: break;
  }
  platform::Env* env = platform::currentEnv();
  const platform::FileHandle file = env->openReadOnly(input.path.c_str());
  if (file == platform::kNoFile) return legendmodel::reasonWords(LEG_REASON_NO_PERMISSION);
  env->close(file);
  return std::string();
}

bool isUnnamedPath(const std::string& path) {
  static const char kUnnamed[] = "NONAME.CLN";
  const platform::PathParts parts = platform::splitPathParts(path.c_str());
  const std::string name = parts.baseName + parts.extension;
  // The terminating null is not part of the comparison, so a name needs at least 10 characters and
  // anything may follow them: "noname.cln" and "NoName.clnx" match, "noname.cl" is too short and
  // "noname.txt" fails at the "t".
  if (name.size() < sizeof kUnnamed - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kUnnamed; ++i) {
    // Folds ASCII letters by hand, so the result does not depend on the locale as toupper would.
    const char c = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
    if (c != kUnnamed[i]) return false;
  }
  return true;
}

bool loadForReading(const InputFile& input, LoadedLegend* loaded, bool warnDamage) {
  loaded->input = input;
  const std::string problem = inputProblem(input);
  if (!problem.empty()) {
    error(input.name + ": " + problem);
    return false;
  }
  std::string path = input.path;
  // Standard input needs no copy, as it is already in memory under a name of the tool's own.
  // loaded->input is left as it was, so messages still name the user's file.
  if (!input.standardInput && isUnnamedPath(path)) {
    // The library takes this name for the unnamed legend and would not
    // load the file: it is read into memory under another name.
    std::string why;
    path = MemoryEnv::pathOf("input.CLN");
    if (!copyIntoMemory(input.path, path, &why)) {
      error(input.name + ": " + why);
      return false;
    }
  }
  return finishLoad(loaded, path, LEG_OPEN_READONLY, nullptr, warnDamage);
}

bool loadForEditing(const InputFile& input, LoadedLegend* loaded, const char* damagedRefusal,
                    bool warnDamage) {
  // Neither kind can be edited in place, so both are loaded read-only from memory. loadForReading
  // passes no refusal on, which is why the damage is tested here after the load.
  if (input.standardInput || isUnnamedPath(input.path)) {
    if (!loadForReading(input, loaded, warnDamage)) return false;
    if (loaded->damaged && damagedRefusal != nullptr) {
      error(input.name + ": " + damagedRefusal);
      return false;
    }
    return true;
  }
  loaded->input = input;
  const std::string problem = inputProblem(input);
  if (!problem.empty()) {
    error(input.name + ": " + problem);
    return false;
  }
  return finishLoad(loaded, input.path, LEG_OPEN_READWRITE, damagedRefusal, warnDamage);
}

bool isNullOutput(const std::string& output) {
  return output != kStdName && platform::isNullDevice(output.c_str());
}

bool checkOutput(const std::string& output, const std::vector<InputFile>& inputs,
                 const OutputPolicy& policy) {
  if (output == kStdName || isNullOutput(output)) return true;
  std::string path, why;
  if (!libraryPath(output, &path, &why)) {
    error(output + ": " + why);
    return false;
  }
  platform::Env* env = platform::currentEnv();
  if (platform::fileKind(path.c_str(), false, nullptr) == platform::FileKind::kMissing) {
    const std::string parent = parentOf(path);
    const platform::FileKind dir = platform::fileKind(parent.c_str(), true, nullptr);
    if (dir == platform::FileKind::kMissing) {
      error(output + ": cannot be written: " + legendmodel::reasonWords(LEG_REASON_NO_SUCH_FOLDER));
      return false;
    }
    if (dir != platform::FileKind::kDirectory && dir != platform::FileKind::kNoAccess) {
      error(output + ": cannot be written: " + parent + " is not a directory");
      return false;
    }
    return true;
  }
  platform::FileInfo target;
  if (env->pathInfo(path.c_str(), &target)) {
    for (const InputFile& input : inputs) {
      platform::FileInfo source;
      if (env->pathInfo(input.path.c_str(), &source) && sameFile(source, target)) {
        error(output + (output == input.name ? ": is the input file"
                                             : ": is the input file " + input.name + " under another name") +
              "; write to another file");
        return false;
      }
    }
  }
  const platform::FileKind kind = platform::fileKind(path.c_str(), true, nullptr);
  if (kind == platform::FileKind::kDirectory) {
    error(output + ": cannot be written: is a directory");
    return false;
  }
  if (kind == platform::FileKind::kOther) {
    error(output + ": cannot be written: not a regular file");
    return false;
  }
  if (!policy.overwrite) {
    error(output + ": already exists (use --overwrite to replace it)");
    return false;
  }
  if (kind == platform::FileKind::kRegular) {
    // A file that may not be opened for writing is not replaced either,
    // although a rename in its directory could do it.
    const platform::FileHandle file = env->openReadWrite(path.c_str());
    if (file == platform::kNoFile) {
      error(output + ": cannot be replaced: permission denied");
      return false;
    }
    env->close(file);
  }
  return true;
}

bool prepareRewrite(const std::string& file, const std::string& output, const char* done,
                    bool overwrite, InputFile* input) {
  if (!resolveInput(file, input)) return false;
  const bool inPlace = output.empty();
  if (inPlace && input->standardInput) {
    error(std::string("a legend from standard input is ") + done + " to -o OUT or -o -");
    return false;
  }
  OutputPolicy policy;
  policy.overwrite = overwrite;
  // With an output given, the input is passed along as a forbidden target; naming the input file
  // there is refused even with `overwrite`.
  if (!inPlace) return checkOutput(output, {*input}, policy);
  OutputPolicy replace;
  replace.overwrite = true;
  // In place the file is its own output, so the list of inputs is empty and replacing is allowed
  // whatever `overwrite` says. If the input cannot be read at all, true is returned on purpose:
  // the load that follows reports that reason, and a second error line is avoided.
  return !inputProblem(*input).empty() || checkOutput(file, {}, replace);
}

std::string outputProblem(const std::string& output) {
  std::string path, why;
  if (!libraryPath(output, &path, &why)) return why;
  const std::string parent = parentOf(path);
  const platform::FileKind dir = platform::fileKind(parent.c_str(), true, nullptr);
  if (dir == platform::FileKind::kMissing) return legendmodel::reasonWords(LEG_REASON_NO_SUCH_FOLDER);
  if (dir != platform::FileKind::kDirectory) return parent + " is not a directory";
  std::string system;
  const platform::FileKind kind = platform::fileKind(path.c_str(), true, &system);
  if (kind == platform::FileKind::kDirectory) return legendmodel::reasonWords(LEG_REASON_IS_A_DIRECTORY);
  // The system says why the path names no file (a loop of symbolic links).
  if (kind == platform::FileKind::kUnknown && !system.empty()) return system;
  platform::Env* env = platform::currentEnv();
  if (kind == platform::FileKind::kRegular) {
    const platform::FileHandle file = env->openReadWrite(path.c_str());
    if (file == platform::kNoFile) return legendmodel::reasonWords(LEG_REASON_NO_PERMISSION);
    env->close(file);
  }
  std::string temp;
  const platform::FileHandle probe = env->createTempBeside(path.c_str(), &temp);
  if (probe == platform::kNoFile) return "permission denied (no file can be created in " + parent + ")";
  env->close(probe);
  env->removeFile(temp.c_str());
  return "the disk may be full";
}

namespace {

// Where a save to `output` goes: its library path, through a symbolic
// link to the file it names (the link itself stays).
bool savePath(const std::string& output, std::string* path) {
  std::string why;
  if (!libraryPath(output, path, &why)) {
    error(output + ": " + why);
    return false;
  }
  std::string resolved;
  // When the path cannot be resolved the absolute path stays in place.
  if (platform::currentEnv()->resolvePath(path->c_str(), &resolved)) *path = resolved;
  return true;
}

}  // namespace

bool saveLegend(MapLegend& legend, const std::string& output) {
  const bool toStdout = output == kStdName;
  std::string path;
  if (toStdout && platform::standardOutputIsTerminal()) {
    // The bytes of a legend would only garble the terminal.
    error("standard output is a terminal: a legend is not written there (redirect it, or name a file)");
    return false;
  }
  const bool discard = isNullOutput(output);
  if (toStdout || discard) {
    // Saved in memory: then written out, or thrown away; the null device
    // itself is never replaced.
    path = MemoryEnv::pathOf(discard ? "discarded.CLN" : "stdout.CLN");
  } else if (!savePath(output, &path)) {
    return false;
  }
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  // Written all the same; said once per run.
  static bool limitSaid = false;
  if (!limitSaid) {
    int32_t classes = 0;
    for (int32_t i = 0; i < legend.sGetClassNum(nullptr); ++i) classes += legend.sIsDeletedClass(i) == 0 ? 1 : 0;
    const std::string over = suiteLimitNote(legend.GetLogCount(-1), classes);
    if (!over.empty()) {
      warning((toStdout ? std::string("standard output") : output) + ": " + over);
      limitSaid = true;
    }
  }
  legend.SetChangeFlag(1);
  legend.savelegend(name.data());
  const std::string shown = toStdout ? std::string("standard output") : output;
  switch (legend.GetLastOutcome()) {
    case LEG_OUTCOME_OK: warnReason(shown, legend.GetLastOutcomeReason()); break;
    case LEG_OUTCOME_READ_ONLY: error(shown + ": the legend is open read-only"); return false;
    case LEG_OUTCOME_NO_MEMORY: error(shown + ": out of memory while saving"); return false;
    case LEG_OUTCOME_DATA_UNREACHABLE:
      error(shown + ": an item's data cannot be read from the damaged input; nothing written");
      return false;
    default: {
      const int32_t reason = legend.GetLastOutcomeReason();
      std::string why = reasonWords(reason);
      // Only a rewrite in place waits for the file's other holders.
      if (reason == LEG_REASON_LOCKED)
        why += std::string(" (") + legendmodel::kInPlaceWaits + ")";
      // What stands at the path, as the system names it (a loop of links).
      std::string kind;
      if (reason == LEG_REASON_NOT_A_REGULAR_FILE && !toStdout && !discard &&
          platform::fileKind(output.c_str(), true, &kind) == platform::FileKind::kUnknown &&
          !kind.empty())
        why += ": " + kind;
      error(shown + ": cannot be written: " +
            (!why.empty() ? why : toStdout ? std::string("out of memory") : outputProblem(output)));
      return false;
    }
  }
  // Thrown away: the bytes stay in memory only for checkSaved, until the
  // next save thrown away replaces them.
  if (discard) return true;
  if (!toStdout) return true;
  std::vector<unsigned char> bytes;
  if (!memoryEnv().fileBytes(path, &bytes)) {
    error("standard output: the legend was not written");
    return false;
  }
  platform::setBinaryStandardStreams();
  return writeResult(std::string(bytes.begin(), bytes.end()));
}

clnformat::CheckStatus checkSaved(const std::string& output, std::vector<clnformat::Problem>* problems) {
  // Relies on a saveLegend to the same `output` before it, which left these memory files. For an
  // ordinary file the name chosen here is only a start value that savePath replaces; if savePath
  // fails, it has already written the error line.
  std::string path = MemoryEnv::pathOf(isNullOutput(output) ? "discarded.CLN" : "stdout.CLN");
  if (output != kStdName && !isNullOutput(output) && !savePath(output, &path))
    return clnformat::CheckStatus::kUnreadable;
  return clnformat::checkFile(platform::currentEnv(), path.c_str(), problems);
}

bool writeOutputFile(const std::string& output, const std::string& bytes) {
  if (output == kStdName) return writeResult(bytes);
  if (isNullOutput(output)) return true;
  std::string path;
  if (!savePath(output, &path)) return false;
  platform::Env* env = platform::currentEnv();
  std::string temp;
  const platform::FileHandle file = env->createTempBeside(path.c_str(), &temp);
  if (file == platform::kNoFile) {
    error(output + ": cannot be written: " + outputProblem(output));
    return false;
  }
  const int64_t n = static_cast<int64_t>(bytes.size());
  // The bytes are synced before the replacement, so that a crash cannot leave the final name on a
  // file whose content never reached the disk. A short write counts as a failure.
  bool ok = env->write(file, bytes.data(), n) == n && env->sync(file);
  env->close(file);
  // Skipped when writing or syncing failed, which leaves an existing output with its old content.
  ok = ok && env->replaceFile(temp.c_str(), path.c_str());
  if (!ok) {
    // Removed before outputProblem runs, since that creates a temporary file of its own and would
    // otherwise meet a disk still filled by this one.
    env->removeFile(temp.c_str());
    error(output + ": cannot be written: " + outputProblem(output));
    return false;
  }
  return true;
}

void removeBackup(const LoadedLegend& loaded) {
  if (!loaded.backedUp) return;
  const std::string backup = loaded.input.path + "~";
  if (!platform::currentEnv()->removeFile(backup.c_str()))
    warning(loaded.input.name + "~: the backup could not be removed");
}

nlohmann::ordered_json failedEntry(const std::string& name) {
  std::string why = lastError();
  if (why.compare(0, name.size() + 2, name + ": ") == 0) why.erase(0, name.size() + 2);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["file"] = jsonName(name);
  j["error"] = why.empty() ? std::string("cannot be read") : why;
  return j;
}

bool applyCodePage(const std::string& name, bool usage) {
  g_detectCodePage = legendmodel::isAutoCodePage(name);
  // Until a legend is loaded (and for the texts of a new one), UTF-8.
  if (g_detectCodePage) return platformSetCodePage("UTF-8") == 1;
  if (name.empty()) return true;
  if (platformSetCodePage(name.c_str()) != 1) {
    (usage ? refuse : error)("unknown code page '" + name + "'");
    return false;
  }
  return true;
}

std::string chosenCodePage(const std::string& option) {
  // The option wins over the environment. A variable that is set but empty gives the same result
  // as one that is not set, and the null test is needed because a std::string cannot be built from
  // a null pointer.
  if (!option.empty()) return option;
  const char* value = std::getenv("CLNTOOL_CODEPAGE");
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace clntool
