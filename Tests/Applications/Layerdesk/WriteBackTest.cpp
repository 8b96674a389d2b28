// The write-back of the aligned position: a slice whose tiles were moved is
// dragged back by hand, stored, and then exported by the real Panoprint like
// its neighbour; every other attribute keeps its bytes. A store without a
// drag since the last placement is refused; a tile is written with its
// aligned centre only; a tile that cannot be read leaves the slice untouched;
// a store the disk refuses is a failure that shows what the file holds.
#include "Layerdesk.h"
#include "LayerdeskTestSupport.h"
#include "QVLNMovingSliceBox.h"
#include "VLNCompositionRenderer.h"

#include "DVX/DVXTestUtil.h"
#include "QtSupport/QVLNApplication.h"
#include "Support/Archives/SyntheticArchive.h"
#include "Support/FullDisk/FullDisk.h"
#include "Support/Process.h"
#include "Support/Qt/QtTestMain.h"
#include "Support/Qt/ScriptedDialogs.h"

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

#include <cmath>
#include <filesystem>
#include <sstream>

using namespace LayerdeskTest;

namespace
{
using Snapshot = std::map<std::string, std::map<std::string, std::string>>;

// Three slices of 2 x 2 tiles of 64 x 48 pixels at 0.5 microns per pixel:
// a one-tile region of 56 x 42 pixels.
VLNTest::SyntheticArchiveSpec threeSlices()
{
  VLNTest::SyntheticArchiveSpec spec;
  spec.slices = 3;
  spec.firstSlice = 1;
  spec.nx = 2;
  spec.ny = 2;
  spec.overlap = 0.25;
  return spec;
}

// The attributes of every slice group and tile dataset.
Snapshot snapshot(const GeneratedArchive& a)
{
  Snapshot all;
  for(const VLNTest::SyntheticSlice& s : a.truth.slices)
  {
    all[s.groupPath] = attributeBytes(a.path, s.groupPath);
    for(const VLNTest::SyntheticTile& t : s.tiles)
    {
      all[t.datasetPath] = attributeBytes(a.path, t.datasetPath);
    }
  }
  return all;
}

// What differs between two snapshots: "path:attribute" for each changed,
// added or removed attribute.
QStringList differences(const Snapshot& before, const Snapshot& after)
{
  QStringList out;
  for(const auto& object : before)
  {
    const auto& now = after.at(object.first);
    for(const auto& a : object.second)
    {
      const auto it = now.find(a.first);
      if(it == now.end() || it->second != a.second)
      {
        out << QString::fromStdString(object.first + ":" + a.first);
      }
    }
    for(const auto& a : now)
    {
      if(object.second.count(a.first) == 0)
      {
        out << QString::fromStdString(object.first + ":" + a.first + " (added)");
      }
    }
  }
  out.sort();
  return out;
}

QStringList centresOf(int slice, const VLNTest::SyntheticArchiveTruth& truth, bool withSliceCentre)
{
  QStringList out;
  const VLNTest::SyntheticSlice& s = truth.slice(slice);
  if(withSliceCentre)
  {
    out << QString::fromStdString(s.groupPath + ":ImageCoordinateU") << QString::fromStdString(s.groupPath + ":ImageCoordinateV");
  }
  for(const VLNTest::SyntheticTile& t : s.tiles)
  {
    out << QString::fromStdString(t.datasetPath + ":ImageCoordinateU") << QString::fromStdString(t.datasetPath + ":ImageCoordinateV");
  }
  out.sort();
  return out;
}

// Panoprint's export of the slices first..last over the region (microns).
VLNTest::ProcessResult panoprint(const std::string& archive, int first, int last, const std::string& prefix,
                                 double x, double y, double w, double h)
{
  std::ostringstream command;
  command << VLNTest::shellQuote(VLNTest::programPath("Panoprint")) << " -i " << VLNTest::shellQuote(archive)
          << " -s " << first << " -e " << last << " -o " << VLNTest::shellQuote(prefix) << " --voiOrigin -x " << x
          << " -y " << y << " --voiSize -w " << w << " -h " << h << " 2>&1";
  return VLNTest::runCommand(command.str());
}

// The largest and the mean grey difference of two images of one size.
void compare(const QImage& a, const QImage& b, int& largest, double& mean)
{
  largest = 0;
  double sum = 0;
  for(int y = 0; y < a.height(); ++y)
  {
    for(int x = 0; x < a.width(); ++x)
    {
      const int d = std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
      largest = std::max(largest, d);
      sum += d;
    }
  }
  mean = sum / (double(a.width()) * a.height());
}

// The moving image dragged by (dx, dy) display pixels (zoom 1: image pixels).
void dragMovingBy(Layerdesk& window, int dx, int dy)
{
  drag(canvas(window), QPointF(20, 20), QPointF(20 + dx, 20 + dy));
}

QPushButton* storeButton(Layerdesk& window)
{
  return movingPanel(window)->storeAlignedButton;
}
} // namespace

