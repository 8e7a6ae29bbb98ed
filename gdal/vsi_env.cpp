/*
 * Wraps the platform's Env in one that answers for "/vsi" paths itself through GDAL's VSIL calls
 * and forwards other calls to the wrapped object. Calls that take a path are routed by its prefix,
 * calls that take an open file by the range its handle lies in. Opening a virtual file enters it
 * in a table under a new handle; later calls look the VSILFILE up there until close removes it.
 * The routing test also records, per thread, which side served the call, and lastFailureReason
 * relies on that record. One mutex guards the table and the counters, and it is not held during
 * file operations.
 */
#include "vsi_env.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cpl_conv.h"
#include "cpl_string.h"
#include "cpl_vsi.h"

#include "platform/env.h"

namespace clngdal {

// Compares just the first four characters, ignoring case: "/VSIMEM/a.cln" passes, "vsimem/a.cln"
// does not, and null gives false. No look-up tells whether GDAL has a handler for the rest.
bool isVirtualPath(const char* path) {
  return path != nullptr && STARTS_WITH_CI(path, "/vsi");
}

namespace {

// Files of the virtual file systems get handles of their own, above every
// handle the platform gives, so that each call goes where its file is.
constexpr platform::FileHandle kFirstVirtualHandle = 0x40000000u;

class VsiEnv final : public platform::EnvWrapper {
 public:
  explicit VsiEnv(platform::Env* target) : EnvWrapper(target) {}

