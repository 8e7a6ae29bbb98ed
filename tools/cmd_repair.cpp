// clntool repair: saves what the library can read of a damaged legend
// into a new file, and says what was left out.
#include <cstring>
#include <memory>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "diag.h"
#include "format_access.h"
#include "legend_file.h"
#include "legend_files.h"
#include "legend_model.h"
#include "many_files.h"
#include "model_names.h"
#include "salvage.h"

namespace clntool {

namespace {

// Holders named in one line at most.
constexpr size_t kNamed = 10;

// Joins the first kNamed names with commas and only counts the rest: 12 names give ten of them
// followed by " and 2 more". An empty list gives an empty string, so callers test for that before
// they build a message around it.
std::string namedList(const std::vector<std::string>& names) {
  std::string list;
  for (size_t i = 0; i < names.size() && i < kNamed; ++i) list += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > kNamed) list += " and " + std::to_string(names.size() - kNamed) + " more";
  return list;
}

// Item texts that fill their whole field without a terminator end at the
// field's last byte, which becomes the terminator: the only way the field
// holds a text at all.
std::vector<std::string> terminateTexts(MapLegend& legend) {
  std::vector<std::string> mended;
  const int count = MapLegendFormatAccess::positionCount(legend);
  for (int p = 0; p < count; ++p) {
    // Deleted positions are skipped but still counted by p, so the number in a message is the
    // position in the legend, which can be higher than the item's place among the live ones.
    if (legend.sIsDeletedCLN(p) != 0) continue;
    CLN_HEADINFO head{};
    legend.sGetCLNHeadInfo(p, &head);
    char* fields[2] = {head.primaryText, head.secondaryText};
    for (int which = 0; which < 2; ++which) {
      // One zero byte anywhere in the field is enough. Such a text is not written back, so its
      // bytes after the terminator stay as they are.
      if (std::memchr(fields[which], 0, LEG_TEXT_SIZE) != nullptr) continue;
      // head is a local struct, so changing it would not change the legend. The mended field is
      // built in a buffer of its own and goes in through setTextField.
      unsigned char field[LEG_TEXT_SIZE];
      std::memcpy(field, fields[which], LEG_TEXT_SIZE);
      field[LEG_TEXT_SIZE - 1] = 0;
      if (MapLegendFormatAccess::setTextField(legend, p, which, field))
        mended.push_back("item " + std::to_string(p) + (which == 0 ? " (primary text)" : " (secondary text)"));
    }
  }
  return mended;
}

// Drops the attribute blocks whose structure does not load: items get the
// empty block, classes none.
std::vector<std::string> dropBadBlocks(MapLegend& legend) {
  // Holds only the blocks that were really replaced. The caller names them in its warning and
  // takes a list that is not empty as a repair that lost something.
  std::vector<std::string> dropped;
  const int count = MapLegendFormatAccess::positionCount(legend);
  for (int p = 0; p < count; ++p) {
    if (legend.sIsDeletedCLN(p) != 0) continue;
    Bytes record;
    if (!MapLegendFormatAccess::peekItemRecord(legend, p, &record)) continue;
    // The attribute block follows the graphic part of the record, whose size depends on the item's
    // type. With a graphic part of 60 bytes, a record of 100 leaves 40 for the block; a record of
    // 60 or less has no block to judge and is passed over, which also keeps the subtraction below
    // from wrapping around.
    const size_t g = static_cast<size_t>(graphicSize(legend.sGetCLNType(p)));
    if (record.size() <= g) continue;
    if (!hasUnreadableStructure(decodeAttributeBlock(record.data() + g, record.size() - g, false))) continue;
    if (MapLegendFormatAccess::setAttributeBlock(legend, p, Bytes(8, 0)))
      dropped.push_back("item " + std::to_string(p));
  }
  for (int32_t i = 0; i < legend.sGetClassNum(nullptr); ++i) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    // The order of the tests matters: data and size are looked at only once classBlockInPlace has
    // succeeded, and null data means that the class has no block to drop. The last argument of
    // decodeAttributeBlock is true for a class's block and false for an item's.
    if (legend.sIsDeletedClass(i) != 0 || !MapLegendFormatAccess::classBlockInPlace(legend, i, &data, &size) ||
        data == nullptr || !hasUnreadableStructure(decodeAttributeBlock(data, size, true)))
      continue;
    // Size 0 asks for no block at all, so the pointer handed back is not used. The class is named
    // by its index, not by its class number.
    unsigned char* none = nullptr;
    if (MapLegendFormatAccess::newClassBlock(legend, i, 0, &none)) dropped.push_back("class " + std::to_string(i));
  }
  return dropped;
}