class WriteBackTest : public QObject
{
  Q_OBJECT

private slots:
  void initTestCase() { QVLN::setUpApplication(*qApp, "Layerdesk"); }

  void draggedBackAndStoredTheSliceExportsLikeItsNeighbour()
  {
    GeneratedArchive s(threeSlices());
    const int dx = 5, dy = -3;
    s.offsetTiles(2, dx, dy);
    const float x0 = s.truth.originX + 4.0f, y0 = s.truth.originY + 4.0f;
    const float w = 40.0f, h = 30.0f;
    // Before: the moved slice does not match its neighbour.
    const std::string before = s.dir.file("before_");
    {
      const VLNTest::ProcessResult r = panoprint(s.path, 1, 2, before, x0, y0, w, h);
      QVERIFY2(r.status == 0, r.output.c_str());
    }
    int largest = 0;
    double mean = 0;
    compare(QImage(QString::fromStdString(before + "2.tif")), QImage(QString::fromStdString(before + "1.tif")), largest, mean);
    QVERIFY2(mean > 5.0, qPrintable(QString::number(mean)));
    const Snapshot original = snapshot(s);

    {
      VLNTest::ScopedDialogs dialogs;
      Layerdesk window;
      openThroughDialog(window, *dialogs, s.qpath());
      QVLNMovingSliceBox* moving = movingPanel(window);
      QCOMPARE(moving->sliceInfo->sliceNumber, 2);
      QCOMPARE(canvas(window)->getMovingImage().size(), QSize(56, 42));
      dragMovingBy(window, -dx, -dy);
      float ax, ay;
      moving->getAsAligned(ax, ay);
      QCOMPARE(ax, s.truth.originX - dx * s.truth.scaleX);
      QCOMPARE(ay, s.truth.originY - dy * s.truth.scaleY);
      const std::string printed = logged([&] { storeButton(window)->click(); });
      QVERIFY2(printed.find("Error") == std::string::npos, printed.c_str());

      // Flushed at once: a copy of the file taken now holds the new centres.
      const std::string copy = s.dir.file("copy.dvx");
      std::filesystem::copy_file(s.path, copy);
      QCOMPARE(readFloatAttribute(copy, s.truth.slice(2).tiles[1].datasetPath, "ImageCoordinateU"),
               s.truth.slice(2).tiles[1].storedCentreU);
      // Meanwhile the archive is the window's: another program is told so.
      const VLNTest::ProcessResult held = panoprint(s.path, 1, 1, s.dir.file("held_"), x0, y0, w, h);
      QVERIFY(held.status != 0);
      QVERIFY2(held.output.find("] The archive is in use by another program: " + s.path) != std::string::npos,
               held.output.c_str());

      // Reloaded where it was stored: the image stays where it was dragged.
      float ox, oy;
      moving->getRoiOrigin(ox, oy);
      QCOMPARE(ox, ax);
      QCOMPARE(oy, ay);
      QCOMPARE(canvas(window)->getMovingImagePos(), QPointF(-dx, -dy));
      QVERIFY(!canvas(window)->movingImageDragged());
    }

    // Only the slice centre and the tile centres of slice 2 changed; the tiles
    // are back where they were before they were moved.
    const Snapshot after = snapshot(s);
    QCOMPARE(differences(original, after), centresOf(2, s.truth, true));
    const VLNTest::SyntheticSlice& slice2 = s.truth.slice(2);
    for(const VLNTest::SyntheticTile& t : slice2.tiles)
    {
      QCOMPARE(readFloatAttribute(s.path, t.datasetPath, "ImageCoordinateU"), t.storedCentreU);
      QCOMPARE(readFloatAttribute(s.path, t.datasetPath, "ImageCoordinateV"), t.storedCentreV);
    }
    QCOMPARE(readFloatAttribute(s.path, slice2.groupPath, "ImageCoordinateU"), s.truth.sliceCentreU - dx * s.truth.scaleX);
    QCOMPARE(readFloatAttribute(s.path, slice2.groupPath, "ImageCoordinateV"), s.truth.sliceCentreV - dy * s.truth.scaleY);

    // Panoprint's export of the stored slice matches its neighbour.
    const std::string prefix = s.dir.file("after_");
    const VLNTest::ProcessResult r = panoprint(s.path, 1, 2, prefix, x0, y0, w, h);
    QVERIFY2(r.status == 0, r.output.c_str());
    const QImage one(QString::fromStdString(prefix + "1.tif"));
    const QImage two(QString::fromStdString(prefix + "2.tif"));
    QCOMPARE(one.size(), QSize(80, 60));
    QCOMPARE(two.size(), one.size());
    compare(two, one, largest, mean);
    qInfo("stored slice against its neighbour: largest grey difference %d, mean %.4f", largest, mean);
    QVERIFY2(largest <= 1, qPrintable(QString("largest difference %1").arg(largest)));
  }

