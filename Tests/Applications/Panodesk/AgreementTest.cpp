// The window's export against the command line's: a generated experiment goes through
// vln-import, Seamweld and Swivelfit; then the window (padding 0.25) and Panoprint
// (padding 0.4) export the same slices over one volume of interest. Both turn the
// slices by the same registered rotations, so they may differ only at the border,
// where the padding decides what is rotated in, and not at all inside. Where the
// padding decides nothing, the two write the same files, byte for byte but for the time
// of writing.
#include "Panodesk.h"
#include "PanodeskTestSupport.h"

#include "QtSupport/QVLNApplication.h"
#include "Support/Archives/TurnedStack.h"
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

#include <cctype>
#include <fstream>
#include <iterator>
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

// A region in microns; an empty one is the slice's whole mosaic.
struct Region
{
  double x = 0.0, y = 0.0, w = 0.0, h = 0.0;
  bool given() const { return w > 0.0; }
};

// Panoprint's export of slice 1 of the archive to folder/cli1.tif.
bool panoprintExport(const std::string& archive, const std::string& folder, const Region& r, std::string& out)
{
  std::vector<std::string> args = {"-i", archive, "-s", "1", "-e", "1", "-o", folder + "/cli"};
  if(r.given())
  {
    for(const std::string& a : {std::string("--voiOrigin"), std::string("-x"), text(r.x), std::string("-y"),
                                text(r.y), std::string("--voiSize"), std::string("-w"), text(r.w),
                                std::string("-h"), text(r.h)})
    {
      args.push_back(a);
    }
  }
  return runProgram("Panoprint", args, out);
}

// The window's export of slice 1 of the archive to folder/win1.tif, the region typed.
QString windowExport(const std::string& archive, const std::string& folder, const Region& r)
{
  Panodesk window;
  window.findChild<QLineEdit*>("dvxFile")->setText(q(archive));
  window.findChild<QLineEdit*>("outputDir")->setText(q(folder));
  window.findChild<QLineEdit*>("filePrefix")->setText("win");
  window.findChild<QLineEdit*>("sliceStartLE")->setText("1");
  window.findChild<QLineEdit*>("sliceEndLE")->setText("1");
  window.findChild<QCheckBox*>("useVOI")->setChecked(r.given());
  if(r.given())
  {
    window.findChild<QLineEdit*>("roiOriginX")->setText(q(text(r.x)));
    window.findChild<QLineEdit*>("roiOriginY")->setText(q(text(r.y)));
    window.findChild<QLineEdit*>("roiWidth")->setText(q(text(r.w)));
    window.findChild<QLineEdit*>("roiHeight")->setText(q(text(r.h)));
  }
  QPushButton* exportBtn = window.findChild<QPushButton*>("exportBtn");
  exportBtn->click();
  if(!QTest::qWaitFor([&] { return exportBtn->text() == "Export" &&
                                    window.findChild<QLineEdit*>("dvxFile")->isEnabled(); },
                      60000))
  {
    return "the export did not end";
  }
  return window.statusBar()->currentMessage();
}

