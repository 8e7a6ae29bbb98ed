// Opening and writing legend files for the subcommands.
//
// Commands that only read a legend (info, export, check) work on a private
// copy of the file in a temporary directory: loading a legend opens its
// file for writing and leaves a backup copy ("FILE~") beside it, neither
// of which a look at a file should do. The copy is removed afterwards.
#ifndef CLNTOOL_LEGEND_FILES_H
#define CLNTOOL_LEGEND_FILES_H

#include <memory>
#include <string>

#include "legend/cln_format.h"
#include "legendkit/legend.h"

namespace clntool {

// Destroys a legend without the offer to save: the tool saves explicitly.
struct LegendCloser {
  void operator()(MapLegend* legend) const;
};
using LegendPtr = std::unique_ptr<MapLegend, LegendCloser>;

// A private copy of a file, removed with this object.
class Snapshot {
 public:
  Snapshot() = default;
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  // Copies `file`. False (with a reason) when it cannot be read.
  bool take(const std::string& file, std::string* why);
  const std::string& path() const { return path_; }

 private:
  std::string directory_;
  std::string path_;
};

// The absolute form of a path as the library takes it; false when it does
// not fit the library's 260-byte path.
bool libraryPath(const std::string& path, std::string* out, std::string* why);

// Scans a file with the format layer (no data records). False when it
// cannot be opened.
bool scanFile(const std::string& path, clnformat::Layout* layout, std::string* why);

// Explains a layout's refusal in words.
std::string refusalText(const clnformat::Layout& layout);

// A legend loaded for reading: snapshot, layout and the legend itself.
struct LoadedLegend {
  Snapshot snapshot;
  clnformat::Layout layout;
  LegendPtr legend;
};
// Loads `file` through a snapshot. Reports errors itself.
bool loadForReading(const std::string& file, LoadedLegend* loaded);

// True when the library takes a file of this path for the unnamed legend
// (its file name, upper-cased, begins with "NONAME.CLN") and so does not
// load it: such a file can only be read through a snapshot.
bool isUnnamedPath(const std::string& path);

// Loads `file` in place, for editing. Reports errors itself.
LegendPtr loadForEditing(const std::string& file, clnformat::Layout* layout);

// Saves with the legend's own writer; false (reported) when it failed.
bool saveLegend(MapLegend& legend, const std::string& path);

// Sets the code page of texts; reports an unknown name.
bool applyCodePage(const std::string& name);

}  // namespace clntool

#endif  // CLNTOOL_LEGEND_FILES_H
