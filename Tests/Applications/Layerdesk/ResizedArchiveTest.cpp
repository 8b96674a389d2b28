// The size of a slice of a resized archive, before and after its tiles are
// aligned: until the tile alignment writes the stored pixels, a slice keeps the
// microscope's "ImageWidth"/"ImageHeight" while its scale is per stored pixel,
// so the size that the panels show and the one-tile region must come from the
// slice's size in microns. One experiment imported plain and at 50 % by
// vln-import, the resized one also aligned by the real Seamweld.
#include "Layerdesk.h"
#include "LayerdeskTestSupport.h"
#include "QVLNFixedSliceBox.h"
#include "QVLNMovingSliceBox.h"
#include "VLNCompositionRenderer.h"

#include "EndToEnd/EndToEndSupport.h"
#include "QtSupport/QVLNApplication.h"
#include "Support/Qt/QtTestMain.h"
#include "Support/Qt/ScriptedDialogs.h"

#include <QLabel>
#include <QtTest>

#include <cmath>

using namespace LayerdeskTest;

namespace
{
// What a panel shows of its slice and the region image it makes.
struct Shown
{
  QString width, height;   // "Mosaic Info (Microns)"
  float roiWidth = 0.0f, roiHeight = 0.0f;
  QSize image;             // the fixed side of the canvas
};

Shown openAndLook(const std::string& archive)
{
  VLNTest::ScopedDialogs dialogs;
  Layerdesk window;
  openThroughDialog(window, *dialogs, QString::fromStdString(archive));
  Shown shown;
  QVLNFixedSliceBox* fixed = fixedPanel(window);
  if(!fixed->sliceInfo)
  {
    return shown;
  }
  shown.width = fixed->findChild<QLabel*>("mosaicWidth")->text();
  shown.height = fixed->findChild<QLabel*>("mosaicHeight")->text();
  fixed->getRoiSize(shown.roiWidth, shown.roiHeight);
  shown.image = canvas(window)->getFixedImage().size();
  return shown;
}
} // namespace

class ResizedArchiveTest : public QObject
{
  Q_OBJECT

private:
  E2E::TempDir root;
  std::string plain, resized, aligned;

private slots:
  void initTestCase()
  {
    QVLN::setUpApplication(*qApp, "Layerdesk");
    // 3 x 2 tiles of 128 x 96 pixels at 0.37 microns per pixel: a mosaic of
    // 320 x 168 pixels, 118.4 x 62.16 microns.
    const std::string experiment = root / "experiment";
    const E2E::RunResult made =
        E2E::run({E2E::program("vln-make-experiment"), "-o", experiment, "--slices", "1,2", "--grid", "3x2", "--tile",
                  "128x96", "--overlap", "32x24", "--scale", "0.37x0.37", "--origin", "1234.567,876.321",
                  "--stage-error", "1", "--seed", "3"});
    QVERIFY2(made.exitCode == 0, made.output.c_str());
    plain = root / "plain.h5";
    resized = root / "resized.h5";
    aligned = root / "aligned.h5";
    for(const auto& archive : {std::make_pair(plain, false), std::make_pair(resized, true)})
    {
      std::vector<std::string> args = {E2E::program("vln-import"), "-f", experiment + "/experiment.vlr", "-o",
                                       archive.first};
      if(archive.second)
      {
        args.insert(args.end(), {"-z", "0.5"});
      }
      const E2E::RunResult imported = E2E::run(args);
      QVERIFY2(imported.exitCode == 0, imported.output.c_str());
    }
    QVERIFY(E2E::copyFile(resized, aligned));
    const E2E::RunResult run = E2E::run({E2E::program("Seamweld"), "-i", aligned, "-r", "Zeiss Image", "-s", "1",
                                         "-e", "2", "-t", "2", "-R", root / "aligned.bin"});
    QVERIFY2(run.exitCode == 0, run.output.c_str());
  }

  void aResizedSliceShowsItsTrueSizeBeforeAndAfterAlignment()
  {
    const Shown plainShown = openAndLook(plain);
    QCOMPARE(plainShown.width, QString("118.4"));
    QCOMPARE(plainShown.height, QString("62.16"));
    for(const std::string& archive : {resized, aligned})
    {
      const Shown shown = openAndLook(archive);
      const QString which = QString::fromStdString(archive);
      QCOMPARE(shown.width, plainShown.width);
      QCOMPARE(shown.height, plainShown.height);
      // One tile's share of the slice, in microns as in the plain archive...
      QCOMPARE(shown.roiWidth, plainShown.roiWidth);
      QCOMPARE(shown.roiHeight, plainShown.roiHeight);
      // ... and half as many stored pixels.
      QVERIFY2(std::abs(2 * shown.image.width() - plainShown.image.width()) <= 1,
               qPrintable(which + QString(": %1 against %2").arg(shown.image.width()).arg(plainShown.image.width())));
      QVERIFY2(std::abs(2 * shown.image.height() - plainShown.image.height()) <= 1,
               qPrintable(which + QString(": %1 against %2").arg(shown.image.height()).arg(plainShown.image.height())));
    }
  }
};

VLN_QTEST_MAIN(ResizedArchiveTest)
#include "ResizedArchiveTest.moc"
