// The platform layer: every operating-system service the library uses,
// behind one interface.
//
// Env is the object through which the core reaches files, memory for
// data blocks and message boxes. The process has one current Env: the
// backend of the platform (POSIX here) unless a test installed another,
// typically an EnvWrapper that fails chosen calls to inject faults. The
// current Env is not owned by the library; whoever installs one keeps it
// alive until it restores the previous one.
//
// The other services (resource context, string table, path splitting,
// code-page aware text operations) are plain functions below: they have
// no fault worth injecting.
//
// Nothing outside platform/ includes an operating-system header; the core
// calls only what is declared here.
#ifndef LEGENDKIT_PLATFORM_ENV_H
#define LEGENDKIT_PLATFORM_ENV_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "legendkit/legend_types.h"
#include "legendkit/platform_host.h"

namespace platform {

// An open file. 0 means "no file"; backends map their own descriptors so
// that no open file is ever 0.
using FileHandle = uint32_t;
constexpr FileHandle kNoFile = 0;

// A legend's claim on its open file (Env::lockFile).
enum class FileLock {
  kNone,       // no claim
  kShared,     // reads the file: nobody may rewrite it in place
  kExclusive,  // rewrites the file in place: nobody else may hold it
};

// What the file system says about a file: its identity (two names with
// the same device and inode are one file) and how many names it has.
struct FileInfo {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t linkCount = 0;  // hard links (names) of the file
  bool regular = false;    // a plain file, not a directory or device
  bool directory = false;  // a directory
  int64_t size = 0;
  // When the content last changed, in nanoseconds of the system's clock
  // (0 where the system does not tell); with the identity and the size it
  // tells whether a file is still the version a legend read.
  int64_t modified = 0;
  // When the file was made, in nanoseconds of the system's clock (0 where
  // the system or the file system does not tell). Two files that had the
  // same identity one after the other are told apart by it.
  int64_t born = 0;
  // The calling user owns the file (always true where files have no
  // owner the library can tell).
  bool ownedByCaller = false;
};

class Env {
 public:
  virtual ~Env();

  // The platform backend. Never null, never destroyed.
  static Env* Default();