  bool fileExists(const char* path) override {
    // The comma operator runs passed() first and returns what the wrapped Env returns. The same
    // form is used in the other forwarding methods, so that a later lastFailureReason asks the
    // wrapped Env.
    if (!virtualPath(path)) return passed(), target()->fileExists(path);
    VSIStatBufL st;
    // The flag asks for existence alone, so a directory counts as well.
    return VSIStatExL(path, &st, VSI_STAT_EXISTS_FLAG) == 0;
  }
  platform::FileHandle openReadWrite(const char* path) override {
    if (!virtualPath(path)) return passed(), target()->openReadWrite(path);
    return adopt(path, "r+b");
  }
  platform::FileHandle openReadOnly(const char* path) override {
    if (!virtualPath(path)) return passed(), target()->openReadOnly(path);
    return adopt(path, "rb");
  }
  platform::FileHandle createFile(const char* path) override {
    if (!virtualPath(path)) return passed(), target()->createFile(path);
    return adopt(path, "w+b");
  }
  bool seek(platform::FileHandle f, int64_t offset) override {
    if (!mine(f)) return passed(), target()->seek(f, offset);
    VSILFILE* fp = file(f);
    return fp != nullptr && offset >= 0 &&
           VSIFSeekL(fp, static_cast<vsi_l_offset>(offset), SEEK_SET) == 0;
  }
  int64_t read(platform::FileHandle f, void* buffer, int64_t n) override {
    if (!mine(f)) return passed(), target()->read(f, buffer, n);
    VSILFILE* fp = file(f);
    if (fp == nullptr || n < 0) return fail();
    // A short count is returned as it is, for instance 30 when 100 bytes are asked for and 30
    // remain.
    return static_cast<int64_t>(VSIFReadL(buffer, 1, static_cast<size_t>(n), fp));
  }
  // Moves the file's one position: a later read continues after the bytes read here. The inner
  // seek and read each reset the thread's reason, so fail() must come after them.
  int64_t readAt(platform::FileHandle f, int64_t offset, void* buffer, int64_t n) override {
    if (!mine(f)) return passed(), target()->readAt(f, offset, buffer, n);
    if (!seek(f, offset)) return fail();
    return read(f, buffer, n);
  }
  int64_t write(platform::FileHandle f, const void* buffer, int64_t n) override {
    if (!mine(f)) return passed(), target()->write(f, buffer, n);
    VSILFILE* fp = file(f);
    if (fp == nullptr || n < 0) return fail();
    const size_t done = VSIFWriteL(buffer, 1, static_cast<size_t>(n), fp);
    // A partial write counts as a failure: the caller gets n or -1, not the number of bytes that
    // did go out.
    if (done != static_cast<size_t>(n)) return fail();
    return n;
  }
  int64_t fileSize(platform::FileHandle f) override {
    if (!mine(f)) return passed(), target()->fileSize(f);
    VSILFILE* fp = file(f);
    if (fp == nullptr) return fail();
    // The size is found by going to the end, so the position is noted first and put back
    // afterwards; a caller between two reads sees no change.
    const vsi_l_offset at = VSIFTellL(fp);
    if (VSIFSeekL(fp, 0, SEEK_END) != 0) return fail();
    const vsi_l_offset size = VSIFTellL(fp);
    VSIFSeekL(fp, at, SEEK_SET);
    return static_cast<int64_t>(size);
  }
  bool fileInfo(platform::FileHandle f, platform::FileInfo* info) override {
    if (!mine(f)) return passed(), target()->fileInfo(f, info);
    std::string path;
    {
      // The path is copied under the lock because another thread may close the file and erase the
      // entry while pathInfo runs without it.
      std::lock_guard<std::mutex> hold(mutex_);
      auto it = files_.find(f);
      if (it == files_.end()) return false;
      path = it->second.path;
    }
    return pathInfo(path.c_str(), info);
  }
  bool pathInfo(const char* path, platform::FileInfo* info) override {
    if (!virtualPath(path)) return passed(), target()->pathInfo(path, info);
    VSIStatBufL st;
    if (VSIStatL(path, &st) != 0) return false;
    *info = platform::FileInfo{};
    info->device = static_cast<uint64_t>(st.st_dev);
    info->inode = static_cast<uint64_t>(st.st_ino);
    // Fixed at 1 instead of taken from the stat result, so a virtual file does not count as having
    // several names.
    info->linkCount = 1;
    info->regular = VSI_ISREG(st.st_mode) != 0;
    info->directory = VSI_ISDIR(st.st_mode) != 0;
    info->size = static_cast<int64_t>(st.st_size);
    return true;
  }
  bool sync(platform::FileHandle f) override {
    if (!mine(f)) return passed(), target()->sync(f);
    VSILFILE* fp = file(f);
    return fp != nullptr && VSIFFlushL(fp) == 0;
  }
  void close(platform::FileHandle f) override {
    if (!mine(f)) {
      passed();
      target()->close(f);
      return;
    }
    VSILFILE* fp = nullptr;
    {
      // The entry leaves the table before the file is closed, so no new look-up can find a
      // VSILFILE that is being closed. A second close of the same handle finds nothing and
      // returns.
      std::lock_guard<std::mutex> hold(mutex_);
      auto it = files_.find(f);
      if (it == files_.end()) return;
      fp = it->second.fp;
      files_.erase(it);
    }
    VSIFCloseL(fp);
  }
  bool copyFile(const char* from, const char* to) override {
    // One virtual side is enough to take the copy over, since the VSIL calls open ordinary paths
    // too.
    if (!virtualPath(from) && !virtualPath(to)) return passed(), target()->copyFile(from, to);
    // Opening the target with "wb" empties it, which would destroy the source if both were the
    // same path.
    if (std::strcmp(from, to) == 0) return false;
    VSIStatBufL st;
    if (VSIStatL(from, &st) != 0 || !VSI_ISREG(st.st_mode)) return false;
    if (VSIStatL(to, &st) == 0 && !VSI_ISREG(st.st_mode)) return false;
    VSILFILE* in = VSIFOpenL(from, "rb");
    if (in == nullptr) return false;
    VSILFILE* out = VSIFOpenL(to, "wb");
    if (out == nullptr) {
      VSIFCloseL(in);
      return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
      const size_t n = VSIFReadL(buffer.data(), 1, buffer.size(), in);
      if (n > 0 && VSIFWriteL(buffer.data(), 1, n, out) != n) {
        ok = false;
        break;
      }
      // A short read means the end or an error, and only the end-of-file test tells them apart. A
      // file of 65536 bytes fills the buffer once, and the next read, of 0 bytes, ends the loop.
      if (n < buffer.size()) {
        ok = VSIFEofL(in) != 0;
        break;
      }
    }
    VSIFCloseL(in);
    // Buffered data may be written only at the close, so its result decides too. After a failure
    // the incomplete target is removed.
    if (VSIFCloseL(out) != 0) ok = false;
    if (!ok) VSIUnlink(to);
    return ok;
  }
  platform::FileHandle createTempBeside(const char* targetPath, std::string* tempPath) override {
    if (!virtualPath(targetPath)) return passed(), target()->createTempBeside(targetPath, tempPath);
    const std::string folder = CPLGetPath(targetPath);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name;
      {
        // The lock covers only the counter and ends with this block: adopt takes the same mutex,
        // which is not recursive. For "/vsimem/a.cln" the first name is "a.cln.tmp1".
        std::lock_guard<std::mutex> hold(mutex_);
        name = std::string(CPLGetFilename(targetPath)) + ".tmp" + std::to_string(++tempCounter_);
      }
      const std::string path = CPLFormFilename(folder.c_str(), name.c_str(), nullptr);
      VSIStatBufL st;
      // Only a name already taken leads to another attempt; a failed open ends the search at once,
      // with *tempPath untouched.
      if (VSIStatExL(path.c_str(), &st, VSI_STAT_EXISTS_FLAG) == 0) continue;
      const platform::FileHandle f = adopt(path.c_str(), "w+b");
      if (f != platform::kNoFile) *tempPath = path;
      return f;
    }
    return platform::kNoFile;
  }
  bool replaceFile(const char* sourcePath, const char* targetPath) override {
    if (!virtualPath(sourcePath) && !virtualPath(targetPath))
      return passed(), target()->replaceFile(sourcePath, targetPath);
    return VSIRename(sourcePath, targetPath) == 0;
  }
  bool renameFile(const char* from, const char* to) override {
    if (!virtualPath(from) && !virtualPath(to)) return passed(), target()->renameFile(from, to);
    return VSIRename(from, to) == 0;
  }
  platform::FileHandle createExclusive(const char* path) override {
    if (!virtualPath(path)) return passed(), target()->createExclusive(path);
    // Nothing at the path is reused; a virtual file system knows no other
    // users, so "only this user" holds as it is.
    VSIStatBufL st;
    if (VSIStatExL(path, &st, VSI_STAT_EXISTS_FLAG) == 0) return platform::kNoFile;
    return adopt(path, "w+b");
  }
  bool copyPermissions(platform::FileHandle from, platform::FileHandle to) override {
    if (!mine(from) && !mine(to)) return passed(), target()->copyPermissions(from, to);
    // Virtual files have no permission bits.
    return true;
  }
  bool removeFile(const char* path) override {
    if (!virtualPath(path)) return passed(), target()->removeFile(path);
    return VSIUnlink(path) == 0;
  }
  bool resolvePath(const char* path, std::string* resolved) override {
    if (!virtualPath(path)) return passed(), target()->resolvePath(path, resolved);
    // No symbolic links in a virtual file system.
    *resolved = path;
    return true;
  }
  bool replaceable(const char* path) override {
    if (!virtualPath(path)) return passed(), target()->replaceable(path);
    // Only /vsimem/ renames; elsewhere the file is written in place, if at
    // all.
    return STARTS_WITH_CI(path, "/vsimem/");
  }
  bool truncateFile(platform::FileHandle f, int64_t length) override {
    if (!mine(f)) return passed(), target()->truncateFile(f, length);
    VSILFILE* fp = file(f);
    return fp != nullptr && length >= 0 &&
           VSIFTruncateL(fp, static_cast<vsi_l_offset>(length)) == 0;
  }
  bool reserveSpace(platform::FileHandle f, int64_t length) override {
    if (!mine(f)) return passed(), target()->reserveSpace(f, length);
    const int64_t size = fileSize(f);
    if (size < 0) return false;
    // Grows the file but does not shorten it: with 100 bytes present, a length of 80 succeeds
    // without a change, and 200 extends the file.
    return size >= length || truncateFile(f, length);
  }
  bool lockFile(platform::FileHandle f, platform::FileLock lock, int wait) override {
    // The virtual file systems keep no locks: every lock is granted.
    if (!mine(f)) return passed(), target()->lockFile(f, lock, wait);
    return true;
  }
  int32_t lastFailureReason() override {
    // The reason of whichever call this thread made last.
    if (!ownLast_) return target()->lastFailureReason();
    // Several methods return false without setting a reason, so LEG_REASON_NONE is reported as
    // LEG_REASON_OTHER here.
    return ownReason_ != LEG_REASON_NONE ? ownReason_ : LEG_REASON_OTHER;
  }

