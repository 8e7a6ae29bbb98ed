// File services of the Win32 backend.
//
// A FileHandle is an index (plus one) into a table of the backend's open
// files, not the system handle itself, so that no open file is ever 0.
// Every open shares reading, writing and deletion, so that a legend open
// in one place never locks the file for another, in this process or in
// another one, and so that a file held open can still be renamed and
// deleted: replaceFile relies on that. A handle always stays on the file
// it opened, as a POSIX descriptor stays on its inode: a legend that
// loaded a file keeps reading that version whoever replaces it.
#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "../unload.h"
#include "win32_env.h"

namespace platform {
namespace win32 {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Largest transfer handed to one ReadFile or WriteFile call.
constexpr int64_t kMaxChunk = int64_t{1} << 30;

struct OpenFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool used = false;
};

struct FileTable {
  std::mutex mutex;
  // Entries are allocated one by one, so that they never move; an empty
  // table allocates nothing.
  std::vector<std::unique_ptr<OpenFile>> entries;
  std::vector<size_t> free;
};

// Closes what is still open (no legend can use it once the module is
// gone) and frees the table.
void releaseTable(FileTable* t) {
  for (const std::unique_ptr<OpenFile>& entry : t->entries)
    if (entry->used && entry->handle != INVALID_HANDLE_VALUE) ::CloseHandle(entry->handle);
  t->~FileTable();
}

FileTable& table() {
  // Not destroyed at the end of the process: files may be used during
  // static destruction. Released when the module is unloaded.
  alignas(FileTable) static unsigned char storage[sizeof(FileTable)];
  static FileTable* const t = [] {
    FileTable* made = new (storage) FileTable;
    atModuleUnload([] { releaseTable(reinterpret_cast<FileTable*>(storage)); });
    return made;
  }();
  return *t;
}

HANDLE openPath(const char* path, DWORD access, DWORD disposition, DWORD attributes) {
  return ::CreateFileA(path, access, kShareAll, nullptr, disposition, attributes, nullptr);
}

bool readOnlyAttribute(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Opens a file for reading and writing. A file marked read-only is
// refused, as Windows refuses it to every user; the check is made here
// too, since a process that may write the file anyway (an administrator's
// backup rights, Wine run as root) would otherwise be let in. An existing
// file is checked before CREATE_ALWAYS would empty it, and the opened one
// once more through its handle.
HANDLE openForWriting(const char* path, DWORD disposition) {
  if (disposition != OPEN_EXISTING && readOnlyAttribute(::GetFileAttributesA(path))) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = openPath(path, GENERIC_READ | GENERIC_WRITE, disposition, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return h;
  BY_HANDLE_FILE_INFORMATION data;
  if (!::GetFileInformationByHandle(h, &data) || readOnlyAttribute(data.dwFileAttributes)) {
    ::CloseHandle(h);
    ::SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// Enters an open system handle into the table; kNoFile (and the handle
// closed) when the table cannot grow.
FileHandle enter(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return kNoFile;
  FileTable& t = table();
  try {
    std::lock_guard<std::mutex> lock(t.mutex);
    size_t index;
    if (!t.free.empty()) {
      index = t.free.back();
    } else {
      if (t.entries.size() >= static_cast<size_t>(UINT32_MAX - 1)) {
        ::CloseHandle(handle);
        return kNoFile;
      }
      std::unique_ptr<OpenFile> fresh(new OpenFile);
      t.entries.push_back(std::move(fresh));
      index = t.entries.size() - 1;
    }
    OpenFile& entry = *t.entries[index];
    if (!t.free.empty() && t.free.back() == index) t.free.pop_back();
    entry.handle = handle;
    entry.used = true;
    return static_cast<FileHandle>(index + 1);
  } catch (const std::bad_alloc&) {
    ::CloseHandle(handle);
    return kNoFile;
  }
}

HANDLE systemHandle(FileHandle file);

}  // namespace

// For the lock and reservation services of file_guards.cpp.
void* systemHandleOf(FileHandle file) { return systemHandle(file); }

namespace {

HANDLE systemHandle(FileHandle file) {
  if (file == kNoFile) return INVALID_HANDLE_VALUE;
  FileTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  size_t index = static_cast<size_t>(file) - 1;
  if (index >= t.entries.size() || !t.entries[index]->used) return INVALID_HANDLE_VALUE;
  return t.entries[index]->handle;
}

struct Identity {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const Identity& o) const {
    return volume == o.volume && high == o.high && low == o.low;
  }
};

void fillInfo(const BY_HANDLE_FILE_INFORMATION& data, FileInfo* info) {
  info->device = data.dwVolumeSerialNumber;
  info->inode = (static_cast<uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
  info->linkCount = data.nNumberOfLinks;
  info->regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  info->directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                    data.nFileSizeLow);
  // Not told: NTFS may set a file's time of change only when a handle
  // that wrote it is closed, so a file a legend holds open would seem to
  // change behind its back. Identity and length tell versions apart.
  info->modified = 0;
  // The temporary folder and the files of a user are the user's by their
  // access lists; the library tells no owner apart.
  info->ownedByCaller = true;
}

bool identityOfHandle(HANDLE handle, Identity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info)) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->high = info.nFileIndexHigh;
  id->low = info.nFileIndexLow;
  return true;
}

// The identity of the file at a path, without reading or locking it.
bool identityOfPath(const char* path, Identity* id) {
  HANDLE h = openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = identityOfHandle(h, id);
  ::CloseHandle(h);
  return ok;
}

bool readAll(HANDLE h, void* buffer, int64_t n, int64_t* done) {
  char* p = static_cast<char*>(buffer);
  int64_t total = 0;
  while (total < n) {
    DWORD chunk = static_cast<DWORD>(n - total < kMaxChunk ? n - total : kMaxChunk);
    DWORD got = 0;
    if (!::ReadFile(h, p + total, chunk, &got, nullptr)) {
      *done = total;
      return false;
    }
    if (got == 0) break;  // end of file
    total += got;
  }
  *done = total;
  return true;
}

bool writeAll(HANDLE h, const void* buffer, int64_t n) {
  const char* p = static_cast<const char*>(buffer);
  int64_t total = 0;
  while (total < n) {
    DWORD chunk = static_cast<DWORD>(n - total < kMaxChunk ? n - total : kMaxChunk);
    DWORD put = 0;
    if (!::WriteFile(h, p + total, chunk, &put, nullptr)) return false;
    if (put == 0) return false;  // no progress: treat as a full device
    total += put;
  }
  return true;
}

// Offset just past the last separator ('\\', '/' or the colon of a drive)
// of a path, stepping whole characters of the ANSI code page, in which
// file names are given: a trail byte may be '\\' in the double-byte code
// pages.
size_t directoryLength(const std::string& path) {
  size_t end = 0;
  size_t i = 0;
  while (i < path.size()) {
    const size_t n = characterLength(CP_ACP, path.c_str() + i);
    const char c = path[i];
    i += n;
    if (n == 1 && (c == '\\' || c == '/' || c == ':')) end = i;
  }
  return end;
}

// `text` cut to at most `limit` bytes without splitting a double-byte
// character.
std::string cutWhole(const std::string& text, size_t limit) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t step = characterLength(CP_ACP, text.c_str() + i);
    if (i + step > limit) break;
    i += step;
  }
  return text.substr(0, i);
}

