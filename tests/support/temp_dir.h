// A fresh directory for the files of one test, and small file helpers.
#ifndef LEGENDKIT_TESTS_SUPPORT_TEMP_DIR_H
#define LEGENDKIT_TESTS_SUPPORT_TEMP_DIR_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Creates a new, empty directory under the system's temporary directory
// and removes it with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string file(const std::string& name) const;
  // How many entries the directory holds (to see that no temporary file
  // was left behind).
  size_t entryCount() const;

 private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::vector<unsigned char> readFileBytes(const std::string& path);
// Creates or replaces a file with exactly these bytes.
void writeFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);
bool pathExists(const std::string& path);

// Makes `folder` the user's temporary folder (TMPDIR; TMP and TEMP on
// Windows) for as long as it lives, then puts the previous one back.
class TemporaryFolderGuard {
 public:
  explicit TemporaryFolderGuard(const std::string& folder);
  ~TemporaryFolderGuard();
  TemporaryFolderGuard(const TemporaryFolderGuard&) = delete;
  TemporaryFolderGuard& operator=(const TemporaryFolderGuard&) = delete;

 private:
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

}  // namespace testsupport

#endif  // LEGENDKIT_TESTS_SUPPORT_TEMP_DIR_H