  void aStoreNeedsADragSinceTheLastPlacement_data()
  {
    QTest::addColumn<QString>("between");
    QTest::addColumn<bool>("stored");
    QTest::newRow("drag, then store") << QString("nothing") << true;
    QTest::newRow("no drag at all") << QString("no drag") << false;
    // A zoom change keeps the drag: the user's work is not thrown away.
    QTest::newRow("drag, zoom change") << QString("zoom") << true;
    QTest::newRow("drag, Fit In Window") << QString("fit") << true;
    QTest::newRow("drag, fixed slice loaded") << QString("fixed load") << false;
    QTest::newRow("drag, moving region updated") << QString("moving roi") << false;
    QTest::newRow("drag, fixed region updated") << QString("fixed roi") << false;
    QTest::newRow("drag, stored, store again") << QString("stored") << false;
  }
  void aStoreNeedsADragSinceTheLastPlacement()
  {
    QFETCH(QString, between);
    QFETCH(bool, stored);
    GeneratedArchive s(threeSlices());
    const Snapshot original = snapshot(s);
    {
      VLNTest::ScopedDialogs dialogs;
      Layerdesk window;
      openThroughDialog(window, *dialogs, s.qpath());
      if(between != "no drag")
      {
        dragMovingBy(window, 3, 2);
      }
      if(between == "zoom")
      {
        window.findChild<QComboBox*>("zoomCBox")->setCurrentIndex(6);
      }
      else if(between == "fit")
      {
        window.findChild<QComboBox*>("zoomCBox")->setCurrentIndex(9);
      }
      else if(between == "fixed load")
      {
        fixedPanel(window)->loadSliceButton->click();
      }
      else if(between == "moving roi")
      {
        movingPanel(window)->updateROIButton->click();
      }
      else if(between == "fixed roi")
      {
        fixedPanel(window)->updateROIButton->click();
      }
      else if(between == "stored")
      {
        storeButton(window)->click();
      }
      if(!stored && between != "no drag")
      {
        // Every placement starts the registered origin at the slice's own origin.
        float ax, ay;
        movingPanel(window)->getAsAligned(ax, ay);
        float origin[2];
        movingPanel(window)->sliceInfo->getImageOrigin(origin);
        QCOMPARE(ax, origin[0]);
        QCOMPARE(ay, origin[1]);
      }
      // Read while the window holds the archive.
      const Snapshot beforeStore = snapshot(s);
      QVERIFY(!beforeStore.at(s.truth.slice(2).groupPath).empty());
      const std::string printed = logged([&] { storeButton(window)->click(); });
      const std::string refusal =
          "] The moving slice has not been dragged since it was placed: no aligned position is stored\n";
      QCOMPARE(printed.find(refusal) == std::string::npos, stored);
      if(!stored && between == "stored")
      {
        QCOMPARE(differences(beforeStore, snapshot(s)), QStringList());
      }
    }
    const QStringList changed = differences(original, snapshot(s));
    QCOMPARE(changed, (stored || between == "stored") ? centresOf(2, s.truth, true) : QStringList());
  }