uint64_t randomSeed() {
  static std::atomic<uint64_t> counter{0};
  uint64_t seed = static_cast<uint64_t>(::GetCurrentProcessId()) << 32;
  LARGE_INTEGER now;
  if (::QueryPerformanceCounter(&now)) seed ^= static_cast<uint64_t>(now.QuadPart);
  seed ^= counter.fetch_add(0x9E3779B97F4A7C15ull);
  return seed;
}

// Unique names beside a file, for a temp file or for moving the file
// aside: its base name, "." and eight random letters, and a suffix, in its
// directory. The base is cut so that the whole path stays within what the
// ANSI file functions take.
class UniqueNames {
 public:
  UniqueNames(const std::string& target, const char* suffix) : suffix_(suffix) {
    const size_t dirLength = directoryLength(target);
    directory_ = target.substr(0, dirLength);
    const size_t decoration = 1 + 8 + std::strlen(suffix);
    if (directory_.size() + 1 + decoration >= MAX_PATH) {
      attempts_ = 0;  // no name fits
      fits_ = false;
      return;
    }
    base_ = cutWhole(target.substr(dirLength), MAX_PATH - 1 - decoration - directory_.size());
  }
  // The next name to try; false after a hundred (or when none fits).
  // The eight letters are four random ones and four made from them and
  // the file's name, so that a file of the user's that only looks like
  // one of these ("roads.cln.20240101.old") is never taken for one.
  bool next(std::string* name) {
    if (attempts_ <= 0) return false;
    --attempts_;
    char letters[8];
    for (int i = 0; i < 4; ++i) letters[i] = kLetters[random_() % kLetterCount];
    markOf(letters, letters + 4);
    *name = directory_ + base_ + ".";
    name->append(letters, 8);
    *name += suffix_;
    return true;
  }
  // The names next() gives, as a pattern for FindFirstFileA.
  std::string pattern() const { return directory_ + base_ + ".????????" + suffix_; }
  // Whether a name found in the directory is one next() could give.
  bool matches(const char* found) const {
    const size_t baseLength = base_.size();
    const size_t suffixLength = std::strlen(suffix_);
    const size_t length = std::strlen(found);
    if (length != baseLength + 1 + 8 + suffixLength || found[baseLength] != '.') return false;
    for (size_t i = baseLength + 1; i < baseLength + 9; ++i) {
      const char c = found[i];
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    char mark[4];
    markOf(found + baseLength + 1, mark);
    if (std::memcmp(mark, found + baseLength + 5, 4) != 0) return false;
    auto same = [](const char* a, const char* b, size_t n) {
      return n == 0 || ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a, static_cast<int>(n),
                                        b, static_cast<int>(n)) == CSTR_EQUAL;
    };
    return same(found, base_.c_str(), baseLength) &&
           same(found + baseLength + 9, suffix_, suffixLength);
  }
  const std::string& directory() const { return directory_; }
  // False when no name fits beside the target.
  bool fits() const { return fits_; }
  // False when the base name had to be cut, so that the names may stand
  // for another file of the same beginning too.
  bool whole(const std::string& target) const {
    return fits_ && directory_.size() + base_.size() == target.size();
  }

