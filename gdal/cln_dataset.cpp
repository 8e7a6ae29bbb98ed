#include "cln_dataset.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cpl_conv.h"
#include "cpl_error.h"
#include "cpl_string.h"

#include "code_page_detection.h"
#include "format_access.h"
#include "legend_file.h"
#include "legendkit/platform_host.h"
#include "text_util.h"

namespace clngdal {

namespace {

// The configuration option for programs that pass no open options.
constexpr const char* kEncodingOption = "CLN_ENCODING";
// The dataset's own metadata domain: what it says about the file is not
// metadata of the data, which ogr2ogr would copy into its output.
constexpr const char* kMetadataDomain = "CLN";

// ---- The library's messages.

const char* messageWords(unsigned int id) {
  switch (id) {
    case 1: return "the legend file cannot be opened";
    case 2: return "the file is not a legend file";
    case 3: return "the legend file cannot be written";
    case 5: return "a new item cannot be added";
    case 6: return "no memory for a new item";
    case 7: return "the legend has unsaved changes (answered: not saved)";
    case 8: return "the attribute structure and the values differ in size";
    case 9: return "the new order of the items is not correct";
    case 11: return "the order and the items differ in number; the items were saved in slot order";
    case 12: return "the attributes of a new class cannot be set";
    default: return "message of the legend library";
  }
}

// Every box of the library becomes a warning in words, with the library's
// own text (UTF-8: the driver's copy of the library speaks UTF-8); a
// question is answered with its default, No. Nothing reaches a terminal.
int onMessage(void*, unsigned int id, const char* text, unsigned int style) {
  CPLError(CE_Warning, CPLE_AppDefined, "CLN: %s (library message %u: %s)", messageWords(id), id,
           text != nullptr ? text : "");
  return style == PLATFORM_MB_YESNO_DEFNO ? PLATFORM_ID_NO : PLATFORM_ID_OK;
}

// ---- The code page.

const char* outcomeWords(int32_t outcome) {
  switch (outcome) {
    case LEG_OUTCOME_NO_FILE: return "no such file";
    case LEG_OUTCOME_NOT_A_LEGEND: return "not a legend file";
    case LEG_OUTCOME_CANNOT_OPEN: return "cannot be opened";
    case LEG_OUTCOME_CANNOT_WRITE: return "cannot be written";
    case LEG_OUTCOME_NO_MEMORY: return "out of memory";
    case LEG_OUTCOME_READ_ONLY: return "the legend is read-only";
    case LEG_OUTCOME_DATA_UNREACHABLE:
      return "an item's data cannot be read from the damaged file";
    default: return "failed";
  }
}

// Why a save failed, in words; empty when the outcome says it all.
std::string reasonWords(int32_t reason) {
  switch (reason) {
    case LEG_REASON_DISK_FULL: return "the disk is full";
    case LEG_REASON_NO_PERMISSION: return "permission denied";
    case LEG_REASON_NO_SUCH_FOLDER: return "no such folder";
    case LEG_REASON_READ_ONLY_MEDIA: return "the medium is read-only";
    case LEG_REASON_NOT_A_REGULAR_FILE: return "not a regular file";
    case LEG_REASON_IS_A_DIRECTORY: return "is a directory";
    case LEG_REASON_LOCKED:
      return "another program or legend holds a lock on the file (a file with several names, or "
             "in a folder where no new file can be made, is rewritten in place, which waits for "
             "other holders)";
    default: return std::string();
  }
}

}  // namespace

void installMessageHandler() {
  // This copy of the library is the driver's own: its messages and paths
  // are UTF-8 whatever the host's locale. Legend texts never go through
  // this code page; each dataset converts them with its own.
  platformSetCodePage("UTF-8");
  platformSetMessageHandler(onMessage, nullptr);
}

int ClnDataset::identify(GDALOpenInfo* info) {
  // The library reads files by their names; GDAL's virtual file systems
  // are not its.
  if (STARTS_WITH_CI(info->pszFilename, "/vsi")) return FALSE;
  if (info->pabyHeader == nullptr) return FALSE;
  return legendmodel::isLegendFileHeader(info->pabyHeader, info->nHeaderBytes)
             ? TRUE
             : FALSE;
}

GDALDataset* ClnDataset::open(GDALOpenInfo* info) {
  if (identify(info) == FALSE) return nullptr;
  const char* path = info->pszFilename;
  const bool update = info->eAccess == GA_Update;
  if (std::strlen(path) >= LEG_FULL_PATH_SIZE) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: the path is longer than the %d bytes a legend's "
             "path may take", path, LEG_FULL_PATH_SIZE - 1);
    return nullptr;
  }

  std::unique_ptr<ClnDataset> ds;
  try {
    ds.reset(new ClnDataset);
    ds->path_ = path;
    ds->update_ = update;
    ds->defaults_ = legendmodel::libraryDefaults();
    // Read-only even for update: nothing is written, not even the backup,
    // until the first save.
    ds->legend_.reset(new MapLegend(const_cast<char*>(path), LEG_OPEN_READONLY));
  } catch (const std::bad_alloc&) {
    CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory", path);
    return nullptr;
  }
  MapLegend& legend = *ds->legend_;
  const int32_t outcome = legend.GetLastOutcome();
  if (outcome != LEG_OUTCOME_OK && outcome != LEG_OUTCOME_DAMAGED) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", path, outcomeWords(outcome));
    legend.SetChangeFlag(0);
    return nullptr;
  }
  if (outcome == LEG_OUTCOME_DAMAGED) {
    std::string damage = legendmodel::damageSummary(path);
    if (damage.empty()) damage = "part of the file could not be loaded";
    if (update) {
      // A name beside it for what the repair saves.
      const std::string repaired =
          CPLFormFilename(CPLGetPath(path), (std::string(CPLGetBasename(path)) + "-repaired").c_str(),
                          "CLN");
      CPLError(CE_Failure, CPLE_OpenFailed,
               "%s: damaged (%s); not opened for update, since what could not be loaded "
               "would be lost: save what can be read with 'clntool repair %s -o %s' and edit "
               "that, or open it read-only",
               path, damage.c_str(), path, repaired.c_str());
      return nullptr;
    }
    CPLError(CE_Warning, CPLE_AppDefined,
             "%s: damaged, not all of it is shown: %s; see 'clntool check %s'", path,
             damage.c_str(), path);
    ds->SetMetadataItem("DAMAGED", damage.c_str(), kMetadataDomain);
  }

  // The code page: the open option, else the configuration option, else
  // what the texts are.
  const char* given = CSLFetchNameValue(info->papszOpenOptions, "ENCODING");
  const char* source = "open option";
  if (given == nullptr || *given == '\0') {
    given = CPLGetConfigOption(kEncodingOption, nullptr);
    source = "configuration option";
  }
  std::string name;
  if (given != nullptr && *given != '\0' && !legendmodel::isAutoCodePage(given)) {
    name = given;
  } else {
    // Judged from every text the legend holds; the texts that do not
    // decode in the code page found are shown in hex, and said once.
    const legendmodel::CodePageChoice choice = legendmodel::chooseCodePage(legend);
    name = choice.codePage;
    source = "detected";
    if (!choice.unanimous())
      CPLError(CE_Warning, CPLE_AppDefined, "%s: %s", path, legendmodel::choiceNote(choice).c_str());
  }
  ds->codePage_ = legendmodel::openCodePage(name);
  if (!ds->codePage_) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: unknown encoding '%s' (%s)", path, name.c_str(),
             source);
    return nullptr;
  }
  ds->SetMetadataItem("ENCODING", name.c_str(), kMetadataDomain);
  ds->SetMetadataItem("ENCODING_SOURCE", source, kMetadataDomain);

  ds->binaryAsHex_ =
      CPLTestBool(CSLFetchNameValueDef(info->papszOpenOptions, "BINARY_AS_HEX", "NO"));
  ds->SetDescription(path);
  ds->eAccess = info->eAccess;
  ds->items_.reset(new ItemsLayer(ds.get()));
  ds->classes_.reset(new ClassesLayer(ds.get()));
  return ds.release();
}

