#include "cln_dataset.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cpl_conv.h"
#include "cpl_error.h"
#include "cpl_string.h"

#include "format_access.h"
#include "legend_file.h"
#include "opened_legend.h"
#include "words.h"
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

bool validUtf8Field(const char* field, size_t capacity) {
  const void* end = std::memchr(field, 0, capacity);
  const size_t length =
      end == nullptr ? capacity : static_cast<size_t>(static_cast<const char*>(end) - field);
  return legendmodel::isValidUtf8(std::string(field, length));
}

// UTF-8 when every item text and class name is valid UTF-8, else GBK, the
// code page of most legacy legends. Attribute texts are not read for
// this: they stay in the file until a feature asks for them.
std::string detectCodePage(MapLegend& legend) {
  const int positions = legend.GetSizeCount(-1);
  for (int p = 0; p < positions; ++p) {
    CLN_HEADINFO head{};
    if (legend.sGetCLNHeadInfo(p, &head) != 1) continue;
    if (!validUtf8Field(head.primaryText, LEG_TEXT_SIZE) ||
        !validUtf8Field(head.secondaryText, LEG_TEXT_SIZE))
      return "GBK";
  }
  const int32_t classes = legend.sGetClassNum(nullptr);
  for (int32_t i = 0; i < classes; ++i) {
    classFixInfo fix{};
    if (legend.sIsDeletedClass(i) != 0 || legend.sGetClassInfoByIndex(i, &fix) != 1) continue;
    if (!validUtf8Field(fix.className, LEG_CLASS_NAME_SIZE)) return "GBK";
  }
  return "UTF-8";
}

// The outcome in the words of every front end.
const char* outcomeWords(int32_t outcome) {
  const char* words = legendmodel::outcomeWords(outcome);
  return *words != '\0' ? words : "failed";
}

// Why a save failed, in words; a lock is explained by what waits for one.
std::string reasonWords(int32_t reason) {
  std::string words = legendmodel::reasonWords(reason);
  if (reason == LEG_REASON_LOCKED) words += std::string(" (") + legendmodel::kInPlaceWaits + ")";
  return words;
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
  legendmodel::OpenedLegend opened;
  try {
    ds.reset(new ClnDataset);
    ds->path_ = path;
    ds->update_ = update;
    ds->defaults_ = legendmodel::libraryDefaults();
    // Read-only even for update: nothing is written, not even the backup,
    // until the first save.
    opened = legendmodel::openLegend(path, LEG_OPEN_READONLY);
    ds->legend_ = std::move(opened.legend);
  } catch (const std::bad_alloc&) {
    CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory", path);
    return nullptr;
  }
  MapLegend& legend = *ds->legend_;
  const int32_t outcome = opened.outcome;
  if (outcome != LEG_OUTCOME_OK && outcome != LEG_OUTCOME_DAMAGED) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", path, outcomeWords(outcome));
    legend.SetChangeFlag(0);
    return nullptr;
  }
  if (outcome == LEG_OUTCOME_DAMAGED) {
    const std::string& damage = opened.damage;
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
  if (given != nullptr && *given != '\0') {
    name = given;
  } else {
    name = detectCodePage(legend);
    source = "detected";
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
                          "legend texts (GBK, UTF-8, ...); default: UTF-8 when every item text "
                          "and class name is valid UTF-8, else GBK'/>"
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