 private:
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr uint32_t kLetterCount = sizeof kLetters - 1;
  // Four letters made from four random ones and the base name (its ASCII
  // letters in either case alike).
  void markOf(const char* random, char* mark) const {
    uint32_t hash = 2166136261u;
    auto mix = [&hash](char c) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    };
    for (char c : base_) mix(c);
    for (int i = 0; i < 4; ++i) mix(random[i]);
    for (int i = 0; i < 4; ++i) {
      mark[i] = kLetters[hash % kLetterCount];
      hash = hash / kLetterCount * 2654435761u + 0x9E37u;
    }
  }

  const char* suffix_;
  std::string directory_;
  std::string base_;
  int attempts_ = 100;
  bool fits_ = true;
  std::mt19937_64 random_{randomSeed()};
};

// ---- What a replace that was cut short leaves, and how it is found.
//
// The two-step replace (replaceFile) moves the old file aside to
// "<name>.<8 letters>.old", puts the new file, "<name>.<8 letters>.tmp",
// in its place, and deletes the old one. A saver holds both files open
// while it works: the new one from its creation, the old one from before
// it is moved aside. So a file of either name that nobody holds is one
// that a save left behind (it died, or a delete was refused), and the
// name missing while an ".old" stands beside it is a replace under way,
// or one cut short between its two steps.

// How long a load waits for the name of a file being replaced to come
// back, as it waits for a rewrite in place.
constexpr DWORD kReplaceWait = 2000;  // milliseconds