// Leaves out what cannot be read, mends the rest in memory, saves it and then checks the saved
// result. Giving up before or during the save returns kExitNotLegend; once a legend is written,
// the result is kExitOk or, if it is not whole, kExitFailure.
int repairOne(const std::string& file, const std::string& output, bool dropBadAttributes,
              const CommonOptions& options) {
  InputFile input;
  if (!resolveInput(file, &input)) return kExitNotLegend;
  OutputPolicy policy;
  policy.overwrite = options.overwrite;
  if (!checkOutput(output, {input}, policy)) return kExitNotLegend;

  // Read-only: the damaged file is never written, nor a backup beside it.
  LoadedLegend loaded;
  if (!loadForReading(input, &loaded, false)) return kExitNotLegend;
  MapLegend& legend = *loaded.legend;
  // Counted before the unreadable items are left out, and again into kept afterwards, because the
  // closing note needs both: 5 before and 3 after reads "3 of 5 items".
  const int items = legend.GetLogCount(-1);
  const size_t itemsLeftOut = leaveOutUnreadableItems(&loaded);
  const size_t classesLeftOut = reportClassesLeftOut(loaded);
  const int kept = legend.GetLogCount(-1);
  // The classes a save writes: live, with a number above 0.
  int32_t classes = 0;
  for (int32_t i = 0; i < legend.sGetClassNum(nullptr); ++i) {
    classFixInfo fix{};
    if (legend.sIsDeletedClass(i) == 0 && legend.sGetClassInfoByIndex(i, &fix) == 1 && fix.classNo > 0)
      ++classes;
  }
  // Refuses only when something was left out and nothing remains. A legend that was empty from the
  // start has lost nothing and is still saved.
  if (itemsLeftOut + classesLeftOut > 0 && kept == 0 && classes == 0) {
    error(input.name + ": nothing of the legend could be read; nothing written");
    return kExitNotLegend;
  }
  // Ended texts are warned about but do not enter the exit status: a file whose only trouble was a
  // missing terminator can still come out as whole.
  const std::vector<std::string> terminated = terminateTexts(legend);
  if (!terminated.empty())
    warning(input.name + ": " + std::to_string(terminated.size()) +
            (terminated.size() == 1 ? " text had" : " texts had") +
            " no terminator within its field; ended at the field's last byte: " + namedList(terminated));
  // Stays empty without --drop-bad-attributes, so that the note and the status below need not ask
  // for the option again.
  std::vector<std::string> dropped;
  if (dropBadAttributes) {
    dropped = dropBadBlocks(legend);
    if (!dropped.empty())
      warning(input.name + ": left out the attribute " + (dropped.size() == 1 ? "block" : "blocks") + " of " +
              namedList(dropped) + ": " + (dropped.size() == 1 ? "its" : "their") + " structure does not load");
  }
  if (!saveLegend(legend, output)) return kExitNotLegend;

  // What the repair wrote must itself be a sound legend; what it does not
  // mend (a text without terminator, a structure that does not load) is
  // kept as it was, and said.
  std::vector<clnformat::Problem> problems;
  const clnformat::CheckStatus status = checkSaved(output, &problems);
  const std::string shown = output == kStdName ? std::string("standard output") : output;
  size_t remaining = 0;
  // Points into problems, which must not grow or be reordered while first is in use.
  const clnformat::Problem* first = nullptr;
  bool attributeProblem = false;
  for (const clnformat::Problem& p : problems) {
    // Findings below an error are not counted as remaining problems, though the status of the
    // check still decides below whether the repair is whole.
    if (p.severity != clnformat::Severity::kError) continue;
    if (first == nullptr) first = &p;
    // The 10 is the length of "attribute-", so any code with that prefix matches. It decides
    // whether the warning suggests --drop-bad-attributes, which is pointless when the option was
    // given.
    attributeProblem = attributeProblem || p.code.compare(0, 10, "attribute-") == 0;
    ++remaining;
  }
  if (status != clnformat::CheckStatus::kClean && first != nullptr) {
    warning(shown + ": " + std::to_string(remaining) +
            (remaining == 1 ? " problem remains" : " problems remain") +
            " that a repair does not mend" +
            (dropBadAttributes || !attributeProblem
                 ? std::string()
                 : " (--drop-bad-attributes leaves out attribute blocks whose structure does not load)") +
            ", the first: " + first->code + " at offset " +
            std::to_string(first->offset) + ": " + first->message +
            (output == kStdName ? std::string() : "; see 'clntool check " + output + "'"));
  }
  note("repaired " + input.name + " into " + shown + ": " + std::to_string(kept) + " of " +
       std::to_string(items) + (items == 1 ? " item" : " items") + " and " + std::to_string(classes) +
       (classes == 1 ? " class" : " classes") + " kept, " +
       std::to_string(itemsLeftOut + classesLeftOut) + " left out" +
       (dropped.empty() ? std::string() : ", " + std::to_string(dropped.size()) + " attribute blocks dropped"));
  // A dropped block counts as a loss even if the output checks clean: no items or classes left out
  // and one block dropped makes the sum 1, and the result kExitFailure.
  const bool whole = itemsLeftOut + classesLeftOut + dropped.size() == 0 && status == clnformat::CheckStatus::kClean;
  return whole ? kExitOk : kExitFailure;
}

}  // namespace