ClnDataset::~ClnDataset() {
  save();
  // Whatever was not saved is given up here, said above: the library asks
  // nothing when it closes.
  if (legend_) legend_->SetChangeFlag(0);
  items_.reset();
  classes_.reset();
}

OGRLayer* ClnDataset::GetLayer(int index) {
  if (index == 0) return items_.get();
  if (index == 1) return classes_.get();
  return nullptr;
}

int ClnDataset::TestCapability(const char* capability) {
  if (EQUAL(capability, ODsCRandomLayerWrite)) return update_;
  return FALSE;
}

void ClnDataset::FlushCache(bool atClosing) {
  GDALDataset::FlushCache(atClosing);
  save();
}

bool ClnDataset::save() {
  if (!update_ || !legend_ || legend_->GetChangeFlag() == 0) return true;
  // The first save makes the backup that a read-write load would have
  // made, of the file as it was opened.
  if (legend_->GetOpenMode() == LEG_OPEN_READONLY) {
    bool backedUp = false;
    MapLegendFormatAccess::takeWriteAccess(*legend_, &backedUp);
    if (!backedUp)
      CPLError(CE_Warning, CPLE_FileIO,
               "%s: no backup %s~ could be made; the file is saved without one", path_.c_str(),
               path_.c_str());
  }
  std::vector<char> target(path_.begin(), path_.end());
  target.push_back('\0');
  legend_->savelegend(target.data());
  const int32_t outcome = legend_->GetLastOutcome();
  if (outcome == LEG_OUTCOME_OK) return true;
  const std::string reason = reasonWords(legend_->GetLastOutcomeReason());
  CPLError(CE_Failure, CPLE_FileIO, "%s: the changes were not saved: %s%s%s", path_.c_str(),
           outcomeWords(outcome), reason.empty() ? "" : ": ", reason.c_str());
  return false;
}

}  // namespace clngdal