  // ---- Files, named by 8-bit paths in the process code page.
  // True when something exists at the path (a loop of symbolic links
  // too); the file is not opened.
  virtual bool fileExists(const char* path) = 0;
  // Opens an existing file for reading and writing; kNoFile on failure.
  // Never waits: a FIFO or a device at the path is opened at once (or
  // refused), so a caller that reads only regular files tests what it
  // opened with fileInfo() before reading a byte.
  virtual FileHandle openReadWrite(const char* path) = 0;
  // Opens an existing file for reading only; kNoFile on failure. Never
  // waits, as openReadWrite().
  virtual FileHandle openReadOnly(const char* path) = 0;
  // Creates an empty file (truncating an existing one) opened for reading
  // and writing; kNoFile on failure.
  virtual FileHandle createFile(const char* path) = 0;
  // Seeks to an absolute offset. False on failure.
  virtual bool seek(FileHandle file, int64_t offset) = 0;
  // Reads up to n bytes at the current position. Returns the number of
  // bytes read (less than n at the end of the file), or -1 on error.
  virtual int64_t read(FileHandle file, void* buffer, int64_t n) = 0;
  // Reads up to n bytes at an absolute offset, in one call that does not
  // need the current position (where it leaves it depends on the
  // platform: seek before the next read()). Returns the number of bytes
  // read (less than n at the end of the file), or -1 on error.
  virtual int64_t readAt(FileHandle file, int64_t offset, void* buffer, int64_t n) = 0;
  // Writes n bytes at the current position. Returns the number of bytes
  // written, or -1 on error; anything but n is a failure.
  virtual int64_t write(FileHandle file, const void* buffer, int64_t n) = 0;
  // Copies n bytes at `offset` of `from` to the current position of `to`,
  // which moves past them (`from`'s position is left as readAt() leaves
  // it: seek before its next read()). Returns the number
  // of bytes copied: less than n when `from` ends sooner; -1 on error (some
  // bytes may then have reached `to`). Where the system can, the bytes go
  // from file to file without passing through this process; otherwise
  // they go through `scratch`, `room` bytes lent by the caller. This
  // implementation always uses the scratch, through readAt() and write().
  virtual int64_t copyRange(FileHandle from, int64_t offset, FileHandle to, int64_t n,
                            char* scratch, int64_t room);
  // Size of the open file in bytes, or -1 on error.
  virtual int64_t fileSize(FileHandle file) = 0;
  // Identity and link count of an open file. False on failure.
  virtual bool fileInfo(FileHandle file, FileInfo* info) = 0;
  // The same for the file a path names, symbolic links followed. False
  // when nothing is there or the file system does not answer.
  virtual bool pathInfo(const char* path, FileInfo* info) = 0;
  // Flushes the file's data to the disk. False on failure.
  virtual bool sync(FileHandle file) = 0;
  // Closes the file. kNoFile is ignored.
  virtual void close(FileHandle file) = 0;
  // Copies the file at `from` to `to`, replacing an existing target.
  // False when the source cannot be read, is not a regular file (it is
  // opened without waiting, so a FIFO or a device is refused at once) or
  // is the target itself, or when
  // the target is anything but a plain file of its own (a symbolic link, a
  // file with other names, a FIFO, a device): the target is then left
  // alone. False too when writing the target fails: what was written of
  // it is then removed, so that no copy cut short stands at `to`.
  virtual bool copyFile(const char* from, const char* to) = 0;
  // Creates a new, empty, uniquely named file in the directory of
  // `targetPath` (for a crash-safe rewrite of that file) and opens it for
  // reading and writing. Its path is stored in *tempPath. kNoFile on failure.
  // The caller removes the file when it does not go on to replaceFile.
  virtual FileHandle createTempBeside(const char* targetPath, std::string* tempPath) = 0;
  // Replaces `targetPath` by `sourcePath` atomically. When the target
  // exists its owner, group and permission bits are given to the source
  // first; when they cannot be, nothing is replaced. The directory entry
  // is flushed. False on failure (the target is then as it was). A target
  // that does not exist yet is simply created; the file then keeps the
  // usual owner and permissions of a new file. Files open on the old
  // target, in this process or another, stay on it and keep reading its
  // content; it goes when the last of them is closed.
  virtual bool replaceFile(const char* sourcePath, const char* targetPath) = 0;
  // Removes a file. False on failure.
  virtual bool removeFile(const char* path) = 0;
  // Renames `from` to `to` in one step, replacing what stands at `to` (a
  // symbolic link there is itself replaced, never followed); owner and
  // permission bits are those of `from`, and nothing is flushed: for
  // copies that need not outlive a crash of the machine. False on failure
  // (`to` is then as it was).
  virtual bool renameFile(const char* from, const char* to) = 0;
  // Creates a new file at `path`, which must not exist yet (nothing at
  // the path is followed, truncated or reused: a link, a file of another
  // user or one of this user's own all fail the call), opened for reading
  // and writing and readable and writable by the calling user alone.
  // kNoFile on failure.
  virtual FileHandle createExclusive(const char* path) = 0;
  // Gives `to` the permission bits of `from` (both open), so that a copy
  // is no more readable than its original. True where files have no such
  // bits. False on failure.
  virtual bool copyPermissions(FileHandle from, FileHandle to) = 0;
  // The calling user's private folder for the library's files under the
  // temporary folder (temporaryFolder()): made (readable, writable and
  // searchable by that user alone) when `create` is true and it is
  // missing. It is used only when it is a real folder (not a link) that
  // belongs to the user and that no other user may write into. False,
  // and *folder empty, when there is none to be had.
  virtual bool privateFolder(bool create, std::string* folder) = 0;

