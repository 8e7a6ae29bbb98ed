// The CLN vector driver of GDAL/OGR: a .CLN legend as a dataset of two
// tables without geometry, `items` and `classes`.
//
// A dataset owns one MapLegend, always loaded read-only, and the code page
// of its texts. Opened for update, it takes write access only when it
// first saves (SyncToDisk, FlushCache, closing): opening, reading and
// closing without a change leave no file behind, and the first save makes
// the backup FILE~ that the library's read-write load would have made.
#ifndef LEGENDKIT_GDAL_CLN_DATASET_H
#define LEGENDKIT_GDAL_CLN_DATASET_H

#include <memory>
#include <string>
#include <vector>

#include "gdal_priv.h"
#include "ogrsf_frmts.h"

#include "json_convert.h"
#include "legend_model.h"
#include "legendkit/legend.h"

namespace clngdal {

class ClnDataset;

// What both layers share: reading in FID order with the attribute filter,
// the refusal of edits on a read-only dataset.
class ClnLayer : public OGRLayer {
 public:
  ClnLayer(ClnDataset* dataset, const char* name);
  ~ClnLayer() override;

  OGRFeatureDefn* GetLayerDefn() override { return defn_; }
  void ResetReading() override { next_ = 0; }
  OGRFeature* GetNextFeature() override;
  OGRFeature* GetFeature(GIntBig fid) override;
  GIntBig GetFeatureCount(int force) override;
  OGRErr SetAttributeFilter(const char* query) override;
  OGRErr SetNextByIndex(GIntBig index) override;
  int TestCapability(const char* capability) override;
  OGRErr SyncToDisk() override;
  GDALDataset* GetDataset() override;
  // A field of the layer's own may be asked for again (ogr2ogr does so for
  // every field of its source); any other field is refused.
  OGRErr CreateField(OGRFieldDefn* field, int approxOK) override;
  // The dataset's transaction: the legend is one document.
  OGRErr StartTransaction() override;
  OGRErr CommitTransaction() override;
  OGRErr RollbackTransaction() override;

 protected:
  // The feature with this FID, or null when there is none (deleted, out of
  // range). Fields the caller ignores are left unset and never decoded.
  virtual OGRFeature* makeFeature(GIntBig fid) = 0;
  // One past the highest FID there may be.
  virtual GIntBig fidLimit() = 0;
  virtual GIntBig liveCount() = 0;
  // True when a feature stands at the FID.
  virtual bool live(GIntBig fid) = 0;
  // A refusal: said through CPLError, OGRERR_FAILURE returned.
  OGRErr refuse(const std::string& why) const;
  // False (with the refusal said) when the dataset is read-only.
  bool writable() const;
  bool wanted(int field) const {
    return (only_ == nullptr || (*only_)[static_cast<size_t>(field)]) &&
           !defn_->GetFieldDefn(field)->IsIgnored();
  }
  // The feature with only the fields the attribute filter names, null
  // when there is none there or it does not pass the filter.
  OGRFeature* probe(GIntBig fid);
  // Whether the feature at `fid` passes the filter; *feature receives it
  // whole when it does and `whole` is asked.
  bool passes(GIntBig fid, bool whole, std::unique_ptr<OGRFeature>* feature);

  // The integer fields of the feature at `fid` (values[i] for field i;
  // others untouched), without building it: false when none is there.
  // Layers without a quick way keep the default, which has none.
  virtual bool integerFields(GIntBig fid, GIntBig* values) {
    (void)fid;
    (void)values;
    return false;
  }
  virtual bool hasIntegerFields() const { return false; }

  // A filter that compares integer fields with integer constants only
  // (and, or, not), tried on integerFields().
  struct Test {
    enum Kind { kAnd, kOr, kNot, kCompare } kind = kCompare;
    int op = 0;  // a comparison of ogr_swq.h
    int field = 0;
    GIntBig constant = 0;
    std::vector<Test> parts;
  };
  bool compileTest(const void* node, Test* test) const;
  static bool evaluate(const Test& test, const GIntBig* values);
  bool quick_ = false;
  Test test_;

  ClnDataset* dataset_;
  OGRFeatureDefn* defn_;
  GIntBig next_ = 0;
  // While a filter is tried: the fields it names (makeFeature sets these
  // only). queryFields_ is empty when the filter names something else than
  // the layer's fields; queryCovers_ when it names every field read.
  const std::vector<bool>* only_ = nullptr;
  std::vector<bool> queryFields_;
  bool queryCovers_ = false;
};

class ItemsLayer final : public ClnLayer {
 public:
  explicit ItemsLayer(ClnDataset* dataset);

  OGRErr ISetFeature(OGRFeature* feature) override;
  OGRErr ICreateFeature(OGRFeature* feature) override;
  OGRErr DeleteFeature(GIntBig fid) override;

 protected:
  OGRFeature* makeFeature(GIntBig fid) override;
  GIntBig fidLimit() override;
  GIntBig liveCount() override;
  bool live(GIntBig fid) override;
  bool integerFields(GIntBig fid, GIntBig* values) override;
  bool hasIntegerFields() const override { return true; }