  // A store writes only the slice that the moving panel names and holds as
  // loaded, against a fixed slice that is loaded: after a load that failed,
  // or with another number in the moving box, or with the same slice in both
  // panels, the store is refused with the reason and the archive keeps every
  // byte. Five slices 1..5, slice 3's group gone (its folder was missing at
  // import).
  void aStoreOfASliceThatIsNotLoadedIsRefused_data()
  {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("reason");
    QTest::newRow("Next Slice onto the missing slice")
        << QString("next") << QString("Slice 3 is not in the archive");
    QTest::newRow("Next Slice onto a slice that cannot be read")
        << QString("unreadable next")
        << QString("Could not read the slice info from the DVX file for dataset '/Data/3'");
    QTest::newRow("another number typed into the moving box")
        << QString("type 4")
        << QString("The moving panel shows slice 4, but slice 2 is loaded (\"Load New Slice\" loads it)");
    QTest::newRow("the fixed slice failed to load")
        << QString("fixed 3")
        << QString("No fixed slice is loaded to align slice 2 against (Slice 3 is not in the archive)");
    QTest::newRow("no archive open") << QString("no archive") << QString("No archive is open");
    // Previous Slice from fixed 1, moving 2 puts slice 1 in both panels.
    QTest::newRow("the same slice in both panels")
        << QString("previous") << QString("Both panels show slice 1 (a slice is not aligned against itself)");
  }
  void aStoreOfASliceThatIsNotLoadedIsRefused()
  {
    QFETCH(QString, before);
    QFETCH(QString, reason);
    VLNTest::SyntheticArchiveSpec spec = threeSlices();
    spec.slices = 5;
    spec.scale = 0.37f;
    GeneratedArchive s(spec);
    if(before == "unreadable next")
    {
      deleteAttribute(s.path, "/Data/3", "ImageCoordinateV");
    }
    else
    {
      removeObject(s.path, "/Data/3");
    }
    const Snapshot original = snapshot(s);
    const std::string bytes = VLNTest::readFile(s.path);
    std::string printed;
    {
      VLNTest::ScopedDialogs dialogs;
      Layerdesk window;
      if(before != "no archive")
      {
        openThroughDialog(window, *dialogs, s.qpath());
        QCOMPARE(movingPanel(window)->sliceInfo->sliceNumber, 2);
      }
      logged([&] {
        if(before.endsWith("next"))
        {
          window.findChild<QPushButton*>("nextSlice")->click();
        }
        else if(before == "previous")
        {
          window.findChild<QPushButton*>("previousSlice")->click();
          QCOMPARE(fixedPanel(window)->sliceInfo->sliceNumber, 1);
          QCOMPARE(movingPanel(window)->sliceInfo->sliceNumber, 1);
        }
        else if(before == "type 4")
        {
          movingPanel(window)->slice->setValue(4);
        }
        else if(before == "fixed 3")
        {
          fixedPanel(window)->slice->setValue(3);
          fixedPanel(window)->loadSliceButton->click();
        }
      });
      // The user drags by 10 pixels where the moving image was, and stores.
      dragMovingBy(window, 10, 0);
      printed = logged([&] { storeButton(window)->click(); });
      const QString refusal = reason + ": no aligned position is stored";
      QCOMPARE(window.statusBar()->currentMessage(), refusal);
      QVERIFY2(printed.find("] " + refusal.toStdString() + "\n") != std::string::npos, printed.c_str());
      QVERIFY(dialogs->callsOf("critical").empty());
      // Read while the window holds the archive: nothing written.
      QCOMPARE(differences(original, snapshot(s)), QStringList());
    }
    QVERIFY(VLNTest::readFile(s.path) == bytes);
    QCOMPARE(differences(original, snapshot(s)), QStringList());
  }