 private:
  // The path is kept beside the open file because fileInfo gets its answer from the path.
  struct Open {
    VSILFILE* fp;
    std::string path;
  };

  // More than a test: a true result marks this thread's latest call as served here and clears the
  // old reason. virtualPath does the same for paths, so call either before setting a reason.
  static bool mine(platform::FileHandle f) {
    if (f < kFirstVirtualHandle) return false;
    ownLast_ = true;
    ownReason_ = LEG_REASON_NONE;
    return true;
  }
  static void passed() { ownLast_ = false; }
  static bool virtualPath(const char* path) {
    if (!isVirtualPath(path)) return false;
    ownLast_ = true;
    ownReason_ = LEG_REASON_NONE;
    return true;
  }

  int64_t fail() {
    ownReason_ = LEG_REASON_OTHER;
    return -1;
  }

  platform::FileHandle adopt(const char* path, const char* mode) {
    // A plain file only: the library reads regular files.
    VSIStatBufL st;
    // Modes beginning with 'w' create the file, so there is nothing to check yet; the read modes
    // need an existing regular file.
    if (mode[0] != 'w' && (VSIStatL(path, &st) != 0 || !VSI_ISREG(st.st_mode))) {
      ownReason_ = VSIStatL(path, &st) == 0 && VSI_ISDIR(st.st_mode)
                       ? LEG_REASON_IS_A_DIRECTORY
                       : LEG_REASON_OTHER;
      return platform::kNoFile;
    }
    VSILFILE* fp = VSIFOpenL(path, mode);
    if (fp == nullptr) {
      // The path has just passed as a regular file, so a refused "r+b" is reported as read-only
      // media.
      ownReason_ = mode[0] == 'r' && mode[1] == '+' ? LEG_REASON_READ_ONLY_MEDIA : LEG_REASON_OTHER;
      return platform::kNoFile;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    // Numbers count upward and are not taken back at close, so a closed handle does not come to
    // mean the next file opened.
    const platform::FileHandle f = next_++;
    files_[f] = Open{fp, path};
    return f;
  }

  VSILFILE* file(platform::FileHandle f) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = files_.find(f);
    return it == files_.end() ? nullptr : it->second.fp;
  }

  // Guards files_, next_ and tempCounter_. The VSILFILE that file() returns is used after the lock
  // is released, so it does not order calls on one file.
  std::mutex mutex_;
  std::map<platform::FileHandle, Open> files_;
  platform::FileHandle next_ = kFirstVirtualHandle;
  unsigned long long tempCounter_ = 0;
  // Kept per thread, so a failure in one thread does not change the reason another one reads.
  static thread_local int32_t ownReason_;
  static thread_local bool ownLast_;
};

thread_local int32_t VsiEnv::ownReason_ = LEG_REASON_NONE;
thread_local bool VsiEnv::ownLast_ = false;

}  // namespace

// The object is made on the first call, around the Env current at that time. A further call
// installs the same object again, so it does not come to wrap itself.
void installVirtualFileAccess() {
  // Lives as long as the process: the library may reach files until the
  // last legend is destroyed.
  static VsiEnv* env = new VsiEnv(platform::currentEnv());
  platform::setCurrentEnv(env);
}

}  // namespace clngdal
