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
#include "opened_legend.h"
#include "words.h"
#include "legendkit/platform_host.h"
#include "text_util.h"
#include "vsi_env.h"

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
  installVirtualFileAccess();
}

int ClnDataset::identify(GDALOpenInfo* info) {
  // Files of GDAL's virtual file systems are read through them (the
  // header GDAL gives was read so already).
  if (info->pabyHeader == nullptr) return FALSE;
  return legendmodel::isLegendFileHeader(info->pabyHeader, info->nHeaderBytes)
             ? TRUE
             : FALSE;
}

ClnDataset::FileStamp ClnDataset::stampOf(const std::string& path) {
  FileStamp stamp;
  VSIStatBufL st;
  if (VSIStatL(path.c_str(), &st) != 0) return stamp;
  stamp.known = true;
  stamp.device = static_cast<unsigned long long>(st.st_dev);
  stamp.inode = static_cast<unsigned long long>(st.st_ino);
  stamp.size = static_cast<long long>(st.st_size);
  stamp.seconds = static_cast<long long>(st.st_mtim.tv_sec);
  stamp.nanoseconds = static_cast<long long>(st.st_mtim.tv_nsec);
  return stamp;
}

bool ClnDataset::load() {
  // Stamped before it is read: a change made while it is read is one
  // made since.
  stamp_ = stampOf(path_);
  legendmodel::OpenedLegend opened;
  try {
    // Read-only even for update: nothing is written, not even the backup,
    // until the first save.
    opened = legendmodel::openLegend(path_, LEG_OPEN_READONLY);
  } catch (const std::bad_alloc&) {
    CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory", path_.c_str());
    return false;
  }
  loadOutcome_ = opened.outcome;
  loadDamage_ = std::move(opened.damage);
  // What the load did besides (a save in place it undid first), said
  // once, as the tool and the Python module say it.
  if ((opened.outcome == LEG_OUTCOME_OK || opened.outcome == LEG_OUTCOME_DAMAGED) &&
      legendmodel::isNoticeReason(opened.reason))
    CPLError(CE_Warning, CPLE_AppDefined, "%s: %s", path_.c_str(),
             legendmodel::reasonWords(opened.reason));
  if (legend_) legend_->SetChangeFlag(0);
  legend_ = std::move(opened.legend);
  return true;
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
  } catch (const std::bad_alloc&) {
    CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory", path);
    return nullptr;
  }
  if (!ds->load()) return nullptr;
  MapLegend& legend = *ds->legend_;
  const int32_t outcome = ds->loadOutcome_;
  if (outcome != LEG_OUTCOME_OK && outcome != LEG_OUTCOME_DAMAGED) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", path, outcomeWords(outcome));
    legend.SetChangeFlag(0);
    return nullptr;
  }
  if (outcome == LEG_OUTCOME_DAMAGED) {
    const std::string& damage = ds->loadDamage_;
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
    // Items whose record cannot be read are left out, never shown as items
    // without attributes; their positions are listed.
    const int positions = MapLegendFormatAccess::positionCount(legend);
    std::string list;
    ds->unreadable_.assign(static_cast<size_t>(positions > 0 ? positions : 0), false);
    legendmodel::Bytes record;
    for (int p = 0; p < positions; ++p) {
      if (legend.sIsDeletedCLN(p) != 0) continue;
      if (!MapLegendFormatAccess::recordUnusable(legend, p) &&
          MapLegendFormatAccess::peekItemRecord(legend, p, &record))
        continue;
      ds->unreadable_[static_cast<size_t>(p)] = true;
      ++ds->unreadableCount_;
      if (!list.empty()) list += ",";
      list += std::to_string(p);
    }
    if (!list.empty()) {
      ds->SetMetadataItem("UNREADABLE_ITEMS", list.c_str(), kMetadataDomain);
      CPLError(CE_Warning, CPLE_AppDefined,
               "%s: %lld item(s) whose data cannot be read are left out of the items layer "
               "(their positions: metadata item UNREADABLE_ITEMS of the domain CLN)",
               path, static_cast<long long>(ds->unreadableCount_));
    }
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
  ds->asciiKept_ = legendmodel::codePageKeepsAscii(name);
  ds->SetMetadataItem("ENCODING", name.c_str(), kMetadataDomain);
  ds->SetMetadataItem("ENCODING_SOURCE", source, kMetadataDomain);

  ds->binaryAsHex_ =
      CPLTestBool(CSLFetchNameValueDef(info->papszOpenOptions, "BINARY_AS_HEX", "NO"));
  ds->SetDescription(path);
  ds->eAccess = info->eAccess;
  ds->items_.reset(new ItemsLayer(ds.get()));
  ds->classes_.reset(new ClassesLayer(ds.get()));
  ds->shown_.push_back(ds->items_.get());
  ds->shown_.push_back(ds->classes_.get());
  return ds.release();
}

