/*
 * Gives tests a directory with a random name that is deleted with the object, whole-file reads and
 * writes, and a guard for the temporary folder variables. TempDir picks its parent when it is
 * constructed, so a TemporaryFolderGuard affects only directories created after it. Setup and
 * writing throw on failure, while the TempDir destructor ignores file system errors.
 */
#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::random_device device;
  // The clock and the counter are mixed in so that seeds still differ where random_device repeats
  // its sequence.
  std::mt19937_64 random((static_cast<uint64_t>(device()) << 32) ^ device() ^
                         static_cast<uint64_t>(
                             std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         counter.fetch_add(1));
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // A name already taken, or a failed creation, leads to a new name; after 100 attempts the
  // constructor throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "legendkit-test-";
    // sizeof counts the terminating zero, so 1 is subtracted: 37 - 1 leaves the 36 usable
    // characters.
    for (int i = 0; i < 10; ++i) name.push_back(kLetters[random() % (sizeof kLetters - 1)]);
    fs::path candidate = base / name;
    // create_directory is false (without an error) when it exists already.
    if (fs::create_directory(candidate, ec) && !ec) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("TempDir: cannot create a directory under " + base.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave files read-only; give the owner rights back first.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A separate error code keeps one failed change from ending the loop, which stops when ec is
    // set. A directory gets its rights back before the increment descends into it.
    std::error_code ignored;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return (fs::path(path_) / name).string(); }

std::vector<unsigned char> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

size_t TempDir::entryCount() const {
  size_t n = 0;
  // Counts direct entries only: a subdirectory is one entry, whatever it holds.
  for (auto it = fs::directory_iterator(path_); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

void writeFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("writeFileBytes: cannot create " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("writeFileBytes: cannot write " + path);
}

bool pathExists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

namespace {

void setVariable(const std::string& name, const char* value) {
#ifdef _WIN32
  // On Windows an empty value removes the variable, which is how null is carried out here.
  _putenv_s(name.c_str(), value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name.c_str(), value, 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

}  // namespace

TemporaryFolderGuard::TemporaryFolderGuard(const std::string& folder) {
#ifdef _WIN32
  const char* names[] = {"TMP", "TEMP"};
#else
  const char* names[] = {"TMPDIR"};
#endif
  for (const char* name : names) {
    const char* before = std::getenv(name);
    // The value is copied before the variable changes, since getenv's pointer may not survive
    // that. The flag tells an unset variable from an empty one, so that the destructor can unset
    // it again.
    saved_.push_back({name, {before != nullptr, before != nullptr ? before : ""}});
    setVariable(name, folder.c_str());
  }
}

TemporaryFolderGuard::~TemporaryFolderGuard() {
  for (const auto& entry : saved_)
    setVariable(entry.first, entry.second.first ? entry.second.second.c_str() : nullptr);
}

}  // namespace testsupport
