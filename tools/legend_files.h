// Opening and writing legend files for the subcommands.
//
// A legend that a command only reads is opened read-only: no backup
// ("FILE~") is made, the file is never opened for writing and nothing is
// written anywhere. A legend from standard input ("-") is read into memory
// and served from there (memory_env.h); a legend for standard output is
// saved into memory and then written out. So no command leaves a copy of a
// legend in a temporary folder, however it ends.
#ifndef CLNTOOL_LEGEND_FILES_H
#define CLNTOOL_LEGEND_FILES_H

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "legend/cln_format.h"
#include "legendkit/legend.h"

namespace clntool {

// Destroys a legend without the offer to save: the tool saves explicitly.
struct LegendCloser {
  void operator()(MapLegend* legend) const;
};
using LegendPtr = std::unique_ptr<MapLegend, LegendCloser>;

// The name of standard input and output on the command line, and how
// standard input is named in messages.
constexpr const char* kStdName = "-";
constexpr const char* kStdinName = "<stdin>";

// A file named on the command line, as the library will see it.
struct InputFile {
  std::string name;  // for messages: the argument, or "<stdin>"
  std::string path;  // for the library: absolute, or a memory path
  bool standardInput = false;
};

// Resolves a command-line argument: "-" reads standard input into memory
// (once per process, at most a legend file's largest size). False, with an
// error line, when the file cannot be named to the library, is not a
// regular file (checked before anything is opened: the exit status is
// then 2), or standard input cannot be read.
bool resolveInput(const std::string& argument, InputFile* input);

// Reads a JSON document named on the command line ("-": standard input)
// whole, refusing anything that is not a regular file and more bytes than
// the JSON form of the largest legend takes. False, with an error line.
bool readDocument(const std::string& argument, InputFile* input, std::string* content);

// The most bytes read as the JSON form of one legend: a file's 2 GiB
// twice over, as records are written in hex.
constexpr int64_t kJsonDocumentRoom = int64_t{4} << 30;

// True for an output that names the null device: what is written there
// is thrown away, and the device is never replaced.
bool isNullOutput(const std::string& output);

// The absolute form of a path as the library takes it; false, with why,
// when it does not fit the library's 260-byte path.
bool libraryPath(const std::string& path, std::string* out, std::string* why);

// Why a file cannot be read, in plain words ("no such file", "is a
// directory", "permission denied"); empty when it can be opened.
std::string inputProblem(const InputFile& input);

// A legend loaded by a command, with what the format scanner found.
struct LoadedLegend {
  InputFile input;
  clnformat::Layout layout;
  std::vector<clnformat::Problem> problems;
  LegendPtr legend;
  // The loader skipped part of the file or cannot reach it, or the
  // scanner found an error.
  bool damaged = false;
  std::string damage;  // one line on what is damaged
  // Loaded for editing and the library made its backup FILE~ (a legend
  // that could not be backed up leaves an older FILE~ as it was).
  bool backedUp = false;
};

// --no-backup: removes the backup FILE~ that the load for editing made,
// once the file itself is saved. Says so when it cannot.
void removeBackup(const LoadedLegend& loaded);

// Whether the loaded legend's file is damaged as `clntool check` judges it
// (the load's own scan does not read the item records and attribute
// blocks): sets `damaged` and `damage` when it is.
bool checkDamage(LoadedLegend* loaded);

// Loads a legend read-only. Reports errors itself, and says in one
// warning line when the file is damaged (unless not `warnDamage`: the
// caller says what is damaged itself).
bool loadForReading(const InputFile& input, LoadedLegend* loaded, bool warnDamage = true);
// Loads a legend in place, for editing (the library keeps its backup
// "FILE~" and replaces the file when it is saved). Reports as above. A
// damaged file is refused with `damagedRefusal` when that is not null,
// before the file is opened for writing where the scan shows the damage.
bool loadForEditing(const InputFile& input, LoadedLegend* loaded, const char* damagedRefusal,
                    bool warnDamage = true);

// True when the library takes a file of this path for the unnamed legend
// (its file name, upper-cased, begins with "NONAME.CLN") and so does not
// load it from its own path.
bool isUnnamedPath(const std::string& path);

// What a command may do to its output.
struct OutputPolicy {
  bool overwrite = false;  // an existing output may be replaced
};

// Checks an output path before anything is written: it may not be one of
// the inputs (by file identity, so also not through another name or a
// link), not an existing file unless `overwrite`, never a file the user
// may not write, a directory or a device. "-" always passes. Reports the
// refusal itself.
bool checkOutput(const std::string& output, const std::vector<InputFile>& inputs,
                 const OutputPolicy& policy);

// Checks the input and output of a command that rewrites a legend
// (`output` empty: the file in place) before anything is read: the input
// resolves; standard input is never rewritten in place; an output
// elsewhere passes checkOutput; in place, the file may be written (the
// library's load would otherwise leave its backup beside a file it then
// cannot save). `done` names what the command does ("sorted", "recoded")
// in its refusal. Reports the refusal itself.
bool prepareRewrite(const std::string& file, const std::string& output, const char* done,
                    bool overwrite, InputFile* input);

// Why an output could not be written, in plain words, judged after the
// failure ("no such directory", "is a directory", "permission denied").
std::string outputProblem(const std::string& output);

// Saves with the legend's own writer to `output` ("-": standard output);
// false (reported) when it failed.
bool saveLegend(MapLegend& legend, const std::string& output);

// Checks what saveLegend wrote to `output` ("-": the bytes it wrote to
// standard output), as `clntool check` does.
clnformat::CheckStatus checkSaved(const std::string& output, std::vector<clnformat::Problem>* problems);

// Writes bytes to `output` ("-": standard output) through a temporary file
// beside it that replaces it only once it is whole. Reports failures.
bool writeOutputFile(const std::string& output, const std::string& bytes);

// The entry of a JSON result for an input that failed: {"file": NAME,
// "error": why}, the reason as the error line that reported it gave it.
nlohmann::ordered_json failedEntry(const std::string& name);

// Sets the code page of texts; reports an unknown name (as bad usage, exit
// status 2, when `usage`: the name came from the command line or the
// environment). "auto" makes
// every legend loaded from then on set the code page its texts are in
// (legendmodel::chooseCodePage), with a warning when not all of them
// decode in it.
bool applyCodePage(const std::string& name, bool usage = true);
// True after applyCodePage("auto").
bool detectingCodePage();
// Makes the code page of the legend's texts current, warning (with the
// file's name) when not all of them decode in it. False (reported) when
// that code page is not available.
bool useDetectedCodePage(MapLegend& legend, const std::string& name);

// The code page asked for: the option, else CLNTOOL_CODEPAGE, else empty
// (the locale's).
std::string chosenCodePage(const std::string& option);

}  // namespace clntool

#endif  // CLNTOOL_LEGEND_FILES_H