GDALDataset* ClnDataset::create(const char* name, int xSize, int ySize, int bands,
                                GDALDataType, char** options) {
  if (xSize != 0 || ySize != 0 || bands != 0) {
    CPLError(CE_Failure, CPLE_NotSupported, "%s: a legend holds no raster", name);
    return nullptr;
  }
  if (std::strlen(name) >= LEG_FULL_PATH_SIZE) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: the path is longer than the %d bytes a legend's "
             "path may take", name, LEG_FULL_PATH_SIZE - 1);
    return nullptr;
  }
  const char* encoding = CSLFetchNameValueDef(options, "ENCODING", "UTF-8");
  if (!legendmodel::openCodePage(encoding)) {
    CPLError(CE_Failure, CPLE_NotSupported, "%s: unknown encoding '%s' (creation option)", name,
             encoding);
    return nullptr;
  }
  // A new file only: what is there already is not written over.
  VSIStatBufL st;
  if (VSIStatL(name, &st) == 0) {
    CPLError(CE_Failure, CPLE_FileIO,
             "%s: exists already; a new legend is not written over another file", name);
    return nullptr;
  }
  {
    MapLegend legend;
    legend.SetDispMsgFlag(0);
    legend.SetChangeFlag(1);
    std::vector<char> target(name, name + std::strlen(name) + 1);
    legend.savelegend(target.data());
    const int32_t outcome = legend.GetLastOutcome();
    legend.SetChangeFlag(0);
    if (outcome != LEG_OUTCOME_OK) {
      const std::string reason = reasonWords(legend.GetLastOutcomeReason());
      CPLError(CE_Failure, CPLE_FileIO, "%s: cannot be created: %s%s%s", name,
               outcomeWords(outcome), reason.empty() ? "" : ": ", reason.c_str());
      return nullptr;
    }
  }
  GDALOpenInfo info(name, GA_Update);
  char** openOptions = nullptr;
  openOptions = CSLSetNameValue(openOptions, "ENCODING", encoding);
  openOptions = CSLSetNameValue(openOptions, "BINARY_AS_HEX",
                                CSLFetchNameValueDef(options, "BINARY_AS_HEX", "NO"));
  info.papszOpenOptions = openOptions;
  GDALDataset* ds = open(&info);
  info.papszOpenOptions = nullptr;
  CSLDestroy(openOptions);
  if (ds != nullptr) {
    auto* cln = static_cast<ClnDataset*>(ds);
    // The file is its own: the first save makes no backup of the empty
    // legend.
    MapLegendFormatAccess::resumeWriteAccess(*cln->legend_);
    cln->writeAccessTaken_ = true;
    // A new dataset shows a layer once it is made (ogr2ogr makes each of
    // its source's layers).
    cln->shown_.clear();
  }
  return ds;
}

OGRLayer* ClnDataset::ICreateLayer(const char* name, OGRSpatialReference*, OGRwkbGeometryType,
                                   char**) {
  if (!update_) {
    CPLError(CE_Failure, CPLE_NotSupported, "%s: opened read-only: no layer can be added",
             path_.c_str());
    return nullptr;
  }
  OGRLayer* layer = nullptr;
  if (EQUAL(name, "items")) layer = items_.get();
  if (EQUAL(name, "classes")) layer = classes_.get();
  if (layer == nullptr) {
    CPLError(CE_Failure, CPLE_NotSupported,
             "%s: a legend has the layers items and classes only, not '%s'", path_.c_str(),
             name);
    return nullptr;
  }
  for (OGRLayer* s : shown_) {
    if (s == layer) {
      CPLError(CE_Failure, CPLE_AppDefined, "%s: the layer %s is there already", path_.c_str(),
               name);
      return nullptr;
    }
  }
  shown_.push_back(layer);
  return layer;
}