// Both programs export slice 1 over the region (none: the whole mosaic): the same
// width x height pixels, which cli then holds.
void exportWithBoth(const std::string& archive, const std::string& folder, const Region& r, int width,
                    int height, TiffImage& cli)
{
  std::string out;
  QVERIFY2(panoprintExport(archive, folder, r, out), out.c_str());
  QCOMPARE(windowExport(archive, folder, r), QString("Export Complete"));
  cli = readTiff(folder + "/cli1.tif");
  const TiffImage win = readTiff(folder + "/win1.tif");
  QVERIFY(cli.ok && win.ok);
  QCOMPARE(int(cli.width), width);
  QCOMPARE(int(cli.height), height);
  QCOMPARE(win.width, cli.width);
  QCOMPARE(win.height, cli.height);
  QCOMPARE(int(PanoprintTest::differingPixels(win.pixels, cli.pixels)), 0);
}
// A file's bytes with the time of writing (the TIFF DateTime, "YYYY:MM:DD hh:mm:ss")
// blanked.
std::string timelessBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string shape = "dddd:dd:dd dd:dd:dd";
  for(size_t at = 0; at + shape.size() <= bytes.size(); ++at)
  {
    size_t k = 0;
    while(k < shape.size() && (shape[k] == 'd' ? std::isdigit(static_cast<unsigned char>(bytes[at + k])) != 0
                                                : bytes[at + k] == shape[k]))
    {
      ++k;
    }
    if(k == shape.size())
    {
      bytes.replace(at, shape.size(), "0000:00:00 00:00:00");
    }
  }
  return bytes;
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


  // One exporter for both programs, one TIFF writer: a turned stack of 4 slices, its true
  // rotations stored, exported whole and over a region by Panoprint and by the window's
  // export thread (each with its own padding) gives the same files, tags, description and
  // resolution included.
  void bothProgramsWriteTheSameFiles_data()
  {
    QTest::addColumn<bool>("region");
    QTest::newRow("each slice's frame") << false;
    QTest::newRow("a region") << true;
  }
  void bothProgramsWriteTheSameFiles()
  {
    QFETCH(bool, region);
    VLNTest::TempDir dir;
    const std::string archive = dir.file("a.h5");
    const auto truth = VLNTest::writeSyntheticArchive(archive, VLNTest::turnedStack());
    QDir(q(dir.path())).mkdir("cli");
    QDir(q(dir.path())).mkdir("window");
    const float origin[2] = {truth.originX + 20.35f, truth.originY + 11.1f};
    const float size[2] = {100.9f, 50.3f};
    std::vector<std::string> args = {"-i", archive, "-s", "1", "-e", "4", "-o", dir.file("cli/slice"), "-d", "note"};
    if(region)
    {
      for(const std::string& a : {std::string("--voiOrigin"), std::string("-x"), text(origin[0]), std::string("-y"),
                                  text(origin[1]), std::string("--voiSize"), std::string("-w"), text(size[0]),
                                  std::string("-h"), text(size[1])})
      {
        args.push_back(a);
      }
    }
    std::string out;
    QVERIFY2(runProgram("Panoprint", args, out), out.c_str());

    VLNMosaicExportQThread t;
    t._inputFile = q(archive);
    t._outputPrefix = q(dir.file("window/slice"));
    t._dataRecordName = "Zeiss Image";
    t._imageDescription = "note";
    t._sliceStart = 1;
    t._sliceEnd = 4;
    if(region)
    {
      t.setVOI(origin, size);
    }
    QCOMPARE(runThread(t).finished, 1);
    QCOMPARE(t._slicesNotExported, int64_t(0));
    for(int slice = 1; slice <= 4; ++slice)
    {
      const std::string name = "/slice" + std::to_string(slice) + ".tif";
      const std::string cli = timelessBytes(dir.file("cli") + name);
      QVERIFY(cli.size() > 1000);
      QVERIFY2(cli == timelessBytes(dir.file("window") + name), qPrintable(QString("slice %1").arg(slice)));
    }
  }

  // A slice whose tiles lie at fractional positions, as tile alignment leaves them:
  // the whole mosaic, exported by both programs, is the same, at 0.5 and 0.37 um/px, and
  // at 0.1 um/px where stage coordinates near 1e5 um leave floats a twentieth of a pixel.
  void wholeMosaicOfTilesAtFractionalPositions_data()
  {
    QTest::addColumn<float>("scale");
    QTest::addColumn<double>("originX");
    QTest::addColumn<double>("originY");
    QTest::newRow("0.5 um/px") << 0.5f << 1234.567 << 876.321;
    QTest::newRow("0.37 um/px") << 0.37f << 1234.567 << 876.321;
    QTest::newRow("0.1 um/px, stage near 1e5 um") << 0.1f << 98765.4321 << 54321.0987;
  }
  void wholeMosaicOfTilesAtFractionalPositions()
  {
    QFETCH(float, scale);
    QFETCH(double, originX);
    QFETCH(double, originY);
    VLNTest::TempDir dir;
    const std::string archive = dir.file("a.h5");
    const auto truth = VLNTest::writeSyntheticArchive(archive, oneSlice(scale, originX, originY));
    {
      // Tile 0 stays: it is the frame's corner. The others sit at fractions of a pixel
      // on which two paddings that are not whole pixels disagree.
      const double fractions[][2] = {{0.0, 0.0}, {0.5, 0.3}, {0.8, 0.92}, {0.3, 0.5}, {0.92, 0.7}, {0.7, 0.8}};
      ArchiveSurgery s(archive);
      QVERIFY(s.ok());
      for(const VLNTest::SyntheticTile& t : truth.slices[0].tiles)
      {
        QVERIFY(s.setFloat(t.datasetPath, "ImageCoordinateU",
                           float(t.storedCentreU + fractions[t.index][0] * scale)));
        QVERIFY(s.setFloat(t.datasetPath, "ImageCoordinateV",
                           float(t.storedCentreV + fractions[t.index][1] * scale)));
      }
    }
    TiffImage cli;
    exportWithBoth(archive, dir.path(), Region(), truth.mosaicWidth, truth.mosaicHeight, cli);
  }

  // The working volume handed to the region fields: the export takes the values computed,
  // not the six digits the labels show, and gives the whole mosaic of a one-slice run.
  void transferredWorkingVolumeExportsTheWholeMosaic()
  {
    VLNTest::TempDir dir;
    const std::string archive = dir.file("a.h5");
    const auto truth = VLNTest::writeSyntheticArchive(archive, oneSlice(0.1f, 98765.4321, 54321.0987));
    std::string out;
    QVERIFY2(panoprintExport(archive, dir.path(), Region(), out), out.c_str());

    Panodesk window;
    window.findChild<QLineEdit*>("dvxFile")->setText(q(archive));
    window.findChild<QLineEdit*>("outputDir")->setText(q(dir.path()));
    window.findChild<QLineEdit*>("filePrefix")->setText("win");
    window.findChild<QLineEdit*>("sliceStartLE")->setText("1");
    window.findChild<QLineEdit*>("sliceEndLE")->setText("1");
    QPushButton* volume = window.findChild<QPushButton*>("calcWorkingVolume");
    volume->click();
    QVERIFY(QTest::qWaitFor([&] { return volume->text() != "Cancel"; }, 60000));
    QCOMPARE(window.statusBar()->currentMessage(), QString("Calculation of Working Volume Complete"));
    window.findChild<QPushButton*>("transferSettings")->click();
    QVERIFY2(window.findChild<QLineEdit*>("roiOriginX")->text().size() < 10,
             "the label is expected to round the stage coordinate");
    window.findChild<QCheckBox*>("useVOI")->setChecked(true);
    QPushButton* exportBtn = window.findChild<QPushButton*>("exportBtn");
    exportBtn->click();
    QVERIFY(QTest::qWaitFor([&] { return exportBtn->text() == "Export" &&
                                         window.findChild<QLineEdit*>("dvxFile")->isEnabled(); },
                            60000));
    QCOMPARE(window.statusBar()->currentMessage(), QString("Export Complete"));
    const TiffImage cli = readTiff(dir.path() + "/cli1.tif");
    const TiffImage win = readTiff(dir.path() + "/win1.tif");
    QVERIFY(cli.ok && win.ok);
    QCOMPARE(int(win.width), truth.mosaicWidth);
    QCOMPARE(int(win.height), truth.mosaicHeight);
    QCOMPARE(win.width, cli.width);
    QCOMPARE(win.height, cli.height);
    QCOMPARE(int(PanoprintTest::differingPixels(win.pixels, cli.pixels)), 0);
  }

  // Typed regions whose origins fall at several fractions of a pixel of the slice's grid:
  // both programs start them at the pixel that holds the origin and give the same
  // pixels, those of the whole mosaic there.
  void typedRegionsStartWhereTheOriginLies_data()
  {
    QTest::addColumn<float>("scale");
    QTest::addColumn<double>("x"); // the origin, pixels into the frame
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("w"); // the size, microns
    QTest::addColumn<double>("h");
    QTest::addColumn<int>("startX"); // the pixel that holds the origin
    QTest::addColumn<int>("startY");
    QTest::addColumn<int>("width"); // pixels
    QTest::addColumn<int>("height");
    QTest::newRow("0.5: 31.25 and 28.41 px in") << 0.5f << 31.246 << 28.412 << 200.5 << 100.25 << 31 << 28 << 401
                                                  << 200;
    QTest::newRow("0.5: 10.5 and 7.75 px in") << 0.5f << 10.5 << 7.75 << 120.3 << 60.0 << 10 << 7 << 240 << 120;
    QTest::newRow("0.5: a hair short of 13 and 3.02 px in") << 0.5f << 12.97 << 3.02 << 99.99 << 50.5 << 13 << 3
                                                            << 200 << 101;
    QTest::newRow("0.37: 42.7 and 12.2 px in") << 0.37f << 42.7 << 12.2 << 111.0 << 74.0 << 42 << 12 << 300
                                                << 200;
    QTest::newRow("0.37: 5.5 and 40.96 px in") << 0.37f << 5.5 << 40.96 << 99.9 << 50.0 << 5 << 41 << 270 << 135;
    QTest::newRow("0.37: 0.02 and 19.49 px in") << 0.37f << 0.02 << 19.49 << 155.4 << 77.7 << 0 << 19 << 420
                                                 << 210;
  }
  void typedRegionsStartWhereTheOriginLies()
  {
    QFETCH(float, scale);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, w);
    QFETCH(double, h);
    QFETCH(int, startX);
    QFETCH(int, startY);
    QFETCH(int, width);
    QFETCH(int, height);
    VLNTest::TempDir dir;
    const std::string archive = dir.file("a.h5");
    const auto truth = VLNTest::writeSyntheticArchive(archive, oneSlice(scale, 1234.5, 876.25, 200, 160));
    Region r;
    r.x = truth.originX + x * scale;
    r.y = truth.originY + y * scale;
    r.w = w;
    r.h = h;
    TiffImage cli;
    exportWithBoth(archive, dir.path(), r, width, height, cli);
    if(QTest::currentTestFailed())
    {
      return;
    }
    QCOMPARE(int(PanoprintTest::differingPixels(
               cli.pixels, PanoprintTest::block(truth.slice(1).texture, truth.mosaicWidth, startX, startY, width,
                                                height))),
             0);
  }
};

VLN_QTEST_MAIN(AgreementTest)
#include "AgreementTest.moc"