  // Back from a load that failed, the slice loaded again is stored as dragged,
  // and the status bar says which slice was stored.
  void afterALoadThatFailedTheSliceLoadedAgainIsStored()
  {
    VLNTest::SyntheticArchiveSpec spec = threeSlices();
    spec.slices = 5;
    spec.scale = 0.37f;
    GeneratedArchive s(spec);
    removeObject(s.path, "/Data/3");
    const Snapshot original = snapshot(s);
    {
      VLNTest::ScopedDialogs dialogs;
      Layerdesk window;
      openThroughDialog(window, *dialogs, s.qpath());
      logged([&] {
        window.findChild<QPushButton*>("nextSlice")->click();
        window.findChild<QPushButton*>("previousSlice")->click();
      });
      QCOMPARE(window.statusBar()->currentMessage(), QString());
      QCOMPARE(movingPanel(window)->sliceInfo->sliceNumber, 2);
      dragMovingBy(window, 10, -4);
      const std::string printed = logged([&] { storeButton(window)->click(); });
      QVERIFY2(printed.find("Error") == std::string::npos, printed.c_str());
      QCOMPARE(window.statusBar()->currentMessage(), QString("Aligned position of slice 2 stored"));
    }
    QCOMPARE(differences(original, snapshot(s)), centresOf(2, s.truth, true));
    // (10, -4) pixels of 0.37 microns, to float precision at stage coordinates of 1000 and 2000.
    const double moved[2] = {readFloatAttribute(s.path, "/Data/2", "ImageCoordinateU") - s.truth.sliceCentreU,
                             readFloatAttribute(s.path, "/Data/2", "ImageCoordinateV") - s.truth.sliceCentreV};
    QVERIFY2(std::fabs(moved[0] - 3.7) < 1e-3 && std::fabs(moved[1] + 1.48) < 1e-3,
             qPrintable(QString("%1, %2").arg(moved[0], 0, 'g', 9).arg(moved[1], 0, 'g', 9)));
  }

