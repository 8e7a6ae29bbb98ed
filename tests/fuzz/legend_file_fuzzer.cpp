// A .CLN file from the input's bytes, loaded and used as a host would use
// it: every getter on every position, every sort, the sort arrays, every
// class getter, a delete, a save under another name and a reload that
// must give back the same live items and classes. Optionally one I/O or
// allocation call, chosen by the input, fails along the way.
//
// Input: fault kind (1 byte; its high bit opens the file read-only), fault
// position (2 bytes), position to delete (1 byte), then the file.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "legendkit/legend.h"
#include "support/fault_env.h"

namespace {

using fuzzsupport::Bytes;

enum FaultKind { kNone, kRead, kWrite, kPartialWrite, kAllocation, kOpen, kSync, kReplace, kCopy,
                 kKinds };

void arm(testsupport::FaultEnv& env, int kind, int n) {
  switch (kind) {
    case kRead: env.failReadAt(n); break;
    case kWrite: env.failWriteAt(n); break;
    case kPartialWrite:
      env.failPartialWrites(true);
      env.failWriteAt(n);
      break;
    case kAllocation: env.failAllocationAt(n); break;
    case kOpen: env.failOpenAt(n); break;
    case kSync: env.failSyncAt(n); break;
    case kReplace: env.failReplaceAt(n); break;
    case kCopy: env.failCopyAt(n); break;
    default: break;
  }
}

void disarm(testsupport::FaultEnv& env) {
  env.failReadAt(0);
  env.failWriteAt(0);
  env.failAllocationAt(0);
  env.failOpenAt(0);
  env.failSyncAt(0);
  env.failReplaceAt(0);
  env.failCopyAt(0);
}

std::string headBytes(MapLegend& legend) {
  classHeadInfo head{};
  legend.sGetClassHeadInfo(&head);
  // The count is what the table holds, compared through the classes.
  return std::string(reinterpret_cast<const char*>(&head) + 4, sizeof head - 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::setUpProcess();
  fuzzsupport::Input input(data, size);
  const uint8_t first = input.u8();
  const int kind = (first & 0x7F) % kKinds;
  const bool readOnly = (first & 0x80) != 0;
  const int faultAt = 1 + input.u16() % 512;
  const int deleteSelector = input.u8();
  const Bytes file = input.rest();

  fuzzsupport::Scratch& scratch = fuzzsupport::Scratch::instance();
  scratch.fresh();
  const std::string in = scratch.file("in.CLN");
  const std::string out = scratch.file("out.CLN");
  fuzzsupport::writeFile(in, file);

  testsupport::FaultEnv env;
  arm(env, kind, faultAt);
  int16_t saved = 0;
  {
    MapLegend legend(const_cast<char*>(in.c_str()), readOnly ? LEG_OPEN_READONLY : LEG_OPEN_READWRITE);
    fuzzsupport::readEverything(legend);
    for (int16_t key = 0; key <= 4; ++key) {
      for (int16_t ascending : {int16_t{1}, int16_t{0}}) legend.sSortCLN(key, ascending);
    }
    legend.sSortCLN(5, 1);  // not a key: nothing happens
    legend.sSortCLN(-1, 0);
    for (int16_t kindOfList : {int16_t{CLN_LIN}, int16_t{CLN_PNT}, int16_t{CLN_REG}, int16_t{3},
                               int16_t{-1}}) {
      const int32_t* list = legend.GetSortArray(kindOfList);
      if (list != nullptr) {
        const int32_t n = list[0];
        FUZZ_CHECK(n >= 0 && n <= legend.GetLogCount(kindOfList), std::to_string(n));
        for (int32_t k = 1; k <= n; ++k)
          FUZZ_CHECK(list[k] >= 0 && list[k] < legend.GetSizeCount(7), std::to_string(list[k]));
      }
    }
    fuzzsupport::readEverything(legend);
    const int positions = legend.GetSizeCount(7);
    legend.sDeleteCLN(deleteSelector % (positions + 2) - 1);

    // What the legend shows before the save, looked at with the fault
    // held back: a save that says it wrote the file must have written
    // exactly this.
    env.pause(true);
    const std::vector<fuzzsupport::ItemView> items = fuzzsupport::liveItems(legend);
    const std::vector<fuzzsupport::ClassView> classes = fuzzsupport::liveClasses(legend);
    const std::string head = headBytes(legend);
    env.pause(false);

    // Save as: the change flag, set first, is cleared exactly when the
    // file was written.
    if (readOnly) {
      // A read-only legend is never saved under its own name.
      env.pause(true);
      FUZZ_CHECK(legend.Save() == 0, "a read-only legend saved itself");
      FUZZ_CHECK(legend.GetLastOutcome() == LEG_OUTCOME_READ_ONLY,
                 std::to_string(legend.GetLastOutcome()));
      env.pause(false);
    }
    legend.SetChangeFlag(1);
    legend.savelegend(const_cast<char*>(out.c_str()));
    saved = legend.GetChangeFlag() == 0 ? 1 : 0;
    FUZZ_CHECK((legend.GetLastOutcome() == LEG_OUTCOME_OK) == (saved == 1),
               "outcome " + std::to_string(legend.GetLastOutcome()) + ", saved " +
                   std::to_string(saved));
    disarm(env);
    if (saved == 1) {
      char name[LEG_FULL_PATH_SIZE] = {};
      legend.GetName(name);
      FUZZ_CHECK(out == name, std::string("saved as ") + out + ", named " + name);
    }
    if (saved == 1) {
      MapLegend again(const_cast<char*>(out.c_str()));
      FUZZ_CHECK(again.GetLogCount(7) == static_cast<int>(items.size()),
                 std::to_string(again.GetLogCount(7)) + " items reloaded, " +
                     std::to_string(items.size()) + " saved");
      const std::vector<fuzzsupport::ItemView> back = fuzzsupport::liveItems(again);
      for (size_t k = 0; k < items.size(); ++k)
        FUZZ_CHECK(back[k] == items[k], "live item " + std::to_string(k) + " differs after reload");
      FUZZ_CHECK(fuzzsupport::liveClasses(again) == classes, "the classes differ after reload");
      FUZZ_CHECK(headBytes(again) == head, "the class head differs after reload");
      FUZZ_CHECK(again.GetChangeFlag() == 0, "a reload leaves the legend changed");
    }
  }
  // Every block the library allocated is back, handed-out ones included.
  FUZZ_CHECK(env.liveAllocations() == 0, std::to_string(env.liveAllocations()) + " blocks");

  // The input file was only read; the output exists only when written.
  Bytes after;
  FUZZ_CHECK(fuzzsupport::readFile(in, &after) && after == file, "the loaded file changed");
  for (const std::string& name : scratch.names()) {
    const bool expected = name == "in.CLN" || (name == "in.CLN~" && !readOnly) ||
                          (saved == 1 && (name == "out.CLN" || name == "out.CLN~"));
    FUZZ_CHECK(expected, "left in the directory: " + name);
  }
  return 0;
}