// The files beside `target` whose names replaceFile gives with `suffix`,
// with their last write times. Empty when none (or no memory).
struct Sibling {
  std::string path;
  FILETIME written;
};
std::vector<Sibling> siblings(const char* target, const char* suffix) {
  std::vector<Sibling> found;
  HANDLE search = INVALID_HANDLE_VALUE;
  try {
    UniqueNames names(target, suffix);
    if (!names.fits()) return found;
    WIN32_FIND_DATAA data;
    search = ::FindFirstFileA(names.pattern().c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && names.matches(data.cFileName))
        found.push_back(Sibling{names.directory() + data.cFileName, data.ftLastWriteTime});
    } while (::FindNextFileA(search, &data));
  } catch (const std::bad_alloc&) {
    found.clear();
  }
  if (search != INVALID_HANDLE_VALUE) ::FindClose(search);
  return found;
}

// Whether some handle holds the file: an open that shares nothing is
// refused then. A file that cannot be opened for another reason (a delete
// pending) counts as held: it is left alone.
bool held(const std::string& path) {
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  ::CloseHandle(h);
  return false;
}

// The name `path` missing: when an ".old" of a replace stands beside it,
// waits (up to kReplaceWait) for the replace to put a file at the name,
// and when none comes, or nobody holds the ".old" (the saver died between
// its two steps), puts the newest ".old" back at the name. The caller
// then looks at the name again. The system's last error is kept.
void recoverInterruptedReplace(const char* path) {
  const DWORD error = ::GetLastError();
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    std::vector<Sibling> olds = siblings(path, ".old");
    if (olds.empty() || ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) break;
    bool underWay = false;
    for (const Sibling& old : olds) underWay = underWay || held(old.path);
    if (underWay && ::GetTickCount64() - start < kReplaceWait) {
      ::Sleep(5);
      continue;
    }
    // Only where the names stand for this file alone.
    try {
      if (!UniqueNames(path, ".old").whole(path)) break;
    } catch (const std::bad_alloc&) {
      break;
    }
    const Sibling* newest = &olds[0];
    for (const Sibling& old : olds) {
      if (::CompareFileTime(&old.written, &newest->written) > 0) newest = &old;
    }
    // Without replacing: a file that took the name meanwhile stays.
    ::MoveFileExA(newest->path.c_str(), path, MOVEFILE_WRITE_THROUGH);
    break;
  }
  ::SetLastError(error);
}

// True when nothing is at the path and the system says so.
bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND; }

// Removes what replaces of the file at `path` left beside it: every
// ".tmp" and ".old" of its names that nobody holds. The system's last
// error is kept.
void removeLeftovers(const char* path) {
  const DWORD error = ::GetLastError();
  for (const char* suffix : {".tmp", ".old"}) {
    for (const Sibling& left : siblings(path, suffix)) {
      // Claimed whole (nobody else may open it meanwhile) and deleted as
      // the handle closes.
      HANDLE h = ::CreateFileA(left.path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
  }
  ::SetLastError(error);
}

// True when the path names a device, not a file: a bare name of the
// system's device namespace ("\\.\NUL", "\\.\COM1", "\\?\CON"), or,
// in a path of this machine, a last component that is a name the system
// keeps for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9,
// CONIN$, CONOUT$), with any extension and in any folder: "aux.cln" and
// "C:\maps\com1.CLN" open the port, not a file. Nothing is opened to
// learn it.
bool namesDevice(const char* path) try {
  std::string text(path);
  // Paths of the namespaces and of other machines ("\\server\share\...",
  // "\\?\C:\..."): the names the system keeps for devices are plain
  // names there.
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (text.size() >= 2 && separator(text[0]) && separator(text[1])) {
    return text.size() > 4 && (text[2] == '.' || text[2] == '?') && separator(text[3]) &&
           text.find_first_of("\\/", 4) == std::string::npos;
  }
  // "NUL:" names the device as "NUL" does.
  while (!text.empty() && text.back() == ':') text.pop_back();
  std::string name = text.substr(directoryLength(text));
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (name == device) return true;
  }
  return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
         name[3] >= '1' && name[3] <= '9';
} catch (const std::bad_alloc&) {
  return false;  // no memory to look: the open that follows decides
}

// Why an open of `path` failed, in the terms lastFailureReason() reads:
// a directory says so (the system calls it access denied).
void explainOpenFailure(const char* path) {
  const DWORD error = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::SetLastError(ERROR_DIRECTORY);
    return;
  }
  ::SetLastError(error);
}