  void theStoredCentreIsWhatTheDragSays_data()
  {
    QTest::addColumn<int>("dragZoom");          // index in the zoom list
    QTest::addColumn<QPoint>("dragged");        // display pixels
    QTest::addColumn<QList<int>>("laterZooms"); // chosen after the drag
    QTest::addColumn<QPoint>("movingRoiShift"); // image pixels
    QTest::addColumn<QPoint>("fixedRoiShift");  // image pixels
    QTest::addColumn<double>("rotation");       // degrees shown on the canvas
    QTest::newRow("at 100 %, then 400 % and Fit In Window")
        << 4 << QPoint(-5, 3) << QList<int>{7, 9} << QPoint() << QPoint() << 0.0;
    QTest::newRow("at 200 %, other region origins, canvas turned")
        << 6 << QPoint(8, -6) << QList<int>{} << QPoint(6, -4) << QPoint(2, 1) << 12.5;
    QTest::newRow("at 200 %, other region origins, then 50 % and 400 %")
        << 6 << QPoint(-4, 10) << QList<int>{3, 7} << QPoint(-3, 2) << QPoint(1, 5) << -7.25;
  }
  void theStoredCentreIsWhatTheDragSays()
  {
    QFETCH(int, dragZoom);
    QFETCH(QPoint, dragged);
    QFETCH(QList<int>, laterZooms);
    QFETCH(QPoint, movingRoiShift);
    QFETCH(QPoint, fixedRoiShift);
    QFETCH(double, rotation);
    GeneratedArchive s(threeSlices());
    const Snapshot original = snapshot(s);
    const float sx = s.truth.scaleX, sy = s.truth.scaleY;
    // At zoom z a drag of d display pixels moves the slice by d / z image pixels.
    double z = 0;
    {
      VLNTest::ScopedDialogs dialogs;
      Layerdesk window;
      openThroughDialog(window, *dialogs, s.qpath());
      QVLNMovingSliceBox* moving = movingPanel(window);
      VLNCompositionRenderer* view = canvas(window);
      const auto shiftRoi = [&](QVLNSliceBox* panel, const QPoint& by) {
        float x, y;
        panel->getRoiOrigin(x, y);
        panel->findChild<QLineEdit*>("roiOriginX")->setText(QString::number(x + by.x() * sx, 'g', 9));
        panel->findChild<QLineEdit*>("roiOriginY")->setText(QString::number(y + by.y() * sy, 'g', 9));
        panel->updateROIButton->click();
      };
      shiftRoi(fixedPanel(window), fixedRoiShift);
      shiftRoi(moving, movingRoiShift);
      auto* zoom = window.findChild<QComboBox*>("zoomCBox");
      zoom->setCurrentIndex(dragZoom);
      z = view->zoomFactor;
      moving->rotationSB->setValue(rotation);
      QCOMPARE(view->getRotation(), rotation);
      // Placed by the difference of the region origins.
      const QPointF placed = view->getMovingImagePos();
      QCOMPARE(placed, QPointF(movingRoiShift - fixedRoiShift) * z);
      const QPointF grip = placed + QPointF(20, 20);
      drag(view, grip, grip + dragged);
      QVERIFY(view->movingImageDragged());
      float ax, ay;
      moving->getAsAligned(ax, ay);
      for(int later : laterZooms)
      {
        const double before = view->zoomFactor;
        const QPointF at = view->getMovingImagePos();
        zoom->setCurrentIndex(later);
        // The image keeps its place on the fixed slice, and counts as dragged.
        QCOMPARE(view->getMovingImagePos(), at * (view->zoomFactor / before));
        QVERIFY(view->movingImageDragged());
        float bx, by;
        moving->getAsAligned(bx, by);
        QCOMPARE(bx, ax);
        QCOMPARE(by, ay);
        QCOMPARE(moving->findChild<QLineEdit*>("asAlignedX")->text(), QVLNSliceBox::numberText(ax));
      }
      const std::string printed = logged([&] { storeButton(window)->click(); });
      QVERIFY2(printed.find("Error") == std::string::npos, printed.c_str());
      QCOMPARE(window.statusBar()->currentMessage(), QString("Aligned position of slice 2 stored"));
    }
    const QPointF moved(dragged.x() / z, dragged.y() / z);
    QCOMPARE(readFloatAttribute(s.path, "/Data/2", "ImageCoordinateU"),
             static_cast<float>(s.truth.sliceCentreU + moved.x() * sx));
    QCOMPARE(readFloatAttribute(s.path, "/Data/2", "ImageCoordinateV"),
             static_cast<float>(s.truth.sliceCentreV + moved.y() * sy));
    for(const VLNTest::SyntheticTile& t : s.truth.slice(2).tiles)
    {
      QCOMPARE(readFloatAttribute(s.path, t.datasetPath, "ImageCoordinateU"), static_cast<float>(t.storedCentreU + moved.x() * sx));
      QCOMPARE(readFloatAttribute(s.path, t.datasetPath, "ImageCoordinateV"), static_cast<float>(t.storedCentreV + moved.y() * sy));
    }
    // The turn shown on the canvas is not stored: only the centres changed.
    QCOMPARE(differences(original, snapshot(s)), centresOf(2, s.truth, true));
  }