namespace {

void registerDriver() {
  if (GDALGetDriverByName("CLN") != nullptr) return;
  clngdal::installMessageHandler();
  auto* driver = new GDALDriver();
  driver->SetDescription("CLN");
  driver->SetMetadataItem(GDAL_DCAP_VECTOR, "YES");
  driver->SetMetadataItem(GDAL_DMD_LONGNAME, "legendkit legend (.CLN)");
  driver->SetMetadataItem(GDAL_DMD_EXTENSION, "cln");
  driver->SetMetadataItem(GDAL_DMD_OPENOPTIONLIST,
                          "<OpenOptionList>"
                          "  <Option name='ENCODING' type='string' description='code page of the "
                          "legend texts (GBK, UTF-8, ..., or auto); default (auto): UTF-8 when at "
                          "least 9 in 10 of the texts that are not plain ASCII (item texts, class "
                          "names, attribute names and values) are valid UTF-8, else GBK'/>"
                          "  <Option name='BINARY_AS_HEX' type='boolean' default='NO' "
                          "description='graphic and extra as strings of hex digits, as CSV "
                          "files hold them (for ogr2ogr -append from CSV: -doo "
                          "BINARY_AS_HEX=YES)'/>"
                          "</OpenOptionList>");
  driver->pfnIdentify = clngdal::ClnDataset::identify;
  driver->pfnOpen = clngdal::ClnDataset::open;
  GetGDALDriverManager()->RegisterDriver(driver);
}

}  // namespace

// The plugin's entry points: GDAL calls the first for any plugin, the
// second is the name it derives from ogr_CLN.
extern "C" __attribute__((visibility("default"))) void GDALRegisterMe() { registerDriver(); }
extern "C" __attribute__((visibility("default"))) void RegisterOGRCLN() { registerDriver(); }