int runRepair(const std::vector<std::string>& files, const std::string& output, bool dropBadAttributes,
              const CommonOptions& options) {
  return rewriteEach(files, output, "repaired", [&](const std::string& file, const std::string& target) {
    return repairOne(file, target, dropBadAttributes, options);
  });
}

Command addRepairCommand(CLI::App& app, SharedOptions& shared) {
  struct Arguments {
    std::vector<std::string> files;
    std::string output;
    bool dropBadAttributes = false;
  };
  // The parser writes into these members after this function has returned. The run callback holds
  // a copy of the shared pointer, which keeps them alive until the command is carried out.
  auto a = std::make_shared<Arguments>();
  CLI::App* repair = app.add_subcommand(
      "repair",
      "Save what can be read of a damaged legend into a new file, saying what was left out "
      "(exit 0 whole, 1 something left out, 2 nothing readable)");
  repair->add_option("FILE", a->files,
                     "Damaged legend files (.CLN), never rewritten; - reads standard input")
      ->required();
  repair->add_option("-o,--output", a->output,
                     "Legend file to write (.CLN), - for standard output; with several files, a "
                     "folder to write them into under their own names")
      ->required();
  repair->add_flag("--drop-bad-attributes", a->dropBadAttributes,
                   "Drop the attribute blocks whose structure does not load (they are kept as "
                   "bytes otherwise), so that the output checks clean");
  addOverwrite(repair, &shared.overwrite);
  addCodePage(repair, &shared.codePage);
  addQuiet(repair, &shared.quiet);
  Command command;
  command.app = repair;
  command.run = [a](const CommonOptions& options) {
    return runRepair(a->files, a->output, a->dropBadAttributes, options);
  };
  command.troubleIsStatus2 = true;
  return command;
}

}  // namespace clntool
