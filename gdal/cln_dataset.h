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
  int TestCapability(const char* capability) override;
  OGRErr SyncToDisk() override;
  GDALDataset* GetDataset() override;

 protected:
  // The feature with this FID, or null when there is none (deleted, out of
  // range). Fields the caller ignores are left unset and never decoded.
  virtual OGRFeature* makeFeature(GIntBig fid) = 0;
  // One past the highest FID there may be.
  virtual GIntBig fidLimit() = 0;
  virtual GIntBig liveCount() = 0;
  // A refusal: said through CPLError, OGRERR_FAILURE returned.
  OGRErr refuse(const std::string& why) const;
  // False (with the refusal said) when the dataset is read-only.
  bool writable() const;
  bool wanted(int field) const { return !defn_->GetFieldDefn(field)->IsIgnored(); }

  ClnDataset* dataset_;
  OGRFeatureDefn* defn_;
  GIntBig next_ = 0;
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
};

class ClnDataset final : public GDALDataset {
 public:
  static int identify(GDALOpenInfo* info);
  static GDALDataset* open(GDALOpenInfo* info);

  ~ClnDataset() override;

  int GetLayerCount() override { return 2; }
  OGRLayer* GetLayer(int index) override;
  int TestCapability(const char* capability) override;
  void FlushCache(bool atClosing) override;

  MapLegend& legend() { return *legend_; }
  const platform::CodePage& codePage() const { return *codePage_; }
  const std::string& fileName() const { return path_; }
  bool updatable() const { return update_; }
  // The open option BINARY_AS_HEX: graphic and extra as strings of hex.
  bool binaryAsHex() const { return binaryAsHex_; }
  const legendmodel::LegendDefaults& defaults() const { return defaults_; }
  // Writes the changes through the library's save; true when there were
  // none or they are in the file.
  bool save();

 private:
  ClnDataset() = default;

  std::string path_;
  bool update_ = false;
  bool binaryAsHex_ = false;
  std::unique_ptr<MapLegend> legend_;
  std::shared_ptr<const platform::CodePage> codePage_;
  legendmodel::LegendDefaults defaults_;
  std::unique_ptr<ItemsLayer> items_;
  std::unique_ptr<ClassesLayer> classes_;
};

// The library's messages, said through CPLError; installed once, when the
// driver registers.
void installMessageHandler();

}  // namespace clngdal

#endif  // LEGENDKIT_GDAL_CLN_DATASET_H