 private:
  OGRErr replaceItem(OGRFeature* feature, signed char type);
  // The attribute block as the JSON form's text; false for none.
  bool attributesText(const unsigned char* block, size_t size, std::string* out);

  // The structure decoded last: its bytes, fields, record length (-1
  // when not known) and the text of the form up to its values.
  struct StructureMemo {
    bool known = false;
    std::string structure;
    std::vector<legendmodel::AttributeField> fields;
    int64_t recordLength = -1;
    std::string prefix;
  } memo_;
  legendmodel::Bytes record_;
  std::string text_;
};

class ClassesLayer final : public ClnLayer {
 public:
  explicit ClassesLayer(ClnDataset* dataset);

  OGRErr ISetFeature(OGRFeature* feature) override;
  OGRErr ICreateFeature(OGRFeature* feature) override;
  OGRErr DeleteFeature(GIntBig fid) override;

 protected:
  OGRFeature* makeFeature(GIntBig fid) override;
  GIntBig fidLimit() override;
  GIntBig liveCount() override;
  bool live(GIntBig fid) override;
};

class ClnDataset final : public GDALDataset {
 public:
  static int identify(GDALOpenInfo* info);
  static GDALDataset* open(GDALOpenInfo* info);

  ~ClnDataset() override;

  static GDALDataset* create(const char* name, int xSize, int ySize, int bands,
                             GDALDataType type, char** options);

  int GetLayerCount() override { return static_cast<int>(shown_.size()); }
  OGRLayer* GetLayer(int index) override;
  int TestCapability(const char* capability) override;
  void FlushCache(bool atClosing) override;
  char** GetFileList() override;
  OGRErr StartTransaction(int force) override;
  OGRErr CommitTransaction() override;
  OGRErr RollbackTransaction() override;
  OGRLayer* ICreateLayer(const char* name, OGRSpatialReference* srs, OGRwkbGeometryType type,
                         char** options) override;

  MapLegend& legend() { return *legend_; }
  const platform::CodePage& codePage() const { return *codePage_; }
  // The code page gives ASCII texts as they are.
  bool asciiKept() const { return asciiKept_; }
  const std::string& fileName() const { return path_; }
  bool updatable() const { return update_; }
  // The open option BINARY_AS_HEX: graphic and extra as strings of hex.
  bool binaryAsHex() const { return binaryAsHex_; }
  const legendmodel::LegendDefaults& defaults() const { return defaults_; }
  // Writes the changes through the library's save; true when there were
  // none or they are in the file. Within a transaction nothing is written
  // until it is committed.
  bool save();
  // An item was given the default graphic block of its type because the
  // feature gave none: counted, and said once when the dataset saves.
  void notedDefaultGraphic() { ++defaultGraphics_; }
  // The item at `position` of a damaged legend has a record that cannot
  // be read: it is left out of the layer (and listed in the metadata).
  bool unreadable(int position) const {
    return position >= 0 && static_cast<size_t>(position) < unreadable_.size() &&
           unreadable_[static_cast<size_t>(position)];
  }
  GIntBig unreadableCount() const { return unreadableCount_; }

 private:
  ClnDataset() = default;

  // What identifies the version of the file that the legend was read
  // from: a save is refused when the file is no longer that version.
  struct FileStamp {
    bool known = false;
    unsigned long long device = 0, inode = 0;
    long long size = 0, seconds = 0, nanoseconds = 0;
    bool operator==(const FileStamp& o) const {
      return known == o.known && device == o.device && inode == o.inode && size == o.size &&
             seconds == o.seconds && nanoseconds == o.nanoseconds;
    }
  };
  static FileStamp stampOf(const std::string& path);
  // Reads the legend from the file again (read-only), stamped before.
  bool load();
  bool writeChanges();
  void sayDefaultGraphics();
  void saySuiteLimit();

  std::string path_;
  FileStamp stamp_;
  // Write access was taken once (the backup made): a legend read again
  // after a save takes it again without a new backup.
  bool writeAccessTaken_ = false;
  bool inTransaction_ = false;
  long long defaultGraphics_ = 0;
  // A save wrote more items or classes than the desktop suite reads: said
  // once for the dataset, however many saves follow.
  bool suiteLimitSaid_ = false;
  std::vector<bool> unreadable_;
  GIntBig unreadableCount_ = 0;
  // What the last load gave: its outcome, and for a damaged file what it
  // left out, in the words every front end uses.
  int32_t loadOutcome_ = LEG_OUTCOME_NONE;
  std::string loadDamage_;
  std::vector<OGRLayer*> shown_;
  bool update_ = false;
  bool binaryAsHex_ = false;
  std::unique_ptr<MapLegend> legend_;
  std::shared_ptr<const platform::CodePage> codePage_;
  bool asciiKept_ = false;
  legendmodel::LegendDefaults defaults_;
  std::unique_ptr<ItemsLayer> items_;
  std::unique_ptr<ClassesLayer> classes_;
};

// The library's messages, said through CPLError; installed once, when the
// driver registers.
void installMessageHandler();

}  // namespace clngdal

#endif  // LEGENDKIT_GDAL_CLN_DATASET_H