// Renames the file at `path` to a new name beside it (in *aside).
// The rename fails when something holds the file without sharing deletion.
bool moveAside(const char* path, std::string* aside) {
  try {
    UniqueNames names(path, ".old");
    while (names.next(aside)) {
      if (::MoveFileExA(path, aside->c_str(), MOVEFILE_WRITE_THROUGH)) return true;
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
    }
  } catch (const std::bad_alloc&) {
    // No memory for the name: nothing was moved.
  }
  return false;
}

}  // namespace

bool Win32Env::fileExists(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  // A device is there, whatever its attributes say.
  if (namesDevice(path)) return true;
  if (::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return true;
  if (!missing(::GetLastError())) return false;
  recoverInterruptedReplace(path);
  return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// A device is never opened as a file: a port may wait for ever, and the
// null device reads as an empty file. It is refused as what is not a
// regular file; a directory as a directory.
FileHandle Win32Env::openReadWrite(const char* path) {
  if (path == nullptr || *path == '\0') return kNoFile;
  if (namesDevice(path)) {
    ::SetLastError(ERROR_BAD_FILE_TYPE);
    return kNoFile;
  }
  HANDLE h = openForWriting(path, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE && missing(::GetLastError())) {
    recoverInterruptedReplace(path);
    h = openForWriting(path, OPEN_EXISTING);
  }
  if (h == INVALID_HANDLE_VALUE) {
    explainOpenFailure(path);
    return kNoFile;
  }
  removeLeftovers(path);
  return enter(h);
}

FileHandle Win32Env::openReadOnly(const char* path) {
  if (path == nullptr || *path == '\0') return kNoFile;
  if (namesDevice(path)) {
    ::SetLastError(ERROR_BAD_FILE_TYPE);
    return kNoFile;
  }
  HANDLE h = openPath(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE && missing(::GetLastError())) {
    recoverInterruptedReplace(path);
    h = openPath(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  }
  if (h == INVALID_HANDLE_VALUE) {
    explainOpenFailure(path);
    return kNoFile;
  }
  removeLeftovers(path);
  return enter(h);
}

FileHandle Win32Env::createFile(const char* path) {
  if (path == nullptr || *path == '\0') return kNoFile;
  return enter(openForWriting(path, CREATE_ALWAYS));
}

bool Win32Env::seek(FileHandle file, int64_t offset) {
  HANDLE h = systemHandle(file);
  if (h == INVALID_HANDLE_VALUE || offset < 0) return false;
  LARGE_INTEGER to;
  to.QuadPart = offset;
  return ::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0;
}

int64_t Win32Env::read(FileHandle file, void* buffer, int64_t n) {
  HANDLE h = systemHandle(file);
  if (h == INVALID_HANDLE_VALUE || n < 0 || (buffer == nullptr && n > 0)) return -1;
  int64_t done = 0;
  return readAll(h, buffer, n, &done) ? done : -1;
}

// ReadFile at an offset given in an OVERLAPPED structure: one call, no
// seek. (On a handle opened for synchronous use it leaves the file
// pointer after what it read.)
int64_t Win32Env::readAt(FileHandle file, int64_t offset, void* buffer, int64_t n) {
  HANDLE h = systemHandle(file);
  if (h == INVALID_HANDLE_VALUE || offset < 0 || n < 0 || (buffer == nullptr && n > 0)) return -1;
  if (n > INT64_MAX - offset) return -1;
  char* p = static_cast<char*>(buffer);
  int64_t total = 0;
  while (total < n) {
    const DWORD chunk = static_cast<DWORD>(n - total < kMaxChunk ? n - total : kMaxChunk);
    const uint64_t from = static_cast<uint64_t>(offset + total);
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(from & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD got = 0;
    if (!::ReadFile(h, p + total, chunk, &got, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;  // end of file
    total += got;
  }
  return total;
}

int64_t Win32Env::write(FileHandle file, const void* buffer, int64_t n) {
  HANDLE h = systemHandle(file);
  if (h == INVALID_HANDLE_VALUE || n < 0 || (buffer == nullptr && n > 0)) return -1;
  return writeAll(h, buffer, n) ? n : -1;
}

int64_t Win32Env::fileSize(FileHandle file) {
  HANDLE h = systemHandle(file);
  LARGE_INTEGER size;
  if (h == INVALID_HANDLE_VALUE || !::GetFileSizeEx(h, &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

bool Win32Env::fileInfo(FileHandle file, FileInfo* info) {
  HANDLE h = systemHandle(file);
  BY_HANDLE_FILE_INFORMATION data;
  if (h == INVALID_HANDLE_VALUE || info == nullptr || !::GetFileInformationByHandle(h, &data))
    return false;
  fillInfo(data, info);
  // A handle on a console, a port or a pipe is no regular file, whatever
  // its attributes say.
  if (::GetFileType(h) != FILE_TYPE_DISK) info->regular = false;
  return true;
}

bool Win32Env::pathInfo(const char* path, FileInfo* info) {
  if (path == nullptr || *path == '\0' || info == nullptr) return false;
  if (namesDevice(path)) {
    *info = FileInfo();
    return true;
  }
  // Attributes only: the file is neither read nor locked. A directory
  // needs the backup flag to be opened at all.
  HANDLE h = openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE && missing(::GetLastError())) {
    recoverInterruptedReplace(path);
    h = openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION data;
  bool ok = ::GetFileInformationByHandle(h, &data) != 0;
  ::CloseHandle(h);
  if (ok) fillInfo(data, info);
  return ok;
}

bool Win32Env::sync(FileHandle file) {
  HANDLE h = systemHandle(file);
  return h != INVALID_HANDLE_VALUE && ::FlushFileBuffers(h) != 0;
}

void Win32Env::close(FileHandle file) {
  if (file == kNoFile) return;
  FileTable& t = table();
  HANDLE h = INVALID_HANDLE_VALUE;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    size_t index = static_cast<size_t>(file) - 1;
    if (index >= t.entries.size() || !t.entries[index]->used) return;
    OpenFile& entry = *t.entries[index];
    h = entry.handle;
    entry.handle = INVALID_HANDLE_VALUE;
    entry.used = false;
    try {
      t.free.push_back(index);
    } catch (const std::bad_alloc&) {
      // The slot is not reused; nothing else is lost.
    }
  }
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
}

bool Win32Env::copyFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') return false;
  DWORD attributes = ::GetFileAttributesA(from);
  if (attributes == INVALID_FILE_ATTRIBUTES && missing(::GetLastError())) {
    recoverInterruptedReplace(from);
    attributes = ::GetFileAttributesA(from);
  }
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  // Copying a file onto itself, under any of its names, is refused.
  Identity source, target;
  if (identityOfPath(from, &source) && identityOfPath(to, &target) && source == target)
    return false;
  // A read-only target is refused, as opening it for writing would be;
  // not every CopyFileA refuses it by itself.
  DWORD targetAttributes = ::GetFileAttributesA(to);
  if (targetAttributes != INVALID_FILE_ATTRIBUTES &&
      (targetAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return false;
  if (::CopyFileA(from, to, FALSE) != 0) return true;
  // A copy cut short (a full disk) must never pass for a whole one; a
  // target that was never opened (held by another, refused) stays.
  const DWORD error = ::GetLastError();
  if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
      error != ERROR_LOCK_VIOLATION)
    ::DeleteFileA(to);
  ::SetLastError(error);
  return false;
}

FileHandle Win32Env::createTempBeside(const char* targetPath, std::string* tempPath) {
  if (targetPath == nullptr || *targetPath == '\0' || tempPath == nullptr) return kNoFile;
  removeLeftovers(targetPath);
  try {
    UniqueNames names(targetPath, ".tmp");
    std::string name;
    while (names.next(&name)) {
      // CREATE_NEW never reuses an existing file. Hidden until it replaces
      // its target, which gives it the target's attributes.
      HANDLE h = openPath(name.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                          FILE_ATTRIBUTE_HIDDEN);
      if (h != INVALID_HANDLE_VALUE) {
        FileHandle file = enter(h);
        if (file == kNoFile) {
          ::DeleteFileA(name.c_str());
          return kNoFile;
        }
        try {
          *tempPath = name;
        } catch (const std::bad_alloc&) {
          close(file);
          ::DeleteFileA(name.c_str());
          return kNoFile;
        }
        return file;
      }
      DWORD error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return kNoFile;
    }
  } catch (const std::bad_alloc&) {
    // No memory for the name: no temp file was made.
  }
  return kNoFile;
}

// Windows will not rename a file over one that is held open, not even
// when every handle on it shares deletion; it does rename a held file
// that shares deletion, and deletes it, its content staying for those
// handles until the last one closes. So the target is first replaced in
// one atomic step, which succeeds whenever no handle holds it; when one
// does (a legend of this process or of another one has it loaded), the
// old file is moved aside under a hidden name of its own, the new one
// takes the target's name, and the old one is deleted: whoever holds it
// keeps reading the version it opened, as on POSIX. Between the two moves
// the target's name is briefly free; a failure of the second move puts
// the old file back.
bool Win32Env::replaceFile(const char* sourcePath, const char* targetPath) {
  if (sourcePath == nullptr || targetPath == nullptr || *sourcePath == '\0' ||
      *targetPath == '\0')
    return false;
  // The target's attributes go to the replacement; a read-only target (or
  // a directory) is never replaced. A new target gets normal attributes.
  DWORD attributes = ::GetFileAttributesA(targetPath);
  DWORD keep = FILE_ATTRIBUTE_NORMAL;
  const bool targetExists = attributes != INVALID_FILE_ATTRIBUTES;
  if (targetExists) {
    if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      ::SetLastError((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ERROR_DIRECTORY
                                                                  : ERROR_ACCESS_DENIED);
      return false;
    }
    keep = attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (keep == 0) keep = FILE_ATTRIBUTE_NORMAL;
  } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  const DWORD previous = ::GetFileAttributesA(sourcePath);
  if (previous == INVALID_FILE_ATTRIBUTES || !::SetFileAttributesA(sourcePath, keep)) return false;
  auto oneStep = [&]() {
    return ::MoveFileExA(sourcePath, targetPath,
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  };
  if (oneStep()) return true;
  DWORD error = ::GetLastError();
  // A few rounds: when another save of the file is between its two steps
  // (the name missing), its new file is waited for, and this one replaces
  // that; a holder that keeps the old file from being moved for a moment
  // (a copy of it being made) is given that moment.
  for (int round = 0; round < 20 && targetExists &&
                      (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION);
       ++round) {
    // The old file is held while it stands aside, so that a load that
    // finds the name missing waits for the new one instead of taking the
    // old one for what a save that died left behind.
    HANDLE guard = openPath(targetPath, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    std::string aside;
    if (guard != INVALID_HANDLE_VALUE && moveAside(targetPath, &aside)) {
      if (::MoveFileExA(sourcePath, targetPath, MOVEFILE_WRITE_THROUGH)) {
        // Hidden, and gone once the last handle on it closes. Should the
        // delete be refused, the old file stays behind under that name,
        // for the next load or save of the file to remove.
        ::SetFileAttributesA(aside.c_str(), FILE_ATTRIBUTE_HIDDEN);
        ::DeleteFileA(aside.c_str());
        ::CloseHandle(guard);
        return true;
      }
      error = ::GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        // Another save put its file at the name meanwhile (it found the
        // name free): the old file is an older version than that one, and
        // this save replaces that one in its turn.
        ::SetFileAttributesA(aside.c_str(), FILE_ATTRIBUTE_HIDDEN);
        ::DeleteFileA(aside.c_str());
        ::CloseHandle(guard);
        if (oneStep()) return true;
        error = ::GetLastError();
        continue;
      }
      // Put back, unless a file took the name meanwhile (another save's,
      // or this one put back by a loader that gave up waiting).
      for (int attempt = 0; attempt < 100; ++attempt) {
        if (::MoveFileExA(aside.c_str(), targetPath, MOVEFILE_WRITE_THROUGH) ||
            ::GetFileAttributesA(targetPath) != INVALID_FILE_ATTRIBUTES)
          break;
        ::Sleep(5);
      }
      ::CloseHandle(guard);
      break;
    }
    error = ::GetLastError();
    if (guard != INVALID_HANDLE_VALUE) ::CloseHandle(guard);
    if (missing(error)) {
      recoverInterruptedReplace(targetPath);
    } else if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
      ::Sleep(10);
    } else {
      break;
    }
    if (oneStep()) return true;
    error = ::GetLastError();
  }
  ::SetFileAttributesA(sourcePath, previous);
  ::SetLastError(error);
  return false;
}

bool Win32Env::removeFile(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  return ::DeleteFileA(path) != 0;
}

bool Win32Env::renameFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') return false;
  return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

FileHandle Win32Env::createExclusive(const char* path) {
  if (path == nullptr || *path == '\0') return kNoFile;
  // CREATE_NEW fails on anything that stands at the path, a link included.
  return enter(::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool Win32Env::copyPermissions(FileHandle, FileHandle) {
  // A new file takes the access list of its folder, as its original did.
  return true;
}

bool Win32Env::privateFolder(bool create, std::string* folder) {
  if (folder == nullptr) return false;
  folder->clear();
  try {
    // The temporary folder of a Windows user is that user's own.
    const std::string base = platform::temporaryFolder();
    if (base.empty()) return false;
    const std::string path = base + "\\legendkit";
    if (create && !::CreateDirectoryA(path.c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return false;
    *folder = path;
    return true;
  } catch (const std::bad_alloc&) {
    folder->clear();
    return false;
  }
}

bool Win32Env::resolvePath(const char* path, std::string* resolved) {
  if (path == nullptr || *path == '\0' || resolved == nullptr) return false;
  try {
    // Only a symbolic link (a reparse point) names another file; any other
    // path, one with nothing there included, stands for itself.
    const DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      *resolved = path;
      return true;
    }
    // The system follows the links; a link whose target is missing cannot
    // be resolved here.
    HANDLE h = openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return false;
    char buffer[MAX_PATH + 8];
    const DWORD n = ::GetFinalPathNameByHandleA(h, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
    ::CloseHandle(h);
    if (n == 0 || n >= sizeof buffer) return false;
    std::string final(buffer, n);
    // "\\?\C:\..." is the same path as "C:\..."; "\\?\UNC\srv\..." as
    // "\\srv\...".
    if (final.rfind("\\\\?\\UNC\\", 0) == 0) {
      final = "\\\\" + final.substr(8);
    } else if (final.rfind("\\\\?\\", 0) == 0) {
      final = final.substr(4);
    }
    if (final.size() >= MAX_PATH) return false;
    *resolved = final;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool Win32Env::replaceable(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  // A plain file with no other name, not read-only: replaceFile gives the
  // new file its attributes. (Its security descriptor is not carried
  // over: the new file takes the directory's inherited permissions.)
  HANDLE h = openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE && missing(::GetLastError())) {
    recoverInterruptedReplace(path);
    h = openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION data;
  const bool known = ::GetFileInformationByHandle(h, &data) != 0;
  ::CloseHandle(h);
  if (!known) return false;
  const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY |
                        FILE_ATTRIBUTE_REPARSE_POINT;
  return (data.dwFileAttributes & refused) == 0 && data.nNumberOfLinks == 1;
}

bool Win32Env::truncateFile(FileHandle file, int64_t length) {
  HANDLE h = systemHandle(file);
  if (h == INVALID_HANDLE_VALUE || length < 0) return false;
  // Sets the end of the file without moving the file position.
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = length;
  return ::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) != 0;
}

}  // namespace win32
}  // namespace platform