  void everyStoreOutcomeReachesTheWindow_data()
  {
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("box");
    QTest::newRow("stored") << QString("stored") << QString("Aligned position of slice 2 stored") << QString();
    QTest::newRow("refused: no drag") << QString("no drag")
                                      << QString("The moving slice has not been dragged since it was placed: no aligned "
                                                 "position is stored")
                                      << QString();
    QTest::newRow("write-back error") << QString("unreadable tile") << QString("Error updating AsAligned values for Slice 2")
                                      << QString("Error updating AsAligned values for Slice 2\nError reading frame info for path "
                                                 "/Data/2/1/Zeiss Image");
  }
  void everyStoreOutcomeReachesTheWindow()
  {
    QFETCH(QString, outcome);
    QFETCH(QString, status);
    QFETCH(QString, box);
    GeneratedArchive s(threeSlices());
    if(outcome == "unreadable tile")
    {
      deleteAttribute(s.path, s.truth.slice(2).tiles[1].datasetPath, "IMAGE_SUBCLASS");
    }
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    openThroughDialog(window, *dialogs, s.qpath());
    if(outcome != "no drag")
    {
      dragMovingBy(window, 2, -1);
    }
    logged([&] { storeButton(window)->click(); });
    QCOMPARE(window.statusBar()->currentMessage(), status);
    const auto boxes = dialogs->callsOf("critical");
    QCOMPARE(boxes.size(), size_t(box.isEmpty() ? 0 : 1));
    if(!box.isEmpty())
    {
      QCOMPARE(boxes[0].title, QString("Layerdesk Error"));
      QCOMPARE(boxes[0].text, box);
    }
  }

