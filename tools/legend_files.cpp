#include "legend_files.h"

#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "diag.h"
#include "platform/env.h"
#include "legendkit/platform_host.h"

namespace clntool {

namespace fs = std::filesystem;

void LegendCloser::operator()(MapLegend* legend) const {
  if (legend == nullptr) return;
  legend->SetChangeFlag(0);
  delete legend;
}

Snapshot::~Snapshot() {
  if (!directory_.empty()) {
    std::error_code ec;
    fs::remove_all(directory_, ec);
  }
}

bool Snapshot::take(const std::string& file, std::string* why) {
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (ec || !fs::exists(status)) {
    *why = "no such file";
    return false;
  }
  if (fs::is_directory(status)) {
    *why = "is a directory";
    return false;
  }
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    *why = "no temporary directory: " + ec.message();
    return false;
  }
  std::random_device random;
  for (int attempt = 0; attempt < 16 && directory_.empty(); ++attempt) {
    const fs::path candidate = base / ("clntool-" + std::to_string(random()));
    if (fs::create_directory(candidate, ec) && !ec) directory_ = candidate.string();
  }
  if (directory_.empty()) {
    *why = "cannot create a temporary directory in " + base.string();
    return false;
  }
  const fs::path copy = fs::path(directory_) / "legend.CLN";
  if (!fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec) || ec) {
    *why = "cannot be read: " + ec.message();
    return false;
  }
  // The copy must be writable: the library opens a legend for writing.
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
  path_ = copy.string();
  return true;
}

bool libraryPath(const std::string& path, std::string* out, std::string* why) {
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) {
    *why = ec.message();
    return false;
  }
  std::string text = absolute.lexically_normal().string();
  if (text.size() >= LEG_FULL_PATH_SIZE) {
    *why = "path too long (the library takes at most 259 bytes)";
    return false;
  }
  *out = text;
  return true;
}

bool scanFile(const std::string& path, clnformat::Layout* layout, std::string* why) {
  platform::Env* env = platform::currentEnv();
  const platform::FileHandle file = env->openReadWrite(path.c_str());
  if (file == platform::kNoFile) {
    *why = "cannot be opened for reading and writing";
    return false;
  }
  clnformat::ScanOptions options;
  options.keepItemRecords = true;
  std::vector<clnformat::Problem> problems;
  *layout = clnformat::scan(env, file, options, &problems);
  env->close(file);
  if (!layout->loadable) {
    for (const clnformat::Problem& p : problems) {
      if (p.code == layout->refusal) {
        *why = p.message;
        break;
      }
    }
    if (why->empty()) *why = layout->refusal;
  }
  return true;
}

std::string refusalText(const clnformat::Layout& layout) { return layout.refusal; }

namespace {

LegendPtr loadLegend(const std::string& path) {
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  return LegendPtr(new MapLegend(name.data()));
}

}  // namespace

bool loadForReading(const std::string& file, LoadedLegend* loaded) {
  std::string why;
  if (!loaded->snapshot.take(file, &why)) {
    error(file + ": " + why);
    return false;
  }
  std::string reason;
  if (!scanFile(loaded->snapshot.path(), &loaded->layout, &reason)) {
    error(file + ": " + reason);
    return false;
  }
  if (!loaded->layout.loadable) {
    error(file + ": not a legend file: " + reason);
    return false;
  }
  loaded->legend = loadLegend(loaded->snapshot.path());
  if (loaded->legend->GetLogCount(-1) != loaded->layout.itemCount) {
    error(file + ": the legend did not load");
    return false;
  }
  return true;
}

bool isUnnamedPath(const std::string& path) {
  static const char kUnnamed[] = "NONAME.CLN";
  const std::string name = fs::path(path).filename().string();
  if (name.size() < sizeof kUnnamed - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kUnnamed; ++i) {
    const char c = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
    if (c != kUnnamed[i]) return false;
  }
  return true;
}

LegendPtr loadForEditing(const std::string& file, clnformat::Layout* layout) {
  std::string path, why;
  if (!libraryPath(file, &path, &why)) {
    error(file + ": " + why);
    return nullptr;
  }
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    error(file + ": no such file");
    return nullptr;
  }
  if (!scanFile(path, layout, &why)) {
    error(file + ": " + why);
    return nullptr;
  }
  if (!layout->loadable) {
    error(file + ": not a legend file: " + why);
    return nullptr;
  }
  LegendPtr legend = loadLegend(path);
  if (legend->GetLogCount(-1) != layout->itemCount) {
    error(file + ": the legend did not load");
    return nullptr;
  }
  return legend;
}

bool saveLegend(MapLegend& legend, const std::string& file) {
  std::string path, why;
  if (!libraryPath(file, &path, &why)) {
    error(file + ": " + why);
    return false;
  }
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  legend.SetChangeFlag(1);
  legend.savelegend(name.data());
  if (legend.GetChangeFlag() != 0) {
    error(file + ": the legend could not be written");
    return false;
  }
  return true;
}

bool applyCodePage(const std::string& name) {
  if (name.empty()) return true;
  if (platformSetCodePage(name.c_str()) != 1) {
    error("unknown code page '" + name + "'");
    return false;
  }
  return true;
}

}  // namespace clntool