ClnDataset::~ClnDataset() {
  if (inTransaction_) {
    CPLError(CE_Warning, CPLE_AppDefined,
             "%s: closed within a transaction: its changes are given up", path_.c_str());
    inTransaction_ = false;
  } else {
    save();
  }
  // Whatever was not saved is given up here, said above: the library asks
  // nothing when it closes.
  if (legend_) legend_->SetChangeFlag(0);
  items_.reset();
  classes_.reset();
}

OGRLayer* ClnDataset::GetLayer(int index) {
  if (index < 0 || index >= GetLayerCount()) return nullptr;
  return shown_[static_cast<size_t>(index)];
}

int ClnDataset::TestCapability(const char* capability) {
  if (EQUAL(capability, ODsCRandomLayerWrite)) return update_;
  if (EQUAL(capability, ODsCTransactions)) return TRUE;
  if (EQUAL(capability, ODsCCreateLayer)) return update_ && shown_.size() < 2;
  return FALSE;
}

char** ClnDataset::GetFileList() {
  char** list = nullptr;
  return CSLAddString(list, path_.c_str());
}

void ClnDataset::FlushCache(bool atClosing) {
  GDALDataset::FlushCache(atClosing);
  save();
}

OGRErr ClnDataset::StartTransaction(int) {
  if (inTransaction_) {
    CPLError(CE_Failure, CPLE_AppDefined, "%s: a transaction is open already", path_.c_str());
    return OGRERR_FAILURE;
  }
  // What was changed before is saved first: a rollback goes back to the
  // file.
  if (!save()) return OGRERR_FAILURE;
  inTransaction_ = true;
  return OGRERR_NONE;
}

OGRErr ClnDataset::CommitTransaction() {
  if (!inTransaction_) {
    CPLError(CE_Failure, CPLE_AppDefined, "%s: no transaction is open", path_.c_str());
    return OGRERR_FAILURE;
  }
  inTransaction_ = false;
  return save() ? OGRERR_NONE : OGRERR_FAILURE;
}

OGRErr ClnDataset::RollbackTransaction() {
  if (!inTransaction_) {
    CPLError(CE_Failure, CPLE_AppDefined, "%s: no transaction is open", path_.c_str());
    return OGRERR_FAILURE;
  }
  inTransaction_ = false;
  defaultGraphics_ = 0;
  if (legend_->GetChangeFlag() == 0) return OGRERR_NONE;
  // The file is what the transaction started from.
  if (!load()) return OGRERR_FAILURE;
  if (legend_->GetLastOutcome() != LEG_OUTCOME_OK) {
    CPLError(CE_Failure, CPLE_FileIO, "%s: cannot be read again: %s", path_.c_str(),
             outcomeWords(legend_->GetLastOutcome()));
    return OGRERR_FAILURE;
  }
  if (writeAccessTaken_) MapLegendFormatAccess::resumeWriteAccess(*legend_);
  return OGRERR_NONE;
}

void ClnDataset::sayDefaultGraphics() {
  if (defaultGraphics_ == 0) return;
  CPLError(CE_Warning, CPLE_AppDefined,
           "%s: %lld new item(s) were given the default graphic block of their type, since "
           "their feature gave none (from a CSV file: open the target with -doo "
           "BINARY_AS_HEX=YES)",
           path_.c_str(), defaultGraphics_);
  defaultGraphics_ = 0;
}

void ClnDataset::saySuiteLimit() {
  if (suiteLimitSaid_) return;
  LEGLONG classes = 0;
  legend_->sGetClassNum(&classes);
  const std::string over = legendmodel::suiteLimitNote(legend_->GetLogCount(-1), classes);
  if (over.empty()) return;
  // Written all the same: the library has no such limit.
  CPLError(CE_Warning, CPLE_AppDefined, "%s: %s", path_.c_str(), over.c_str());
  suiteLimitSaid_ = true;
}

bool ClnDataset::save() {
  if (inTransaction_) return true;
  sayDefaultGraphics();
  if (!update_ || !legend_ || legend_->GetChangeFlag() == 0) return true;
  return writeChanges();
}

