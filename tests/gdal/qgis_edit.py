"""QGIS, headless, edits a legend through the CLN driver.

A PyQGIS script as a GIS user would write it: load `legend.CLN|layername=items`,
read every feature, change one attribute through the layer's edit buffer,
commit; clntool info then shows the change in the file. Then: an edit after
a committed delete lands on the item shown, a commit over another
program's change is refused, and Save Features As writes every feature
and field to GPKG, CSV and GeoJSON. One QGIS process
(it starts slowly); the driver comes from GDAL_DRIVER_PATH. QGIS keeps its
profile, settings and runtime files in a folder of the test's own, removed
afterwards.
"""
import json
import os
import subprocess
import sys
import tempfile

CLNTOOL = os.environ["CLNTOOL"]


def info(path):
    out = subprocess.run([CLNTOOL, "info", "--format", "json", "--codepage", "UTF-8", path],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def main():
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as home, tempfile.TemporaryDirectory() as folder:
        for variable, sub in [("HOME", ""), ("XDG_DATA_HOME", "data"),
                              ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                              ("XDG_RUNTIME_DIR", "runtime")]:
            os.environ[variable] = os.path.join(home, sub)
            os.makedirs(os.environ[variable], mode=0o700, exist_ok=True)
        from qgis.core import (QgsApplication, QgsCoordinateTransformContext,
                               QgsVectorFileWriter, QgsVectorLayer)

        path = os.path.join(folder, "legend.CLN")
        subprocess.run([CLNTOOL, "demo", "--codepage", "UTF-8", path, "-q"], check=True)
        before = info(path)

        QgsApplication.setPrefixPath("/usr", True)
        app = QgsApplication([], False)
        app.initQgis()
        layer = QgsVectorLayer(path + "|layername=items", "items", "ogr")
        expect(layer.isValid(), "the items layer loads")
        if layer.isValid():
            expect(layer.dataProvider().storageType() == "CLN",
                   "the layer comes from the CLN driver: " + layer.dataProvider().storageType())
            features = list(layer.getFeatures())
            expect([f["primary_text"] for f in features] ==
                   [i["primaryText"] for i in before["items"]], "every feature, every text")
            expect([f["code"] for f in features] == [i["code"] for i in before["items"]],
                   "every code")
            # QGIS opens the layer for update when it loads: no file yet.
            expect(sorted(os.listdir(folder)) == ["legend.CLN"], "no backup on loading")

            river = next(f for f in features if f["secondary_text"] == "River")
            code = layer.fields().indexFromName("code")
            expect(layer.startEditing(), "editing starts")
            expect(layer.changeAttributeValue(river.id(), code, 4242), "the edit buffer takes it")
            committed = layer.commitChanges()
            expect(committed, "the commit: " + "; ".join(layer.commitErrors()))
        del layer

        # A delete committed, then an edit of what the layer shows (QGIS
        # reads through a fresh connection and writes through the one that
        # saved): the edit lands on the item shown.
        path1 = os.path.join(folder, "fids.CLN")
        subprocess.run([CLNTOOL, "demo", "--codepage", "UTF-8", path1, "-q"], check=True)
        layer = QgsVectorLayer(path1 + "|layername=items", "items", "ogr")
        code = layer.fields().indexFromName("code")
        first = next(layer.getFeatures())
        expect(layer.startEditing() and layer.deleteFeature(first.id()) and layer.commitChanges(),
               "the delete is committed: " + "; ".join(layer.commitErrors()))
        # What a fresh connection shows, changed through the layer that
        # committed the delete.
        fresh = QgsVectorLayer(path1 + "|layername=items", "fresh", "ogr")
        shown = next(f for f in fresh.getFeatures() if f["primary_text"] == "高速公路")
        del fresh
        expect(layer.startEditing() and layer.changeAttributeValue(shown.id(), code, 4444) and
               layer.commitChanges(), "the edit is committed: " + "; ".join(layer.commitErrors()))
        del layer
        items = info(path1)["items"]
        changed = [i["primaryText"] for i in items if i["code"] == 4444]
        expect(changed == ["高速公路"], f"the edit reached the item shown: {changed}")

        # Another program's UPDATE while the layer is open, then a commit
        # of another edit: the commit is refused, the UPDATE stays.
        path2 = os.path.join(folder, "writers.CLN")
        subprocess.run([CLNTOOL, "demo", "--codepage", "UTF-8", path2, "-q"], check=True)
        layer = QgsVectorLayer(path2 + "|layername=items", "items", "ogr")
        features = list(layer.getFeatures())
        subprocess.run(["ogrinfo", path2, "-dialect", "SQLite", "-sql",
                        "UPDATE items SET code = 99 WHERE position = 4"],
                       check=True, capture_output=True)
        expect(layer.startEditing(), "editing starts")
        layer.changeAttributeValue(features[1].id(), code, 555)
        committed = layer.commitChanges()
        errors = "; ".join(layer.commitErrors())
        expect(not committed and "changed since it was opened" in errors,
               "the commit over the other change is refused: " + errors)
        layer.rollBack()
        del layer
        codes = [i["code"] for i in info(path2)["items"]]
        expect(codes[4] == 99 and codes[1] == 1002, f"the other program's change stays: {codes}")

        # Export with every field and every feature, by default.
        layer = QgsVectorLayer(path + "|layername=items", "items", "ogr")
        names = [f.name() for f in layer.fields()]
        for driver, suffix in [("GPKG", "gpkg"), ("CSV", "csv"), ("GeoJSON", "geojson")]:
            target = os.path.join(folder, "export." + suffix)
            options = QgsVectorFileWriter.SaveVectorOptions()
            options.driverName = driver
            result = QgsVectorFileWriter.writeAsVectorFormatV3(
                layer, target, QgsCoordinateTransformContext(), options)
            expect(result[0] == QgsVectorFileWriter.NoError, f"{driver} export: {result}")
            exported = QgsVectorLayer(target, "export", "ogr")
            expect(exported.featureCount() == layer.featureCount(),
                   f"{driver}: {exported.featureCount()} of {layer.featureCount()} features")
            got = [f.name() for f in exported.fields() if f.name() != "fid"]
            expect(got == names, f"{driver}: every field: {got}")
            # GeoJSON's reader gives the object back as an object.
            river = [f["attributes"] if isinstance(f["attributes"], dict)
                     else json.loads(f["attributes"])
                     for f in exported.getFeatures() if f["secondary_text"] == "River"]
            expect(len(river) == 1 and river[0]["values"][0] == "河流",
                   f"{driver}: the attributes: {river}")
            del exported
        del layer
        app.exitQgis()

        after = info(path)
        codes = [i["code"] for i in after["items"]]
        expected = [4242 if i["secondaryText"] == "River" else i["code"]
                    for i in before["items"]]
        expect(codes == expected, f"clntool info shows the change: {codes}")
        left = sorted(n for n in os.listdir(folder) if n.startswith("legend."))
        expect(left == ["legend.CLN", "legend.CLN~"],
               f"the backup of the first save, and nothing else: {left}")

    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