  // A store the disk refuses (its writes fail as on a full disk) is a failure
  // in the status bar and a box that says why, never a store: the window then
  // shows the slice where the file holds it, and the archive keeps its bytes.
  // The window runs in a child process whose archive's folder lies on a full
  // disk; this process checks the file the child leaves.
  void aStoreTheDiskRefusesIsAFailureAndNothingIsShownAsStored()
  {
    const QString onAFullDisk = qEnvironmentVariable("VLN_STORE_ON_A_FULL_DISK");
    if(onAFullDisk.isEmpty())
    {
      GeneratedArchive s(threeSlices());
      const Snapshot original = snapshot(s);
      const std::string before = VLNTest::readFile(s.path);
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      // A full disk that copies every page it writes: the aligned centres,
      // written over in place, need room as well.
      for(const auto& setting : VLNTest::fullDiskEnvironment(s.dir.path(), 0, VLNTest::DiskCounting::CopyOnWrite))
      {
        env.insert(QString::fromStdString(setting.first), QString::fromStdString(setting.second));
      }
      env.insert("VLN_STORE_ON_A_FULL_DISK", s.qpath());
      QProcess child;
      child.setProcessEnvironment(env);
      child.setProcessChannelMode(QProcess::MergedChannels);
      child.start(QCoreApplication::applicationFilePath(), {"aStoreTheDiskRefusesIsAFailureAndNothingIsShownAsStored"});
      QVERIFY(child.waitForFinished(120000));
      const QByteArray out = child.readAll();
      QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
      QVERIFY2(out.contains("PASS   : WriteBackTest::aStoreTheDiskRefusesIsAFailureAndNothingIsShownAsStored()"),
               out.constData());
      QVERIFY2(!out.contains("Sanitizer") && !out.contains("HDF5-DIAG"), out.constData());
      QVERIFY(VLNTest::readFile(s.path) == before);
      QCOMPARE(differences(original, snapshot(s)), QStringList());
      return;
    }
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    openThroughDialog(window, *dialogs, onAFullDisk);
    QVLNMovingSliceBox* moving = movingPanel(window);
    QCOMPARE(moving->sliceInfo->sliceNumber, 2);
    float origin[2];
    moving->sliceInfo->getImageOrigin(origin);
    dragMovingBy(window, 3, -2);
    const std::string printed = logged([&] { storeButton(window)->click(); });
    QCOMPARE(window.statusBar()->currentMessage(), QString("Error updating AsAligned values for Slice 2"));
    const auto boxes = dialogs->callsOf("critical");
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].text, QString("Error updating AsAligned values for Slice 2\nError: The archive could not be "
                                    "written: %1 (No space left on device); the aligned position of slice 2 is not "
                                    "stored, and the archive may hold part of it")
                                .arg(onAFullDisk));
    QVERIFY2(printed.find("(No space left on device)") != std::string::npos, printed.c_str());
    // The slice is shown where the file holds it, from the archive opened anew.
    float now[2];
    moving->sliceInfo->getImageOrigin(now);
    QCOMPARE(now[0], origin[0]);
    QCOMPARE(now[1], origin[1]);
    QVERIFY(window.archive() && window.archive()->isFileOpen());
    QVERIFY(!canvas(window)->movingImageDragged());
  }

  void aTileIsWrittenWithItsAlignedCentreOnly()
  {
    GeneratedArchive s(threeSlices());
    const VLNTest::SyntheticTile& partial = s.truth.slice(2).tiles[1];
    deleteAttribute(s.path, partial.datasetPath, "ImageIndexU");
    deleteAttribute(s.path, partial.datasetPath, "ImageWidth");
    const Snapshot original = snapshot(s);
    {
      VLNTest::ScopedDialogs dialogs;
      Layerdesk window;
      openThroughDialog(window, *dialogs, s.qpath());
      dragMovingBy(window, -2, 1);
      storeButton(window)->click();
    }
    const Snapshot after = snapshot(s);
    // Nothing is added to the tile that lacked attributes: no zeros carried in.
    QCOMPARE(differences(original, after), centresOf(2, s.truth, true));
    QCOMPARE(after.at(partial.datasetPath).count("ImageIndexU"), size_t(0));
    QCOMPARE(after.at(partial.datasetPath).count("ImageWidth"), size_t(0));
    QCOMPARE(readFloatAttribute(s.path, partial.datasetPath, "ImageCoordinateU"),
             partial.storedCentreU - 2 * s.truth.scaleX);
    QCOMPARE(readFloatAttribute(s.path, partial.datasetPath, "ImageCoordinateV"),
             partial.storedCentreV + 1 * s.truth.scaleY);
  }

  void aTileThatCannotBeReadLeavesTheSliceAsItWas()
  {
    GeneratedArchive s(threeSlices());
    const VLNTest::SyntheticTile& broken = s.truth.slice(2).tiles[2];
    deleteAttribute(s.path, broken.datasetPath, "IMAGE_SUBCLASS");
    const Snapshot original = snapshot(s);
    std::string printed;
    {
      VLNTest::ScopedDialogs dialogs;
      Layerdesk window;
      openThroughDialog(window, *dialogs, s.qpath());
      dragMovingBy(window, 4, 4);
      printed = logged([&] { storeButton(window)->click(); });
      // The panel's slice in memory is as the archive holds it.
      float origin[2];
      movingPanel(window)->sliceInfo->getImageOrigin(origin);
      QCOMPARE(origin[0], s.truth.originX);
    }
    QVERIFY2(printed.find("] Error reading frame info for path " + broken.datasetPath + "\n") != std::string::npos,
             printed.c_str());
    QVERIFY2(printed.find("] Error updating AsAligned values for Slice 2\n") != std::string::npos, printed.c_str());
    QCOMPARE(differences(original, snapshot(s)), QStringList());
  }
};

VLN_QTEST_MAIN(WriteBackTest)
#include "WriteBackTest.moc"
