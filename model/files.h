// Whole file operations through the library's Env, so that they see what
// the library sees (memory files included, memory_files.h): a file read
// whole, a file written whole in place of another, what a path names and
// whether it can be opened. A front end names files with these instead of
// calling the operating system itself for what the library then opens.
#ifndef LEGENDMODEL_FILES_H
#define LEGENDMODEL_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace legendmodel {

enum class ReadOutcome {
  kRead,
  kCannotOpen,  // the file cannot be opened for reading
  kTooLarge,    // larger than the limit (its size given)
  kNoMemory,    // its bytes do not fit this process's memory
  kCannotRead,  // a read failed
};

// Reads the file at `path` whole into `bytes`, refusing one of more than
// `limit` bytes (negative: no limit) before anything is read. `*size` is
// the file's size when it is known.
ReadOutcome readWholeFile(const std::string& path, int64_t limit, std::vector<unsigned char>* bytes,
                          int64_t* size = nullptr);
ReadOutcome readWholeFile(const std::string& path, int64_t limit, std::string* bytes,
                          int64_t* size = nullptr);

// Writes `bytes` to a new file beside `path` and, once it is whole and on
// the disk, replaces `path` with it in one step; a file that could not be
// written whole is removed and `path` stays as it was. False when it
// failed.
bool replaceWithBytes(const std::string& path, const std::string& bytes);

// True when the file at `path` can be opened for reading, or for writing
// (the file is opened and closed again: nothing is written).
bool canOpenForReading(const std::string& path);
bool canOpenForWriting(const std::string& path);
// True when a new file can be created in the folder of `path` (one is
// created and removed again).
bool canCreateBeside(const std::string& path);

// Removes the file at `path` (a memory file included). False when it
// could not be removed.
bool removeFile(const std::string& path);

// What file a path names, to tell two names of one file apart from two
// files (a link, a second hard link).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
};
bool fileIdentity(const std::string& path, FileIdentity* identity);
bool sameFile(const FileIdentity& a, const FileIdentity& b);

// The path of the file that `path` stands for: a symbolic link as its
// last component is followed, link after link (any other path is given
// back as it is). False when the links cannot be read or loop.
bool resolveLinks(const std::string& path, std::string* resolved);

// The file name of a path: its base name and extension.
std::string fileNameOf(const std::string& path);
// The folder of an absolute path, without its final separators (the root
// keeps its own).
std::string parentFolder(const std::string& path);
// The path of a file called as `file` is (its base name and, unless
// `extension` is given, its extension) in `folder`, the folder written as
// the caller wrote it.
std::string pathInFolder(const std::string& folder, const std::string& file,
                         const std::string* extension = nullptr);

}  // namespace legendmodel

#endif  // LEGENDMODEL_FILES_H
