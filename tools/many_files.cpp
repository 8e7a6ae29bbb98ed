/*
 * Decides where each legend of a rewriting command goes, then hands it to the command's own
 * callback. One file without an output folder goes straight to the callback; otherwise an output
 * that is not an existing folder is refused before any file is touched. The loop then drops
 * repeats by file identity, builds a target from the folder and the file's own name, and carries
 * on past a failure, keeping the highest status.
 */
#include "many_files.h"

#include <algorithm>

#include "diag.h"
#include "legend_files.h"
#include "legendkit/legend_types.h"
#include "words.h"
#include "platform/env.h"
#include "platform/file_kind.h"

namespace clntool {

namespace {

bool isFolder(const std::string& path) {
  return platform::fileKind(path.c_str(), true, nullptr) == platform::FileKind::kDirectory;
}

// `file` by its own name in `folder`, the folder written as the user wrote it.
std::string inFolder(const std::string& folder, const std::string& file) {
  const platform::PathParts parts = platform::splitPathParts(file.c_str());
  std::string target = folder;
  // Trailing separators are cut first, so "out" and "out/" with "maps/a.CLN" both give "out/a.CLN"
  // where the separator is "/".
  target.resize(platform::withoutTrailingSeparators(target.c_str(), target.size()));
  return target + platform::pathSeparator() + parts.baseName + parts.extension;
}

// True when `file` names a file already done in this run, under this name
// or another one (a link, a second hard link).
bool seenBefore(const std::string& file, std::vector<platform::FileInfo>* seen) {
  std::string path, why;
  platform::FileInfo info;
  // Standard input and paths that cannot be looked up count as not seen and are not recorded, so
  // they go on to the callback.
  if (file == kStdName || !libraryPath(file, &path, &why) ||
      !platform::currentEnv()->pathInfo(path.c_str(), &info))
    return false;
  for (const platform::FileInfo& s : *seen) {
    // Both numbers must match, since an inode number is unique only within its device.
    if (s.device == info.device && s.inode == info.inode) return true;
  }
  seen->push_back(info);
  return false;
}

}  // namespace

int rewriteEach(const std::vector<std::string>& files, const std::string& output, const char* done,
                const std::function<int(const std::string& file, const std::string& target)>& one) {
  const bool intoFolder = !output.empty() && output != kStdName && isFolder(output);
  if (files.size() == 1 && !intoFolder) return one(files.front(), output);
  if (!output.empty() && !intoFolder) {
    if (output != kStdName && platform::fileKind(output.c_str(), true, nullptr) == platform::FileKind::kMissing) {
      error(output + ": " + legendmodel::reasonWords(LEG_REASON_NO_SUCH_FOLDER) +
            " (with several files, -o names a folder to write them into; it is not made)");
    } else {
      error(output + ": with several files, -o names a folder to write them into, under their own names");
    }
    return kExitFailure;
  }
  int status = kExitOk;
  Progress progress(files.size());
  std::vector<platform::FileInfo> seen;
  std::vector<std::string> targets;
  for (const std::string& file : files) {
    if (seenBefore(file, &seen)) {
      // Done twice in place, the second run would make the backup of the
      // first one's result.
      warning(file + ": named more than once; " + done + " once");
      continue;
    }
    std::string target;
    if (intoFolder) {
      if (file == kStdName) {
        error(std::string(kStdinName) + ": a legend from standard input has no name to write in " + output);
        status = std::max(status, kExitFailure);
        continue;
      }
      target = inFolder(output, file);
      // Inputs "a/x.CLN" and "b/x.CLN" are different files but both map to "out/x.CLN"; without
      // this test the second could overwrite the first one's result.
      if (std::find(targets.begin(), targets.end(), target) != targets.end()) {
        error(file + ": " + target + " is written for another file of the same name already");
        status = std::max(status, kExitFailure);
        continue;
      }
      targets.push_back(target);
    }
    // Results 0, 2, 1 return 2: a later success or milder failure never hides a worse one.
    status = std::max(status, one(file, target));
    progress.step();
  }
  return status;
}

}  // namespace clntool
