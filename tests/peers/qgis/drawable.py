# Loads map files in QGIS, headless, as a user's drag into the map does, and tells what it draws.
# For each file: "FILE sublayers=N valid=0|1 type=Point|Polygon|... features=N drawable=N
# extent=XMIN,YMIN,XMAX,YMAX|empty", then "  NAME X Y" per drawable feature (its centroid). A
# feature is drawable when its geometry is not empty and of the layer's one type (QGIS draws no
# layer of unknown or mixed type); more than one sublayer means QGIS asks the user to choose.
import os
import sys

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

from qgis.core import (Qgis, QgsApplication, QgsProviderRegistry, QgsVectorLayer, QgsWkbTypes)

# "--profile DIR" first: QGIS keeps its settings there, not in the user's home.
args = sys.argv[1:]
profile = ""
if len(args) >= 2 and args[0] == "--profile":
    profile, args = args[1], args[2:]
app = QgsApplication([], False, profile)
app.initQgis()
for path in args:
    # More than one sublayer makes QGIS ask which to add; one is added as it is.
    sublayers = QgsProviderRegistry.instance().querySublayers(
        path, Qgis.SublayerQueryFlag.ResolveGeometryType)
    layer = QgsVectorLayer(path, os.path.basename(path), "ogr")
    drawn = []
    drawableTypes = (QgsWkbTypes.PointGeometry, QgsWkbTypes.LineGeometry,
                     QgsWkbTypes.PolygonGeometry)
    if layer.isValid():
        for f in layer.getFeatures():
            g = f.geometry()
            if g is None or g.isNull() or g.isEmpty():
                continue
            if layer.geometryType() not in drawableTypes or g.type() != layer.geometryType():
                continue
            c = g.centroid().asPoint()
            names = [n for n in ("name", "Name") if n in f.fields().names()]
            name = f[names[0]] if names else "?"
            drawn.append("  %s %.8f %.8f" % (name, c.x(), c.y()))
        e = layer.extent()
        # (One point's extent has no area, and is still where the map goes.)
        if e.isNull() or e.xMinimum() > e.xMaximum() or e.yMinimum() > e.yMaximum():
            extent = "empty"
        else:
            extent = "%.8f,%.8f,%.8f,%.8f" % (e.xMinimum(), e.yMinimum(), e.xMaximum(),
                                              e.yMaximum())
        kind = QgsWkbTypes.geometryDisplayString(layer.geometryType())
        count = layer.featureCount()
    else:
        extent, kind, count = "none", "none", 0
    print("%s sublayers=%d valid=%d type=%s features=%d drawable=%d extent=%s" %
          (path, len(sublayers), 1 if layer.isValid() else 0, kind, count, len(drawn), extent))
    for line in drawn:
        print(line)
sys.stdout.flush()
# QGIS's own tear-down can crash a headless process after the work is done: end here.
os._exit(0)