  // ---- What a save asks before it writes.
  // A save must never do by a rename what writing into the file would have
  // been refused, nor cut the ties of the file it replaces. These calls let
  // it choose between replacing the file (crash-safe: temp file, flush,
  // rename) and writing into it in place.
  //
  // The path of the file that `path` stands for: when the last component
  // is a symbolic link, the link is followed (also to a target that does
  // not exist yet), link after link; relative link targets are taken from
  // the link's directory. Any other path is given back as it is. False
  // when the links cannot be read or loop (a loop: reason
  // LEG_REASON_NOT_A_REGULAR_FILE).
  virtual bool resolvePath(const char* path, std::string* resolved) = 0;
  // True when replacing the existing file at `path` by a new file keeps
  // what makes it that file for its users: it has no other name (one hard
  // link), its owner, group and permission bits can be given to the new
  // file (replaceFile does so), and its directory lets this process create
  // and rename entries. False when any of this does not hold, or cannot be
  // asked; the file must then be written in place.
  virtual bool replaceable(const char* path) = 0;
  // Cuts or extends the open file to `length` bytes. False on failure.
  virtual bool truncateFile(FileHandle file, int64_t length) = 0;
  // Makes sure the open file has room for `length` bytes from its start,
  // so that writing them cannot run out of space: the blocks are
  // allocated, and a shorter file is extended to that length (with zero
  // bytes, after its content). Nothing is written over the content. False
  // (and the file as it was) when the room cannot be had.
  virtual bool reserveSpace(FileHandle file, int64_t length) = 0;

  // ---- Advisory locks between legends.
  // A lock belongs to the open file (the handle), not to the process: two
  // handles of one process conflict as handles of two processes do. Locks
  // never hinder reading or writing; they only keep the legends that
  // honour them apart. Closing the handle releases its lock.
  //
  // Sets the handle's lock to `lock` (kNone releases it), converting one it
  // holds. While another handle holds a lock that conflicts (any lock
  // against kExclusive, kExclusive against kShared), waits up to
  // `waitMilliseconds` for it to go; then false, with reason
  // LEG_REASON_LOCKED and the handle's lock as it was. A file system that
  // keeps no locks grants every lock.
  virtual bool lockFile(FileHandle file, FileLock lock, int waitMilliseconds) = 0;

  // ---- Why a file call failed.
  // The cause of the last failed file call of this thread, as a
  // LegendOutcomeReason (LEG_REASON_DISK_FULL, LEG_REASON_NO_PERMISSION,
  // ...), read from the system's error right after the failure;
  // LEG_REASON_OTHER for a cause that has no reason of its own. Only
  // meaningful right after a call that failed: ask before any other call.
  virtual int32_t lastFailureReason() = 0;

  // ---- Memory for data records, attribute blocks and values buffers.
  // A request for 0 bytes still yields a block (null means failure).
  // These blocks may be handed to callers, who release them with
  // attrkitFreeMemory, so every Env must allocate from the same heap as
  // Default() (a test Env fails chosen calls and forwards the rest).
  virtual void* allocate(size_t size) = 0;
  virtual void release(void* block) = 0;

