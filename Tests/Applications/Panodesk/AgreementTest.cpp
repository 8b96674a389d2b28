// The window's export against the command line's: a generated experiment goes through
// vln-import, Seamweld and Swivelfit; then the window (padding 0.25) and Panoprint
// (padding 0.4) export the same slices over one volume of interest. Both turn the
// slices by the same registered rotations, so they may differ only at the border,
// where the padding decides what is rotated in, and not at all inside.
#include "Panodesk.h"
#include "PanodeskTestSupport.h"

#include "QtSupport/QVLNApplication.h"
#include "Support/Experiment/SampleExperiment.h"
#include "Support/Process.h"
#include "Support/Qt/QtTestMain.h"
#include "Support/TempDir.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <sstream>

using namespace PanodeskTest;

namespace
{
QString q(const std::string& s)
{
  return QString::fromStdString(s);
}

// Runs a built program with its arguments; false, with its output, when it fails.
bool runProgram(const std::string& name, const std::vector<std::string>& args, std::string& output)
{
  std::string command = VLNTest::shellQuote(VLNTest::programPath(name));
  for(const std::string& a : args)
  {
    command += " " + VLNTest::shellQuote(a);
  }
  const VLNTest::ProcessResult r = VLNTest::runCommand(command + " 2>&1");
  output = r.output;
  return r.status == 0;
}

std::string text(double v)
{
  std::ostringstream s;
  s.precision(9);
  s << v;
  return s.str();
}
} // namespace

class AgreementTest : public QObject
{
  Q_OBJECT

private slots:
  void initTestCase()
  {
    QVLN::setUpApplication(*qApp, "Panodesk");
    QSettings().clear();
  }

  void windowAndCommandLineAgreeInside()
  {
    VLNTest::TempDir dir;
    VLNTestExperiment::ExperimentPlan plan;
    plan.folder = dir.file("experiment");
    plan.slices = {1, 2, 3};
    plan.tilesX = 3;
    plan.tilesY = 2;
    plan.tileWidth = 160;
    plan.tileHeight = 120;
    plan.overlapX = 32;
    plan.overlapY = 24;
    plan.stageErrorMicrons = 1.0f;
    plan.seed = 5;
    plan.rotationDegrees = {{2, 0.25}, {3, 0.05}};
    QCOMPARE(VLNTestExperiment::makeExperiment(plan), 0);
    const std::string archive = dir.file("road.h5");
    std::string out;
    QVERIFY2(runProgram("vln-import", {"-f", plan.folder + "/" + plan.vlrName, "-o", archive}, out), out.c_str());
    QVERIFY2(runProgram("Seamweld", {"-i", archive, "-r", "Zeiss Image", "-s", "1", "-e", "3", "-t", "2", "-R",
                                     dir.file("tiles.dat")},
                        out),
             out.c_str());
    QVERIFY2(runProgram("Swivelfit", {"-i", archive, "-r", "Zeiss Image", "-s", "1", "-e", "3", "-t", "2", "-R",
                                      dir.file("slices.dat")},
                        out),
             out.c_str());
    bool turned = false;
    for(int slice = 2; slice <= 3; ++slice)
    {
      float angle = 0.0f;
      // Some slice must carry a rotation, or this compares unturned copies.
      ArchiveSurgery s(archive);
      QVERIFY(s.ok());
      turned = turned || (H5Lite::readScalarAttribute<float>(s.id(), "/Data/" + std::to_string(slice),
                                                             "RotationAngleRadians", angle) >= 0 &&
                          angle != 0.0f);
    }
    QVERIFY(turned);

    // Volume of interest in mosaic pixels: a size of a multiple of 40 pixels puts both
    // paddings on the pixel grid, so both exports sample the same points.
    const int x = 40, y = 24, w = 240, h = 160;
    const float s = plan.scaleX;
    const double x0 = plan.originX + x * s, y0 = plan.originY + y * s;
    QDir(q(dir.path())).mkdir("cli");
    QDir(q(dir.path())).mkdir("window");
    QVERIFY2(runProgram("Panoprint", {"-i", archive, "-r", "Zeiss Image", "-s", "1", "-e", "3", "-o",
                                      dir.file("cli/slice"), "--voiOrigin", "-x", text(x0), "-y", text(y0),
                                      "--voiSize", "-w", text(w * s), "-h", text(h * s)},
                        out),
             out.c_str());

    Panodesk window;
    window.findChild<QLineEdit*>("dvxFile")->setText(q(archive));
    window.findChild<QLineEdit*>("outputDir")->setText(q(dir.file("window")));
    window.findChild<QLineEdit*>("filePrefix")->setText("slice");
    window.findChild<QLineEdit*>("logFile")->setText(q(dir.file("window.log")));
    window.findChild<QLineEdit*>("sliceStartLE")->setText("1");
    window.findChild<QLineEdit*>("sliceEndLE")->setText("3");
    window.findChild<QCheckBox*>("useVOI")->setChecked(true);
    window.findChild<QLineEdit*>("roiOriginX")->setText(q(text(x0)));
    window.findChild<QLineEdit*>("roiOriginY")->setText(q(text(y0)));
    window.findChild<QLineEdit*>("roiWidth")->setText(q(text(w * s)));
    window.findChild<QLineEdit*>("roiHeight")->setText(q(text(h * s)));
    QPushButton* exportBtn = window.findChild<QPushButton*>("exportBtn");
    exportBtn->click();
    QTRY_VERIFY_WITH_TIMEOUT(exportBtn->text() == "Export" && window.findChild<QLineEdit*>("dvxFile")->isEnabled(),
                             120000);
    QCOMPARE(window.statusBar()->currentMessage(), QString("Export Complete"));

    const int border = 3;
    for(int slice = 1; slice <= 3; ++slice)
    {
      const std::string name = "/slice" + std::to_string(slice) + ".tif";
      const TiffImage mine = readTiff(dir.file("window") + name);
      const TiffImage theirs = readTiff(dir.file("cli") + name);
      QVERIFY(mine.ok && theirs.ok);
      QCOMPARE(int(mine.width), w);
      QCOMPARE(int(mine.height), h);
      QCOMPARE(theirs.width, mine.width);
      QCOMPARE(theirs.height, mine.height);
      int inside = 0;
      for(int yy = border; yy < h - border; ++yy)
      {
        for(int xx = border; xx < w - border; ++xx)
        {
          inside += mine.at(uint32_t(xx), uint32_t(yy)) != theirs.at(uint32_t(xx), uint32_t(yy));
        }
      }
      QVERIFY2(inside == 0, qPrintable(QString("slice %1: %2 interior pixels differ").arg(slice).arg(inside)));
    }
  }
};

VLN_QTEST_MAIN(AgreementTest)
#include "AgreementTest.moc"