bool ClnDataset::writeChanges() {
  // Another program (or another dataset) may have saved the file since
  // it was read: writing now would throw its changes away.
  // (A file that is gone is left to the save, which says what it finds.)
  const FileStamp now = stampOf(path_);
  if (now.known && !(now == stamp_)) {
    CPLError(CE_Failure, CPLE_FileIO,
             "%s: the file changed since it was opened (another program saved it); the "
             "changes were not saved and stay in this dataset (open the file again to see "
             "the other changes)",
             path_.c_str());
    return false;
  }
  // The first save makes the backup that a read-write load would have
  // made, of the file as it was opened.
  if (legend_->GetOpenMode() == LEG_OPEN_READONLY) {
    if (writeAccessTaken_) {
      MapLegendFormatAccess::resumeWriteAccess(*legend_);
    } else {
      bool backedUp = false;
      MapLegendFormatAccess::takeWriteAccess(*legend_, &backedUp);
      writeAccessTaken_ = true;
      if (!backedUp)
        CPLError(CE_Warning, CPLE_FileIO, "%s: %s (%s~); the file is saved without one",
                 path_.c_str(), legendmodel::reasonWords(LEG_REASON_NO_BACKUP), path_.c_str());
    }
  }
  std::vector<char> target(path_.begin(), path_.end());
  target.push_back('\0');
  legend_->savelegend(target.data());
  const int32_t outcome = legend_->GetLastOutcome();
  if (outcome != LEG_OUTCOME_OK) {
    const std::string reason = reasonWords(legend_->GetLastOutcomeReason());
    CPLError(CE_Failure, CPLE_FileIO, "%s: the changes were not saved: %s%s%s", path_.c_str(),
             outcomeWords(outcome), reason.empty() ? "" : ": ", reason.c_str());
    return false;
  }
  // What the save did besides (an interrupted save in place it undid
  // first, another program's version it kept), said once.
  const int32_t reason = legend_->GetLastOutcomeReason();
  if (legendmodel::isNoticeReason(reason))
    CPLError(CE_Warning, CPLE_AppDefined, "%s: %s", path_.c_str(),
             legendmodel::reasonWords(reason));
  saySuiteLimit();
  // The saved legend is read again, so that its FIDs are those every
  // other dataset opened on the file now gives (0 to n - 1, the deleted
  // items left out), and its stamp is that of the file it wrote.
  std::unique_ptr<MapLegend> saved = std::move(legend_);
  if (!load() || legend_->GetLastOutcome() != LEG_OUTCOME_OK) {
    // The changes are in the file; this dataset goes on from what it had.
    if (legend_) legend_->SetChangeFlag(0);
    legend_ = std::move(saved);
    legend_->SetChangeFlag(0);
    stamp_ = stampOf(path_);
    return true;
  }
  saved->SetChangeFlag(0);
  MapLegendFormatAccess::resumeWriteAccess(*legend_);
  return true;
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
  driver->SetMetadataItem(GDAL_DCAP_NONSPATIAL, "YES");
  driver->SetMetadataItem(GDAL_DCAP_MULTIPLE_VECTOR_LAYERS, "YES");
  driver->SetMetadataItem(GDAL_DCAP_CREATE, "YES");
  driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "YES");
  driver->SetMetadataItem(GDAL_DMD_SUPPORTED_SQL_DIALECTS, "OGRSQL SQLITE");
  driver->SetMetadataItem(GDAL_DMD_HELPTOPIC, "docs/gdal-driver.md");
  driver->SetMetadataItem(GDAL_DMD_CREATIONFIELDDATATYPES, "Integer String Binary");
  driver->SetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST,
                          "<CreationOptionList>"
                          "  <Option name='ENCODING' type='string' default='UTF-8' "
                          "description='code page the texts of the new legend are written in "
                          "(GBK, UTF-8, ...)'/>"
                          "  <Option name='BINARY_AS_HEX' type='boolean' default='NO' "
                          "description='graphic and extra as strings of hex digits, as CSV "
                          "files hold them (for ogr2ogr -f CLN from CSV)'/>"
                          "</CreationOptionList>");
  driver->pfnIdentify = clngdal::ClnDataset::identify;
  driver->pfnOpen = clngdal::ClnDataset::open;
  driver->pfnCreate = clngdal::ClnDataset::create;
  GetGDALDriverManager()->RegisterDriver(driver);
}

}  // namespace

// The plugin's entry points: GDAL calls the first for any plugin, the
// second is the name it derives from ogr_CLN.
extern "C" __attribute__((visibility("default"))) void GDALRegisterMe() { registerDriver(); }
extern "C" __attribute__((visibility("default"))) void RegisterOGRCLN() { registerDriver(); }
