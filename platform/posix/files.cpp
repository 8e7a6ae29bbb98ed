// File services of the POSIX backend.
//
// A FileHandle is the descriptor plus one, so that descriptor 0 (free when
// a host closed its standard input) is never mistaken for "no file".
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "posix_env.h"

namespace platform {
namespace posix {

namespace {

// Largest transfer handed to one read() or write() call.
constexpr int64_t kMaxChunk = int64_t{1} << 30;

FileHandle handleOf(int fd) { return static_cast<FileHandle>(fd) + 1u; }

int fdOf(FileHandle file) {
  if (file == kNoFile || file > static_cast<FileHandle>(INT_MAX)) return -1;
  return static_cast<int>(file - 1u);
}

// The reason of this thread's last failed file call. Each call that can
// fail notes its cause at the failure, from errno, before anything else
// may change errno.
thread_local int32_t t_failureReason = LEG_REASON_NONE;

int32_t reasonOfError(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return LEG_REASON_DISK_FULL;
    case EACCES:
    case EPERM:
      return LEG_REASON_NO_PERMISSION;
    case ENOENT:
    case ENOTDIR:
      return LEG_REASON_NO_SUCH_FOLDER;
    case EROFS:
      return LEG_REASON_READ_ONLY_MEDIA;
    case EISDIR:
      return LEG_REASON_IS_A_DIRECTORY;
    case ENXIO:
    case ENODEV:
    case ELOOP:  // a loop of symbolic links leads to no file
      return LEG_REASON_NOT_A_REGULAR_FILE;
    default:
      return LEG_REASON_OTHER;
  }
}

// Notes errno as the cause of the failure being returned, and gives back
// `result` (the call's failure value).
template <typename T>
T failed(T result) {
  t_failureReason = reasonOfError(errno);
  return result;
}

// The same for a failure the system did not report: its reason is given.
template <typename T>
T failedFor(int32_t reason, T result) {
  t_failureReason = reason;
  return result;
}

int openRetrying(const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

void closeFd(int fd) {
  // Linux releases the descriptor even when close() reports EINTR, so it
  // is never retried.
  if (fd >= 0) ::close(fd);
}

// Room asked for the pipe of a range copy. The kernel writes what a pipe
// holds in one go, and each write into a file costs about the same
// whatever its size: a pipe of the default 64 KiB would make many more.
constexpr int kPipeRoom = 1 << 20;

// Whether copy_file_range on this file's file system copies the pages
// through the kernel's own 64 KiB pipe, for want of a way of its own.
bool copiesThroughSmallPipe(int fd) {
  struct statfs info;
  if (::fstatfs(fd, &info) != 0) return false;
  const auto type = static_cast<unsigned long>(info.f_type);
  return type == EXT4_SUPER_MAGIC || type == TMPFS_MAGIC;
}

// Errors with which a splice refuses these files or this pipe, before it
// has moved anything: the copy is then made another way.
bool spliceUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EXDEV ||
         error == EBADF || error == ETXTBSY;
}

// Moves n bytes at `offset` of `in` to the current position of `out`
// through a pipe: the kernel lends the source's cached pages to the pipe
// and writes them from there, the bytes never passing through this
// process. Returns the number moved (short at the end of `in`), or -1 on
// error; sets *unsupported, with nothing moved, when the system cannot
// splice these files.
int64_t spliceRange(int in, int64_t offset, int out, int64_t n, bool* unsupported) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    *unsupported = true;
    return -1;
  }
  // A smaller pipe than asked for (the system's limit) still serves.
  ::fcntl(pipeEnds[1], F_SETPIPE_SZ, kPipeRoom);
  int room = ::fcntl(pipeEnds[1], F_GETPIPE_SZ);
  if (room <= 0) room = 64 * 1024;
  int64_t done = 0;
  int error = 0;
  while (done < n && error == 0) {
    loff_t at = static_cast<loff_t>(offset + done);
    const int64_t want = n - done < room ? n - done : room;
    const ssize_t got = ::splice(in, &at, pipeEnds[1], nullptr, static_cast<size_t>(want), 0);
    if (got == 0) break;  // the end of `in`
    if (got < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    // The pipe is emptied into `out` before it is filled again, so that
    // neither end ever waits on the other.
    ssize_t put = 0;
    while (put < got) {
      const ssize_t wrote =
          ::splice(pipeEnds[0], nullptr, out, nullptr, static_cast<size_t>(got - put), 0);
      if (wrote > 0) {
        put += wrote;
      } else if (wrote == 0 || errno != EINTR) {
        error = wrote == 0 ? EIO : errno;
        break;
      }
    }
    // Nothing has reached `out` before the first write into it fails.
    if (put == 0 && error != 0 && done == 0 && spliceUnsupported(error)) break;
    done += put;
  }
  closeFd(pipeEnds[0]);
  closeFd(pipeEnds[1]);
  if (error == 0) return done;
  if (done == 0 && spliceUnsupported(error)) {
    *unsupported = true;
    return -1;
  }
  errno = error;
  return failed(int64_t{-1});
}

bool readAll(int fd, void* buffer, int64_t n, int64_t* done) {
  char* p = static_cast<char*>(buffer);
  int64_t total = 0;
  while (total < n) {
    int64_t chunk = n - total < kMaxChunk ? n - total : kMaxChunk;
    ssize_t got = ::read(fd, p + total, static_cast<size_t>(chunk));
    if (got < 0) {
      if (errno == EINTR) continue;
      *done = total;
      return false;
    }
    if (got == 0) break;  // end of file
    total += got;
  }
  *done = total;
  return true;
}

bool readAllAt(int fd, int64_t offset, void* buffer, int64_t n, int64_t* done) {
  char* p = static_cast<char*>(buffer);
  int64_t total = 0;
  while (total < n) {
    int64_t chunk = n - total < kMaxChunk ? n - total : kMaxChunk;
    ssize_t got = ::pread(fd, p + total, static_cast<size_t>(chunk),
                          static_cast<off_t>(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      *done = total;
      return false;
    }
    if (got == 0) break;  // end of file
    total += got;
  }
  *done = total;
  return true;
}

bool writeAll(int fd, const void* buffer, int64_t n) {
  const char* p = static_cast<const char*>(buffer);
  int64_t total = 0;
  while (total < n) {
    int64_t chunk = n - total < kMaxChunk ? n - total : kMaxChunk;
    ssize_t put = ::write(fd, p + total, static_cast<size_t>(chunk));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      // No progress: treated as a full device.
      errno = ENOSPC;
      return false;
    }
    total += put;
  }
  return true;
}

bool syncFd(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Directory part of a path, for placing a file beside it: "" for a bare
// name (the working directory), "/" for a file in the root.
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

std::string baseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Flushes a directory entry change to the disk. Some file systems cannot
// sync a directory; the change is made already, so this is best effort.
void syncDirectory(const std::string& dir) {
  int fd = openRetrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return;
  syncFd(fd);
  closeFd(fd);
}

uint64_t randomSeed() {
  static std::atomic<uint64_t> counter{0};
  uint64_t seed = static_cast<uint64_t>(::getpid()) << 32;
  seed ^= static_cast<uint64_t>(::time(nullptr));
  seed ^= counter.fetch_add(0x9E3779B97F4A7C15ull);
  try {
    std::random_device device;
    seed ^= (static_cast<uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    // No entropy source: the pid, time and counter still differ per call.
  }
  return seed;
}

void fillInfo(const struct stat& st, FileInfo* info) {
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
  info->linkCount = static_cast<uint64_t>(st.st_nlink);
  info->regular = S_ISREG(st.st_mode);
  info->directory = S_ISDIR(st.st_mode);
  info->size = static_cast<int64_t>(st.st_size);
  info->modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info->ownedByCaller = st.st_uid == ::geteuid();
  info->born = 0;
}

// The birth time of the file open as `fd` (or at `path`, links followed,
// when fd is negative), where the kernel and the file system keep one.
void fillBorn(int fd, const char* path, FileInfo* info) {
#ifdef STATX_BTIME
  struct statx sx;
  const int got = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx)
                          : ::statx(AT_FDCWD, path != nullptr ? path : "", 0, STATX_BTIME, &sx);
  if (got == 0 && (sx.stx_mask & STATX_BTIME) != 0)
    info->born = static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
#else
  (void)fd;
  (void)path;
  (void)info;
#endif
}

// Opens an existing file without waiting: a FIFO without a writer, or a
// device that waits for a line, would otherwise block the open forever.
// A terminal never becomes the controlling one. For a regular file the
// flag changes nothing; it is cleared again so that reads of anything
// else behave as usual.
int openWithoutWaiting(const char* path, int access) {
  const int fd = openRetrying(path, access | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return fd;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool PosixEnv::fileExists(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  struct stat st;
  // A loop of symbolic links stands at the path: it is not a missing file
  // (which a save would create), and its open fails with its own reason.
  return ::stat(path, &st) == 0 || errno == ELOOP;
}

FileHandle PosixEnv::openReadWrite(const char* path) {
  if (path == nullptr || *path == '\0') return kNoFile;
  int fd = openWithoutWaiting(path, O_RDWR);
  return fd < 0 ? failed(kNoFile) : handleOf(fd);
}

FileHandle PosixEnv::openReadOnly(const char* path) {
  if (path == nullptr || *path == '\0') return kNoFile;
  int fd = openWithoutWaiting(path, O_RDONLY);
  return fd < 0 ? failed(kNoFile) : handleOf(fd);
}

FileHandle PosixEnv::createFile(const char* path) {
  if (path == nullptr || *path == '\0') return kNoFile;
  int fd = openRetrying(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  return fd < 0 ? failed(kNoFile) : handleOf(fd);
}

bool PosixEnv::seek(FileHandle file, int64_t offset) {
  int fd = fdOf(file);
  if (fd < 0 || offset < 0) return false;
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

int64_t PosixEnv::read(FileHandle file, void* buffer, int64_t n) {
  int fd = fdOf(file);
  if (fd < 0 || n < 0 || (buffer == nullptr && n > 0)) return -1;
  int64_t done = 0;
  return readAll(fd, buffer, n, &done) ? done : failed<int64_t>(-1);
}

int64_t PosixEnv::readAt(FileHandle file, int64_t offset, void* buffer, int64_t n) {
  int fd = fdOf(file);
  if (fd < 0 || offset < 0 || n < 0 || (buffer == nullptr && n > 0)) return -1;
  if (n > INT64_MAX - offset) return -1;
  int64_t done = 0;
  return readAllAt(fd, offset, buffer, n, &done) ? done : failed<int64_t>(-1);
}

int64_t PosixEnv::copyRange(FileHandle from, int64_t offset, FileHandle to, int64_t n,
                            char* scratch, int64_t room) {
  const int in = fdOf(from);
  const int out = fdOf(to);
  if (in < 0 || out < 0 || offset < 0 || n < 0 || n > INT64_MAX - offset) return -1;
  // The kernel moves the bytes from file to file where it can. Where the
  // file system has nothing better than copying the pages through a small
  // pipe of the kernel's own (ext2/3/4, tmpfs), they go through a larger
  // pipe of ours, which takes far fewer writes; anywhere else
  // copy_file_range comes first, which lets the file system share the
  // blocks (btrfs, XFS) or a server copy them (NFS). A way the system
  // refuses before anything of this call is copied gives way to the next,
  // and the last is the scratch buffer.
  if (copiesThroughSmallPipe(in)) {
    bool unsupported = false;
    const int64_t spliced = spliceRange(in, offset, out, n, &unsupported);
    if (!unsupported) return spliced;
  }
  int64_t done = 0;
  while (done < n) {
    loff_t at = static_cast<loff_t>(offset + done);
    const int64_t chunk = n - done < kMaxChunk ? n - done : kMaxChunk;
    const ssize_t got = ::copy_file_range(in, &at, out, nullptr, static_cast<size_t>(chunk), 0);
    if (got > 0) {
      done += got;
      continue;
    }
    if (got == 0) return done;  // the end of `from`
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL ||
        errno == EBADF || errno == ETXTBSY) {
      const int64_t rest = Env::copyRange(from, offset + done, to, n - done, scratch, room);
      return rest < 0 ? -1 : done + rest;
    }
    return failed(int64_t{-1});
  }
  return done;
}

int64_t PosixEnv::write(FileHandle file, const void* buffer, int64_t n) {
  int fd = fdOf(file);
  if (fd < 0 || n < 0 || (buffer == nullptr && n > 0)) return -1;
  return writeAll(fd, buffer, n) ? n : failed(int64_t{-1});
}

int64_t PosixEnv::fileSize(FileHandle file) {
  int fd = fdOf(file);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool PosixEnv::fileInfo(FileHandle file, FileInfo* info) {
  int fd = fdOf(file);
  struct stat st;
  if (fd < 0 || info == nullptr || ::fstat(fd, &st) != 0) return false;
  fillInfo(st, info);
  fillBorn(fd, nullptr, info);
  return true;
}

bool PosixEnv::pathInfo(const char* path, FileInfo* info) {
  struct stat st;
  if (path == nullptr || *path == '\0' || info == nullptr || ::stat(path, &st) != 0) return false;
  fillInfo(st, info);
  fillBorn(-1, path, info);
  return true;
}

bool PosixEnv::sync(FileHandle file) {
  int fd = fdOf(file);
  return fd >= 0 && (syncFd(fd) || failed(false));
}

void PosixEnv::close(FileHandle file) { closeFd(fdOf(file)); }

bool PosixEnv::copyFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') return false;
  // The source is opened without waiting, and only a regular file is
  // copied: a FIFO or a device at `from` is refused at once.
  int in = openWithoutWaiting(from, O_RDONLY);
  if (in < 0) return failed(false);
  struct stat inStat;
  if (::fstat(in, &inStat) != 0 || !S_ISREG(inStat.st_mode)) {
    closeFd(in);
    return failedFor(LEG_REASON_NOT_A_REGULAR_FILE, false);
  }
  // Copying a file onto itself would truncate it before reading it.
  struct stat outStat;
  if (::stat(to, &outStat) == 0 && outStat.st_dev == inStat.st_dev &&
      outStat.st_ino == inStat.st_ino) {
    closeFd(in);
    return false;
  }
  // The buffer comes first: without it the target is not touched.
  static constexpr int64_t kBuffer = 64 * 1024;
  char* buffer = new (std::nothrow) char[kBuffer];
  if (buffer == nullptr) {
    closeFd(in);
    return false;
  }
  // The target is written only when it is a file of its own: a symbolic
  // link, a second name of another file, a FIFO or a device standing at
  // the target's path (planted in a shared folder, say) would carry the
  // copy somewhere else, so none of them is followed, truncated or waited
  // on. It is emptied only once it is known to be such a file.
  int out = openRetrying(to, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, inStat.st_mode & 0777);
  if (out < 0) {
    const int error = errno;
    delete[] buffer;
    closeFd(in);
    errno = error;
    return failed(false);
  }
  struct stat targetStat;
  if (::fstat(out, &targetStat) != 0 || !S_ISREG(targetStat.st_mode) || targetStat.st_nlink != 1 ||
      ::ftruncate(out, 0) != 0) {
    delete[] buffer;
    closeFd(in);
    closeFd(out);
    return failedFor(LEG_REASON_NOT_A_REGULAR_FILE, false);
  }
  // The kernel copies the file itself where it can (sharing the blocks on
  // file systems with reflinks; through our large pipe where it would
  // splice through a small one, as for range copies); the buffer loop is
  // for file systems that cannot, which say so before anything is copied.
  bool ok = true;
  bool byKernel = true;
  bool spliced = false;
  int64_t done = 0;
  if (copiesThroughSmallPipe(in)) {
    bool unsupported = false;
    const int64_t moved = spliceRange(in, 0, out, INT64_MAX, &unsupported);
    if (!unsupported) {
      spliced = true;
      if (moved < 0) ok = false;
    }
  }
  for (; !spliced;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                      errno == EINVAL || errno == EBADF || errno == ETXTBSY)) {
      byKernel = false;
    } else {
      ok = failed(false);
    }
    break;
  }
  while (!byKernel) {
    int64_t got = 0;
    if (!readAll(in, buffer, kBuffer, &got)) {
      ok = failed(false);
      break;
    }
    if (got == 0) break;
    if (!writeAll(out, buffer, got)) {
      ok = failed(false);
      break;
    }
    if (got < kBuffer) break;
  }
  delete[] buffer;
  closeFd(in);
  if (::close(out) != 0 && errno != EINTR) ok = failed(false);
  if (!ok) {
    // A copy cut short must never pass for a whole one: the file this
    // call emptied is removed, if its name still stands for it.
    struct stat now;
    if (::lstat(to, &now) == 0 && now.st_dev == targetStat.st_dev &&
        now.st_ino == targetStat.st_ino)
      ::unlink(to);
  }
  return ok;
}

FileHandle PosixEnv::createTempBeside(const char* targetPath, std::string* tempPath) {
  if (targetPath == nullptr || *targetPath == '\0' || tempPath == nullptr) return kNoFile;
  try {
    std::string target(targetPath);
    // The temp name is "." base "." eight letters ".tmp": the base is cut
    // so that the whole name stays within one directory entry even when
    // the target's own name already fills it.
    static constexpr size_t kNameMax = NAME_MAX;
    static constexpr size_t kDecoration = 1 + 1 + 8 + 4;
    std::string base = baseNameOf(target);
    if (base.size() > kNameMax - kDecoration) base.resize(kNameMax - kDecoration);
    std::string prefix = directoryOf(target) + "." + base + ".";
    std::mt19937_64 random(randomSeed());
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = prefix;
      for (int i = 0; i < 8; ++i) name.push_back(kLetters[random() % (sizeof kLetters - 1)]);
      name += ".tmp";
      // O_EXCL: never reuse an existing file. Mode 0666 lets the umask give
      // a new file the usual permissions.
      int fd = openRetrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
      if (fd >= 0) {
        try {
          *tempPath = name;
        } catch (const std::bad_alloc&) {
          closeFd(fd);
          ::unlink(name.c_str());
          return kNoFile;
        }
        return handleOf(fd);
      }
      if (errno != EEXIST) return failed(kNoFile);
    }
  } catch (const std::bad_alloc&) {
    // No memory for the name: no temp file was made.
  }
  return kNoFile;
}

bool PosixEnv::replaceFile(const char* sourcePath, const char* targetPath) {
  if (sourcePath == nullptr || targetPath == nullptr || *sourcePath == '\0' ||
      *targetPath == '\0')
    return false;
  // The directory is worked out before the rename: nothing that can fail
  // (or throw) may come between a done replace and its success result.
  std::string directory;
  try {
    directory = directoryOf(targetPath);
  } catch (const std::bad_alloc&) {
    return false;
  }
  struct stat target;
  if (::stat(targetPath, &target) == 0) {
    // Owner and group first: changing them may clear the set-id bits,
    // which the mode then restores.
    struct stat source;
    if (::stat(sourcePath, &source) != 0) return false;
    if ((source.st_uid != target.st_uid || source.st_gid != target.st_gid) &&
        ::chown(sourcePath, target.st_uid, target.st_gid) != 0) {
      return false;
    }
    if (::chmod(sourcePath, target.st_mode & 07777) != 0) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  if (::rename(sourcePath, targetPath) != 0) return failed(false);
  syncDirectory(directory);
  return true;
}

bool PosixEnv::removeFile(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  return ::unlink(path) == 0;
}

bool PosixEnv::renameFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') return false;
  return ::rename(from, to) == 0 ? true : failed(false);
}

FileHandle PosixEnv::createExclusive(const char* path) {
  if (path == nullptr || *path == '\0') return kNoFile;
  // O_EXCL with O_CREAT never follows a link at the path, nor opens what
  // stands there; the mode is the user's alone whatever the umask.
  const int fd = openRetrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return failed(kNoFile);
  return handleOf(fd);
}

bool PosixEnv::copyPermissions(FileHandle from, FileHandle to) {
  struct stat st;
  if (::fstat(fdOf(from), &st) != 0) return failed(false);
  if (::fchmod(fdOf(to), st.st_mode & 0777) != 0) return failed(false);
  return true;
}

bool PosixEnv::privateFolder(bool create, std::string* folder) {
  if (folder == nullptr) return false;
  folder->clear();
  try {
    const std::string path =
        temporaryFolder() + "/legendkit-" + std::to_string(static_cast<unsigned long>(::geteuid()));
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return failed(false);
    // lstat: a link planted at the name is never followed. The folder is
    // used only when it is this user's and nobody else may enter it.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return failed(false);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0)
      return failedFor(LEG_REASON_NO_PERMISSION, false);
    *folder = path;
    return true;
  } catch (const std::bad_alloc&) {
    folder->clear();
    return false;
  }
}

bool PosixEnv::resolvePath(const char* path, std::string* resolved) {
  if (path == nullptr || *path == '\0' || resolved == nullptr) return false;
  try {
    std::string current(path);
    // As many links as the kernel itself follows before it says ELOOP.
    for (int hop = 0; hop <= 40; ++hop) {
      struct stat st;
      if (::lstat(current.c_str(), &st) != 0) {
        // Nothing there yet: the file a save creates (also the target of
        // a dangling link).
        if (errno != ENOENT) return failed(false);
        *resolved = current;
        return true;
      }
      if (!S_ISLNK(st.st_mode)) {
        *resolved = current;
        return true;
      }
      std::string target(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256, '\0');
      for (;;) {
        const ssize_t n = ::readlink(current.c_str(), &target[0], target.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < target.size()) {
          target.resize(static_cast<size_t>(n));
          break;
        }
        // The link grew since lstat: try again with more room.
        target.assign(target.size() * 2, '\0');
      }
      if (target.empty()) return false;
      current = target[0] == '/' ? target : directoryOf(current) + target;
    }
    return failedFor(LEG_REASON_NOT_A_REGULAR_FILE, false);  // a loop of links
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

bool PosixEnv::replaceable(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Another name of the file would keep the old content.
  if (st.st_nlink != 1) return false;
  try {
    // Only root may give a file to another user; an ordinary user may give
    // it only a group of its own.
    const uid_t user = ::geteuid();
    if (user != 0) {
      if (st.st_uid != user) return false;
      if (st.st_gid != ::getegid()) {
        const int count = ::getgroups(0, nullptr);
        if (count <= 0) return false;
        std::vector<gid_t> groups(static_cast<size_t>(count));
        const int got = ::getgroups(count, groups.data());
        if (got < 0 || std::find(groups.begin(), groups.begin() + got, st.st_gid) ==
                           groups.begin() + got) {
          return false;
        }
      }
    }
    // The temp file is created in the directory and renamed there.
    const std::string directory = directoryOf(path);
    return ::faccessat(AT_FDCWD, directory.empty() ? "." : directory.c_str(), W_OK | X_OK,
                       AT_EACCESS) == 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool PosixEnv::truncateFile(FileHandle file, int64_t length) {
  int fd = fdOf(file);
  if (fd < 0 || length < 0) return false;
  for (;;) {
    if (::ftruncate(fd, static_cast<off_t>(length)) == 0) return true;
    if (errno != EINTR) return failed(false);
  }
}

bool PosixEnv::reserveSpace(FileHandle file, int64_t length) {
  int fd = fdOf(file);
  if (fd < 0 || length < 0) return failedFor(LEG_REASON_OTHER, false);
  if (length == 0) return true;
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed(false);
  const off_t before = st.st_size;
  int error;
  do {
    error = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
  } while (error == EINTR);
  if (error == 0) return true;
  if (error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) {
    // No allocation on this file system: the file is extended with zero
    // bytes instead, which takes the blocks all the same. Blocks of the
    // content are there already.
    error = 0;
    static const char kZeros[64 * 1024] = {};
    for (off_t at = before; at < static_cast<off_t>(length);) {
      const off_t n = std::min<off_t>(static_cast<off_t>(sizeof kZeros), length - at);
      const ssize_t put = ::pwrite(fd, kZeros, static_cast<size_t>(n), at);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error = put < 0 ? errno : ENOSPC;
        break;
      }
      at += put;
    }
    if (error == 0) return true;
  }
  // What was added is given back: the file keeps its length.
  if (::fstat(fd, &st) == 0 && st.st_size > before) {
    while (::ftruncate(fd, before) != 0 && errno == EINTR) {
    }
  }
  errno = error;
  return failed(false);
}

bool PosixEnv::lockFile(FileHandle file, FileLock lock, int waitMilliseconds) {
  int fd = fdOf(file);
  if (fd < 0) return failedFor(LEG_REASON_OTHER, false);
  // Open-file-description locks: they belong to this open file, so two
  // legends of one process holding the same file conflict as two
  // processes would, and closing another descriptor of the file never
  // drops them. The whole file is the locked range.
  struct flock request;
  std::memset(&request, 0, sizeof request);
  request.l_type = lock == FileLock::kExclusive ? F_WRLCK
                   : lock == FileLock::kShared  ? F_RDLCK
                                                : F_UNLCK;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;
  struct timespec start;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &request) == 0) return true;
    if (errno == EINTR) continue;
    // A file system (or kernel) without these locks grants every lock:
    // there is nothing to honour.
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return true;
    if (errno != EAGAIN && errno != EACCES) return failed(false);
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t waited = (now.tv_sec - start.tv_sec) * 1000 +
                           (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited >= waitMilliseconds) return failedFor(LEG_REASON_LOCKED, false);
    struct timespec pause = {0, 5 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

int32_t PosixEnv::lastFailureReason() { return t_failureReason; }

}  // namespace posix
}  // namespace platform