  // ---- Desktop.
  // Shows a message box with the text and style (PLATFORM_MB_*) and
  // returns the button pressed (PLATFORM_ID_*). `id` is the string-table
  // identifier of the message the text belongs to (1 to 13), 0 for a free
  // text; hosts that installed platformSetMessageHandler receive it.
  virtual int showMessageBox(unsigned int id, const char* text, unsigned int style) = 0;
};

// Forwards every call to another Env. Tests derive from it and override
// the calls they want to fail.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  bool fileExists(const char* path) override { return target_->fileExists(path); }
  FileHandle openReadWrite(const char* path) override { return target_->openReadWrite(path); }
  FileHandle openReadOnly(const char* path) override { return target_->openReadOnly(path); }
  FileHandle createFile(const char* path) override { return target_->createFile(path); }
  bool seek(FileHandle f, int64_t offset) override { return target_->seek(f, offset); }
  int64_t read(FileHandle f, void* b, int64_t n) override { return target_->read(f, b, n); }
  int64_t readAt(FileHandle f, int64_t offset, void* b, int64_t n) override {
    return target_->readAt(f, offset, b, n);
  }
  int64_t write(FileHandle f, const void* b, int64_t n) override {
    return target_->write(f, b, n);
  }
  // copyRange() is not passed on: it goes through this Env's own readAt()
  // and write(), so that a wrapper serving some handles itself stays
  // whole. A wrapper that serves none may pass it on to target().
  int64_t fileSize(FileHandle f) override { return target_->fileSize(f); }
  bool fileInfo(FileHandle f, FileInfo* info) override { return target_->fileInfo(f, info); }
  bool pathInfo(const char* path, FileInfo* info) override {
    return target_->pathInfo(path, info);
  }
  bool sync(FileHandle f) override { return target_->sync(f); }
  void close(FileHandle f) override { target_->close(f); }
  bool copyFile(const char* from, const char* to) override { return target_->copyFile(from, to); }
  FileHandle createTempBeside(const char* targetPath, std::string* tempPath) override {
    return target_->createTempBeside(targetPath, tempPath);
  }
  bool replaceFile(const char* source, const char* target) override {
    return target_->replaceFile(source, target);
  }
  bool removeFile(const char* path) override { return target_->removeFile(path); }
  bool renameFile(const char* from, const char* to) override {
    return target_->renameFile(from, to);
  }
  FileHandle createExclusive(const char* path) override { return target_->createExclusive(path); }
  bool copyPermissions(FileHandle from, FileHandle to) override {
    return target_->copyPermissions(from, to);
  }
  bool privateFolder(bool create, std::string* folder) override {
    return target_->privateFolder(create, folder);
  }
  bool resolvePath(const char* path, std::string* resolved) override {
    return target_->resolvePath(path, resolved);
  }
  bool replaceable(const char* path) override { return target_->replaceable(path); }
  bool truncateFile(FileHandle f, int64_t length) override {
    return target_->truncateFile(f, length);
  }
  bool reserveSpace(FileHandle f, int64_t length) override {
    return target_->reserveSpace(f, length);
  }
  bool lockFile(FileHandle f, FileLock lock, int waitMilliseconds) override {
    return target_->lockFile(f, lock, waitMilliseconds);
  }
  int32_t lastFailureReason() override { return target_->lastFailureReason(); }
  void* allocate(size_t size) override { return target_->allocate(size); }
  void release(void* block) override { target_->release(block); }
  int showMessageBox(unsigned int id, const char* text, unsigned int style) override {
    return target_->showMessageBox(id, text, style);
  }

 private:
  Env* target_;
};

// The reason of a failure just reported by a call of `env`: its
// lastFailureReason(), LEG_REASON_OTHER when that names none.
int32_t failureReason(Env* env);

// The current Env; Env::Default() unless one was installed.
Env* currentEnv();
// Installs `env` as the current Env and returns the previous one. Null
// restores Env::Default().
Env* setCurrentEnv(Env* env);

// ---- Library resource context. Entries nest, counted per thread; every
// enter is matched by a leave on every path, which ResourceScope
// guarantees. A leave without an enter is ignored.
void enterResourceContext();
void leaveResourceContext();
int resourceContextDepth();

class ResourceScope {
 public:
  ResourceScope() { enterResourceContext(); }
  ~ResourceScope() { leaveResourceContext(); }
  ResourceScope(const ResourceScope&) = delete;
  ResourceScope& operator=(const ResourceScope&) = delete;
};

// ---- String table of the library (identifiers 1 to 13).
// The entry's text in the process code page, or an empty string for an
// unknown identifier.
std::string loadString(unsigned int id);
// The text with its first "%s" replaced by `argument`, as one-argument
// formatted printing does ("%%" stands for "%"). The pattern is never used
// as a printf format: any other "%" sequence, a second "%s" included, is
// copied as it stands. A null argument stands for an empty text.
std::string formatString(const std::string& pattern, const char* argument);

// ---- Paths.
struct PathParts {
  std::string drive;      // empty on POSIX
  std::string directory;  // with leading and trailing separators as given
  std::string baseName;
  std::string extension;  // with its dot, or empty
};
// Splits a path by the platform's rules. POSIX: no drive, '/' separates;
// the extension starts at the last dot of the file name, unless only
// leading dots come before it (".profile" has none). Windows: a drive
// letter with its colon, '\\' and '/' both separate, stepped character by
// character in the ANSI code page; the extension starts at the last dot of
// the file name. Null gives no parts.
PathParts splitPathParts(const char* path);
// The separator placed between a directory and a file name: '/' on POSIX,
// '\\' on Windows.
char pathSeparator();
// The length of the first `length` bytes of `path` without the separators
// that end them ('/'; on Windows also '\\', but not the trail byte of a
// double-byte character).
size_t withoutTrailingSeparators(const char* path, size_t length);

