/*
 * Gives the fuzz targets their common ground: process setup, a scratch directory, a reader over
 * the fuzzer's input bytes, and snapshots of a legend that can be compared with ==. viewItem and
 * liveClasses copy what the getters hand out into plain values and free the originals, so a
 * snapshot taken before a save can be compared with one taken after a load. setUpProcess prepares
 * the message handler, code page and system directory. A failed check ends in fail, which aborts
 * so that the fuzzer keeps the input.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "legendkit/platform_host.h"
#include "legendkit/shellkit.h"

namespace fuzzsupport {

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "broken promise: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  // abort need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

namespace {

// Answers message boxes without a user, so a run never waits: No for the style that defaults to
// No, OK for every other style.
int quietAnswer(void*, const char*, unsigned int style) {
  return style == PLATFORM_MB_YESNO_DEFNO ? PLATFORM_ID_NO : PLATFORM_ID_OK;
}

// A structure's saved form, or empty when it has none.
Bytes savedForm(CATT_STRU* structure) {
  if (structure == nullptr) return Bytes();
  const int32_t size = structure->CalSize();
  if (size <= 0) return Bytes();
  Bytes form(static_cast<size_t>(size));
  // Saving must fill exactly the size that CalSize announced; a different count is a failure in
  // itself, not an empty form.
  if (structure->Save(reinterpret_cast<char*>(form.data()), size, 0) != size)
    fail("a structure does not save to the size it reports");
  return form;
}

Bytes valueBytes(const char* values, int32_t length) {
  if (values == nullptr || length <= 0) return Bytes();
  return Bytes(values, values + length);
}

}  // namespace

void setUpProcess() {
  static bool done = false;
  // Later calls return here, so the handler and directory are set once per process and the scratch
  // directory is not emptied again by this function.
  if (done) return;
  done = true;
  platformSetMessageBoxHandler(quietAnswer, nullptr);
  platformSetCodePage("UTF-8");
  // An unnamed legend lives in the system directory: the scratch one, so
  // that nothing is ever written beside the program.
  shellkitSetSystemDirectory(Scratch::instance().fresh().c_str());
}

Scratch& Scratch::instance() {
  static Scratch scratch;
  return scratch;
}

Scratch::Scratch() {
  // Memory-backed when the system has it: the targets write and read a few
  // files for every input. One directory per process (campaigns run
  // several), named at random and created exclusively.
  std::vector<std::string> bases = {"/dev/shm"};
  // An unset or empty TMPDIR adds no base. With it unset there are two bases, so at most 16 names
  // are tried before giving up.
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != 0) bases.push_back(tmp);
  bases.push_back(std::filesystem::temp_directory_path().string());
  std::random_device random;
  for (const std::string& base : bases) {
    for (int attempt = 0; attempt < 8 && path_.empty(); ++attempt) {
      const std::string candidate = base + "/legendkit-fuzz-" + std::to_string(random());
      std::error_code ec;
      // create_directory returns false without an error when the directory already exists, so a
      // name taken by another process leads to a new attempt instead of a shared directory.
      if (std::filesystem::create_directory(candidate, ec) && !ec) path_ = candidate;
    }
    if (!path_.empty()) break;
  }
  if (path_.empty()) fail("cannot create a scratch directory");
  // Removed at exit; a crash leaves it for the one who looks into it.
  static const std::string removeAtExit = path_;
  // The handler uses a separate static string because path_ is gone by then: exit work runs in
  // reverse order, and the Scratch object finishes construction after this registration, so it is
  // destroyed first. The string was built before the registration and so outlives the handler.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(removeAtExit, ignored);
  });
}

// Empties the one directory and returns the same path each time, so files from an earlier call do
// not survive the next one.
const std::string& Scratch::fresh() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
  return path_;
}

std::vector<std::string> Scratch::names() const {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
    out.push_back(entry.path().filename().string());
  // Directory iteration has no specified order; sorting makes two listings comparable.
  std::sort(out.begin(), out.end());
  return out;
}

// Returns fewer bytes than asked when the input runs short. With 10 bytes, at_ at 8 and n of 5, k
// is min(5, 2) = 2 and at_ becomes 10; the next call yields nothing. The inner min keeps the
// unsigned subtraction from wrapping.
Bytes Input::take(size_t n) {
  const size_t k = std::min(n, size_ - std::min(at_, size_));
  Bytes out(data_ + at_, data_ + at_ + k);
  at_ += k;
  return out;
}

Bytes Input::rest() { return take(size_); }

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write a scratch file", path);
}

// False when the file cannot be opened, in which case *bytes keeps its old content.
bool readFile(const std::string& path, Bytes* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ItemView::operator==(const ItemView& o) const {
  return std::memcmp(&head, &o.head, sizeof head) == 0 && type == o.type &&
         std::memcmp(&item, &o.item, sizeof item) == 0 && code == o.code &&
         classCode == o.classCode && graphicResult == o.graphicResult && graphic == o.graphic &&
         attResult == o.attResult && structureForm == o.structureForm && values == o.values;
}

ItemView viewItem(MapLegend& legend, int position) {
  ItemView v;
  legend.sGetCLNHeadInfo(position, &v.head);
  // The offset is cleared so that it takes no part in the bytewise comparison of two heads.
  v.head.dataOffset = 0;
  v.type = legend.sGetCLNType(position);
  legend.sGetCLNLegItem(position, &v.item);
  v.code = legend.sGetCLNCode(position);
  v.classCode = legend.sGetCLNClassCode(position);
  switch (v.head.clnType) {
    case CLN_PNT: {
      // Zeroed first, because the bytes are copied whatever the getter returns; a refusal must
      // still give a defined value to compare.
      PNT_INFOstruct info{};
      v.graphicResult = legend.sGetCLNPntInfo(position, &info);
      v.graphic.assign(info.bytes, info.bytes + sizeof info.bytes);
      break;
    }
    case CLN_LIN: {
      LIN_INFOstruct info{};
      v.graphicResult = legend.sGetCLNLinInfo(position, &info);
      v.graphic.assign(info.bytes, info.bytes + sizeof info.bytes);
      break;
    }
    case CLN_REG: {
      REG_INFOstruct info{};
      v.graphicResult = legend.sGetCLNRegInfo(position, &info);
      v.graphic.assign(info.bytes, info.bytes + sizeof info.bytes);
      break;
    }
    default: break;
  }
  CATT_STRU* structure = nullptr;
  char* values = nullptr;
  int32_t length = 0;
  v.attResult = legend.sGetCLNAttInfo(position, &structure, &values, &length);
  v.structureForm = savedForm(structure);
  v.values = valueBytes(values, length);
  // Both results belong to the caller and are released differently, delete for the structure and
  // attrkitFreeMemory for the values. The copies above must be made first.
  delete structure;
  attrkitFreeMemory(values);
  return v;
}

std::vector<ItemView> liveItems(MapLegend& legend) {
  std::vector<ItemView> out;
  // Positions count deleted items too, so the loop skips those; the result holds live items in
  // position order, without their positions.
  const int positions = legend.GetSizeCount(7);
  for (int p = 0; p < positions; ++p) {
    if (legend.sIsDeletedCLN(p) != 0) continue;
    out.push_back(viewItem(legend, p));
  }
  return out;
}

bool ClassView::operator==(const ClassView& o) const {
  return std::memcmp(&fix, &o.fix, sizeof fix) == 0 && block == o.block &&
         attResult == o.attResult && structureForm == o.structureForm && values == o.values;
}

std::vector<ClassView> liveClasses(MapLegend& legend) {
  std::vector<ClassView> out;
  const int32_t total = legend.sGetClassNum(nullptr);
  for (int32_t i = 0; i < total; ++i) {
    if (legend.sIsDeletedClass(i) != 0) continue;
    classInfo entry{};
    if (legend.sCloneOneClass(i, &entry) != 1) continue;
    // Takes ownership of the cloned block at once, so it is freed on the continue below as well as
    // at the end of the pass.
    std::unique_ptr<char, void (*)(char*)> block(entry.attBlock,
                                                 [](char* p) { attrkitFreeMemory(p); });
    if (entry.fix.classNo <= 0) continue;  // a file keeps only numbered classes
    ClassView v;
    v.fix = entry.fix;
    if (entry.attBlock != nullptr && entry.fix.attLength > 0)
      v.block.assign(entry.attBlock, entry.attBlock + entry.fix.attLength);
    CATT_STRU* structure = nullptr;
    char* values = nullptr;
    int32_t length = 0;
    v.attResult = legend.sGetClassAttByIndex(i, &structure, &values, &length);
    v.structureForm = savedForm(structure);
    v.values = valueBytes(values, length);
    delete structure;
    attrkitFreeMemory(values);
    out.push_back(std::move(v));
  }
  return out;
}

// Calls the getters for their own sake, mostly ignoring the answers, to exercise them on whatever
// state the legend is in.
void readEverything(MapLegend& legend) {
  for (int16_t kind : {int16_t{CLN_LIN}, int16_t{CLN_PNT}, int16_t{CLN_REG}, int16_t{7}}) {
    legend.GetSizeCount(kind);
    legend.GetLogCount(kind);
  }
  char name[LEG_FULL_PATH_SIZE] = {};
  legend.GetName(name);
  legend.GetName1(name);
  legend.GetChangeFlag();
  legend.GetDispMsgFlag();
  const int positions = legend.GetSizeCount(7);
  // Runs one step past both ends: with 3 positions, p goes from -1 to 3, so the getters also meet
  // invalid positions.
  for (int p = -1; p <= positions; ++p) {
    legend.sIsDeletedCLN(p);
    viewItem(legend, p);
    // The graphic getters of the other types refuse the item.
    PNT_INFOstruct pnt{};
    LIN_INFOstruct lin{};
    REG_INFOstruct reg{};
    const int16_t type = legend.sGetCLNType(p);
    // The order matters: the loop below indexes this array by the type constant.
    const int16_t answers[] = {legend.sGetCLNLinInfo(p, &lin), legend.sGetCLNPntInfo(p, &pnt),
                               legend.sGetCLNRegInfo(p, &reg)};
    // For a live item, the answer of its own type is left unchecked and the others must be 0; for
    // a deleted one, all must be 0.
    for (int16_t t = CLN_LIN; t <= CLN_REG; ++t) {
      if (t != type || legend.sIsDeletedCLN(p) != 0)
        FUZZ_CHECK(answers[t] == 0, "a graphic getter of another type answered for position " +
                                        std::to_string(p));
    }
  }
  classHeadInfo head{};
  legend.sGetClassHeadInfo(&head);
  int32_t live = 0;
  const int32_t total = legend.sGetClassNum(&live);
  for (int32_t i = -1; i <= total; ++i) {
    classFixInfo fix{};
    // The class number is used for the name and index lookups only when the getter reports
    // success.
    if (legend.sGetClassInfoByIndex(i, &fix) == 1) {
      char className[LEG_CLASS_NAME_SIZE + 8] = {};
      legend.sGetClassName(fix.classNo, className);
      legend.sSearchClassIndex(fix.classNo);
    }
    legend.sIsDeletedClass(i);
    classInfo entry{};
    // A successful clone hands over its attribute block, which is freed here unread.
    if (legend.sCloneOneClass(i, &entry) == 1) attrkitFreeMemory(entry.attBlock);
    CATT_STRU* structure = nullptr;
    char* values = nullptr;
    int32_t length = 0;
    legend.sGetClassAttByIndex(i, &structure, &values, &length);
    delete structure;
    attrkitFreeMemory(values);
  }
  legend.sSearchClassIndex(0);
  legend.sSearchClassIndex(-1);
}

}  // namespace fuzzsupport
