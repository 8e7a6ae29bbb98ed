"""QGIS, headless, edits a legend through the CLN driver.

A PyQGIS script as a GIS user would write it: load `legend.CLN|layername=items`,
read every feature, change one attribute through the layer's edit buffer,
commit; clntool info then shows the change in the file. One QGIS process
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
        from qgis.core import QgsApplication, QgsVectorLayer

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
        app.exitQgis()

        after = info(path)
        codes = [i["code"] for i in after["items"]]
        expected = [4242 if i["secondaryText"] == "River" else i["code"]
                    for i in before["items"]]
        expect(codes == expected, f"clntool info shows the change: {codes}")
        expect(sorted(os.listdir(folder)) == ["legend.CLN", "legend.CLN~"],
               "the backup of the first save, and nothing else")

    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