// The user's folder for temporary files (TMPDIR on POSIX, else /tmp;
// GetTempPath on Windows), without its trailing separator. Empty when
// there is none to be had.
std::string temporaryFolder();

// ---- Shell.
// The system directory that the shell services report until the host sets
// one: the system directory on Windows, the working directory elsewhere.
// Empty when it cannot be had.
std::string defaultSystemDirectory();

// ---- Text in the current code page.
// Upper-cases the letters a to z in place; every other byte stays. Only a
// letter that is a character of its own changes: the trail byte of a
// double-byte character in the current code page is left alone.
void upperAscii(char* text);
// Finds the first character `ch` (a single byte below 0x80) in `text`,
// stepping character by character in the current code page, so that the
// trail byte of a double-byte character never matches. Null when absent.
char* findCharacter(char* text, char ch);
// Compares two texts case-insensitively in the collation of the current
// locale, as the Windows lstrcmpiA comparison does: <0, 0 or >0. Bytes
// that do not decode compare as a fixed replacement character; null
// compares as the empty text.
int compareTextNoCase(const char* a, const char* b);
// A sort key of `text` for that comparison: two keys compare (bytewise,
// as std::string does) as compareTextNoCase compares their texts, so a
// sort can compute each key once. False (and an empty key) when no key
// could be made, for want of memory.
bool collationKey(const char* text, std::string* key);
// Makes the comparison and the sort keys above follow the collation of the
// locale `name` (an ICU or POSIX locale name: "de", "zh_CN", "sv_SE.UTF-8")
// instead of the system locale's. False, with nothing changed, for a name
// that has no collation of its own.
bool setCollationLocale(const char* name);
// Decodes a text of the current code page to UTF-8. Returns false when a
// byte sequence does not decode (the output then holds replacement
// characters).
bool decodeToUtf8(const char* text, size_t length, std::string* out);
// Encodes UTF-8 into the current code page. Returns false when a character
// has no representation there.
bool encodeFromUtf8(const std::string& utf8, std::string* out);
// Name of the current code page, as the host set it with
// platformSetCodePage, or the locale's ("UTF-8" when it names none).
std::string currentCodePage();

// ---- Text in a code page of the caller's choosing.
// The texts of one document may be in another code page than the current
// one (one legend in GBK, another in UTF-8, read side by side in one
// process): a CodePage converts them without looking at, or changing, the
// current code page. CodePage::current() stands for the current code page
// itself, as the host sets it. Every CodePage may be used from several
// threads at once.
class CodePage {
 public:
  // The code page `name` ("GBK", "UTF-8", "windows-1252", ...); null when
  // the platform does not know the name (or for want of memory).
  static std::unique_ptr<CodePage> open(const std::string& name);
  // The current code page, followed as it changes: its conversions are
  // decodeToUtf8 and encodeFromUtf8 above.
  static const CodePage& current();

  virtual ~CodePage();
  // The name as it was given to open(), or currentCodePage().
  virtual std::string name() const = 0;
  // As decodeToUtf8 and encodeFromUtf8, in this code page.
  virtual bool decode(const char* text, size_t length, std::string* out) const = 0;
  virtual bool encode(const std::string& utf8, std::string* out) const = 0;
};

// ---- Characters of UTF-8 text.
// Decodes the UTF-8 character at text[*offset] (offset < length) and steps
// *offset past it; a broken sequence gives -1 and is stepped over by at
// least one byte.
int32_t nextUtf8Character(const char* text, size_t length, size_t* offset);
// True for a control character (C0, DEL and C1).
bool isControlCharacter(int32_t codePoint);

}  // namespace platform

#endif  // LEGENDKIT_PLATFORM_ENV_H
