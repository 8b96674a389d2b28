// The export thread and its slice pipeline, headless: file names, the order of its
// reports and its one end report, failures that stay with their slice (a damaged slice
// still turns the slices after it, a file the disk takes only part of is removed), the
// TIFF it writes (size, pixels, description, resize), the rotation composed over a run,
// and cancel. Also the working-volume thread's results and its one end report.
#include "PanodeskTestSupport.h"
#include "WorkingVolumeQThread.h"

#include "QtSupport/QVLNApplication.h"
#include "QtSupport/QVLNProgress.h"
#include "Support/Archives/TurnedStack.h"
#include "Support/Qt/QtTestMain.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <map>
#include <sstream>

using namespace PanodeskTest;

namespace
{
QString q(const std::string& s)
{
  return QString::fromStdString(s);
}

// Plain files only, so a folder that happens to be named like a TIFF is not listed. The order is
// by name as text, which puts "10.tif" before "2.tif"; the lists compared here stay within single
// digits.
QStringList tifFiles(const std::string& folder)
{
  return QDir(q(folder)).entryList({"*.tif"}, QDir::Files, QDir::Name);
}

// A thread set up as the window sets it: archive, record, prefix, range, padding.
void configure(VLNMosaicExportQThread& t, const std::string& archive, const std::string& prefix, int first,
               int last)
{
  t._inputFile = q(archive);
  // The slice number and ".tif" are appended to this as it stands: "run_" gives run_3.tif, and a
  // prefix that ends in a slash gives just 2.tif.
  t._outputPrefix = q(prefix);
  t._dataRecordName = "Zeiss Image";
  t._imageDescription = "comment";
  t._sliceStart = first;
  t._sliceEnd = last;
  // A share of the region's size added to it before the slice is cut: a width of 20 um is
  // assembled as 20 x 1.25 = 25 um. Tests of other paddings overwrite this after configure().
  t._padding = 0.25f;
}

// Runs a working-volume thread over the archive's slices first..last to its end.
void runWorkingVolume(WorkingVolumeQThread& t, const std::string& archive, int first, int last,
                      std::shared_ptr<IVLNProgress> sink, const std::string& logFile)
{
  // Runs the thread and blocks until it has ended, so the caller may read its result fields
  // without any locking. The log capture ends with this function, which is why callers read the
  // log file itself afterwards.
  t._inputFile = q(archive);
  t._sliceStart = first;
  t._sliceEnd = last;
  t._progress = sink;
  LogCapture log(logFile);
  t.start();
  // Nothing runs the caller's event loop during this wait. Reports that are delivered through the
  // loop arrive only when the test turns it later, with QTRY_COMPARE or processEvents.
  t.wait();
}

// The log's last line without its time stamp.
std::string lastLogLine(const std::string& text)
{
  // Empty lines are skipped, so a trailing newline does not count as the last line. Text without a
  // single filled line gives an empty string.
  std::istringstream lines(text);
  std::string line;
  std::string last;
  while(std::getline(lines, line))
  {
    if(!line.empty())
    {
      last = line;
    }
  }
  // The stamp is taken to end at the first "] ", and the two characters go with it: "[stamp] 3 of
  // 3 slices" becomes "3 of 3 slices". A line without that mark is returned whole.
  const size_t stamp = last.find("] ");
  return stamp == std::string::npos ? last : last.substr(stamp + 2);
}

// NaN compares unequal to everything, itself included, so the tests that plant it look for the
// text "nan" in the log or ask std::isfinite, and do not compare with this constant.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
} // namespace

// Runs the mosaic export thread and the working-volume thread without a window. A test builds a
// small synthetic archive in a temporary folder, damages it where the case needs that, sets the
// thread's fields and runs it to its end. It then checks the result from several sides: the
// reports received, the counters and lists left in the thread, the log text and the files on disk.
// A slot whose name ends in _data supplies the rows for the test of the same name, and the log
// capture must exist before the thread starts or its lines are missed.
class ExportThreadTest : public QObject
{
  Q_OBJECT

private slots:
  // Qt Test calls this once before the first test, so the application is set up before any thread
  // runs.
  void initTestCase() { QVLN::setUpApplication(*qApp, "Panodesk"); }

  void rangeWritesOneFilePerSliceAndReportsInOrder()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 6);
    VLNMosaicExportQThread t;
    // The range 3 to 5 lies strictly inside the archive's 1 to 6, so a run that ignored either end
    // of it would write additional files.
    configure(t, dir.file("a.h5"), dir.file("run_"), 3, 5);
    LogCapture log(dir.file("log.txt"));
    const ExportReports r = runThread(t);
    QCOMPARE(tifFiles(dir.path()), QStringList({"run_3.tif", "run_4.tif", "run_5.tif"}));
    // Progress carries the slice's number, not a percentage or a count from zero. For each slice
    // the message comes first and the progress after it, and the end is reported once, after all
    // of them.
    QCOMPARE(r.events, QStringList({"message:Exporting Slice 3", "progress:3", "message:Exporting Slice 4",
                                    "progress:4", "message:Exporting Slice 5", "progress:5", "finished"}));
    QCOMPARE(t._error, 0);
    QCOMPARE(t._slicesNotExported, int64_t(0));
    const std::string text = log.text();
    QVERIFY2(text.find("] Finished Mosaic Export") != std::string::npos, text.c_str());
    // The count line the Panoprint command line ends a whole run with, last.
    QCOMPARE(lastLogLine(text), std::string("3 of 3 slices of 3 to 5 were exported"));
    QCOMPARE(t._slicesTried, int64_t(3));
    QVERIFY(t._sliceReasons.empty());
    // This line is written once per slice even though verbose mode is off.
    QCOMPARE(int(PanoprintTest::countOf(text, "roiIndexStart: ")), 3);
  }

  void emptyPrefixNamesFilesBySliceNumber()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 3);
    VLNMosaicExportQThread t;
    // The prefix is the folder with its slash and nothing more, so the number alone has to make
    // the file name.
    configure(t, dir.file("a.h5"), dir.path() + "/", 2, 2);
    runThread(t);
    QCOMPARE(tifFiles(dir.path()), QStringList({"2.tif"}));
  }

  void startAfterEndExportsNothing()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 3);
    VLNMosaicExportQThread t;
    // For 3 to 1 a plain last - first + 1 would be -1. The run must count 0 slices as not
    // exported, and still log and report its end as any other run does.
    configure(t, dir.file("a.h5"), dir.file("s"), 3, 1);
    LogCapture log(dir.file("log.txt"));
    const ExportReports r = runThread(t);
    QCOMPARE(r.events, QStringList({"finished"}));
    QVERIFY(tifFiles(dir.path()).isEmpty());
    QCOMPARE(t._slicesNotExported, int64_t(0));
    QVERIFY(log.text().find("Finished Mosaic Export") != std::string::npos);
  }

  // A run that cannot start (its archive, its output folder) says why, reads no slice
  // and reports its end once.
  void runThatCannotStartSaysWhy_data()
  {
    // The reasons hold "%1" where the temporary folder belongs, because that folder is made only
    // when the row runs. An unusable archive gives error -2; a missing output folder leaves the
    // error at 0, since the archive itself is good.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("error");
    QTest::newRow("missing archive") << "missing archive" << "The file does not exist: %1/none.h5" << -2;
    QTest::newRow("not an archive") << "text file" << "The file is not an archive: %1/notes.h5" << -2;
    QTest::newRow("missing output folder") << "missing folder" << "The output folder does not exist: %1/gone"
                                           << 0;
  }
  void runThatCannotStartSaysWhy()
  {
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QFETCH(int, error);
    VLNTest::TempDir dir;
    // Fills in the folder's path, so the whole sentence can be compared exactly and not just
    // searched for.
    reason = reason.arg(q(dir.path()));
    makeArchive(dir.file("a.h5"), 1, 3);
    std::string archive = dir.file("a.h5");
    std::string prefix = dir.file("s");
    if(fault == "missing archive")
    {
      archive = dir.file("none.h5");
    }
    else if(fault == "text file")
    {
      archive = dir.file("notes.h5");
      // The file object goes out of scope at the end of this branch, which closes it and puts the
      // text on disk before the export thread looks at it.
      QFile text(q(archive));
      QVERIFY(text.open(QIODevice::WriteOnly));
      text.write("notes\n");
    }
    else
    {
      // The folder "gone" is never created, and the run is expected to refuse it.
      prefix = dir.file("gone/s");
    }
    VLNMosaicExportQThread t;
    configure(t, archive, prefix, 1, 3);
    LogCapture log(dir.file("log.txt"));
    const ExportReports r = runThread(t);
    // No message and no progress: the fault is found before the first slice is begun.
    QCOMPARE(r.events, QStringList({"finished"}));
    QCOMPARE(t._notStarted, reason);
    QCOMPARE(t._error, error);
    // All three slices of the range count as not exported, although none was tried.
    QCOMPARE(t._slicesNotExported, int64_t(3));
    const std::string text = log.text();
    QVERIFY2(text.find(reason.toStdString()) != std::string::npos, text.c_str());
    if(error != 0)
    {
      // The first line of the log is compared from its first character, so it carries no time
      // stamp. If the log held no newline, npos + 1 would wrap to 0, the piece would be empty and
      // the comparison would fail.
      QCOMPARE(text.substr(0, text.find('\n') + 1), "Could NOT open dvx file for reading: " + archive + "\n");
    }
    QVERIFY(tifFiles(dir.path()).isEmpty());
  }

  // Named once, not exported; the others are. Its turn is unknown: the slice after it
  // is named as exported without it.
  void sliceMissingInTheMiddleFailsAlone()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 5);
    {
      // This block ends before the thread is run, so the surgery object is gone by the time the
      // export opens the same archive. The other tests that alter an archive keep the same order.
      ArchiveSurgery s(dir.file("a.h5"));
      QVERIFY(s.removeLink("/Data/3"));
    }
    VLNMosaicExportQThread t;
    configure(t, dir.file("a.h5"), dir.file("s"), 2, 4);
    LogCapture log(dir.file("log.txt"));
    const ExportReports r = runThread(t);
    QCOMPARE(tifFiles(dir.path()), QStringList({"s2.tif", "s4.tif"}));
    // Slice 3 failed, yet its progress is reported: progress means that a slice is dealt with, not
    // that it was written.
    QCOMPARE(r.progress, std::vector<float>({2.0f, 3.0f, 4.0f}));
    QCOMPARE(r.finished, 1);
    // The error stays set at the end although slice 4 was written after the failure, so a caller
    // cannot read it as "nothing was exported".
    QCOMPARE(t._error, -2);
    QCOMPARE(t._slicesNotExported, int64_t(1));
    const std::string text = log.text();
    QVERIFY2(text.find("1 of 3 slices were not exported") != std::string::npos, text.c_str());
    QCOMPARE(int(PanoprintTest::countOf(text, "Slice 3 is not in the archive")), 1);
    // The missing slice is named by its number only; its path inside the archive must not show up
    // in the log.
    QCOMPARE(int(PanoprintTest::countOf(text, "/Data/3")), 0);
    QCOMPARE(int(PanoprintTest::countOf(text, "Slice 4 exported without the turn of slice 3")), 1);
    // The two lists do not overlap here: slice 3 has no file, while slice 4 has one that lacks a
    // turn. Only the first kind adds to the count of slices not exported.
    QCOMPARE(t._slicesLeftOut, std::vector<int>({3}));
    QCOMPARE(t._slicesWithoutTurn, std::vector<int>({4}));
    QVERIFY(t._notStarted.isEmpty());
  }

  // A region that misses the slices' mosaics fails each slice with its line and leaves no
  // file; one that covers part of the mosaic is exported.
  void regionOutsideTheMosaicFailsItsSlices()
  {
    VLNTest::TempDir dir;
    const auto truth = makeArchive(dir.file("a.h5"), 1, 2);
    VLNMosaicExportQThread far;
    configure(far, dir.file("a.h5"), dir.file("far"), 1, 2);
    // Both slices' mosaics lie far from 5000 um, so neither slice has anything to cut.
    const float origin[2] = {5000.0f, 5000.0f};
    const float size[2] = {40.0f, 30.0f};
    far.setVOI(origin, size);
    LogCapture log(dir.file("log.txt"));
    const ExportReports r = runThread(far);
    QCOMPARE(r.progress, std::vector<float>({1.0f, 2.0f}));
    QCOMPARE(r.finished, 1);
    QCOMPARE(far._slicesNotExported, int64_t(2));
    const std::string text = log.text();
    // The first entry checks the whole sentence with the region's numbers, the second only that
    // slice 2 gets a sentence of its own.
    for(const char* line : {"Slice 1 not exported: the region 5000, 5000 (40 x 30 microns) lies outside slice 1's mosaic",
                            "lies outside slice 2's mosaic"})
    {
      QVERIFY2(text.find(line) != std::string::npos, text.c_str());
    }
    QVERIFY(tifFiles(dir.path()).isEmpty());

    VLNMosaicExportQThread part;
    configure(part, dir.file("a.h5"), dir.file("part"), 1, 1);
    // The region starts 20 um left of the mosaic and 10 um above it. With its 40 x 30 um it ends
    // 20 um inside on both axes, so it overlaps only in part.
    const float partOrigin[2] = {truth.originX - 20.0f, truth.originY - 10.0f};
    part.setVOI(partOrigin, size);
    runThread(part);
    QCOMPARE(part._slicesNotExported, int64_t(0));
    QCOMPARE(tifFiles(dir.path()), QStringList({"part1.tif"}));
  }

  void unwritableFileFailsItsSliceOnly()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 2);
    // A folder where slice 1's file should go.
    QVERIFY(QDir(q(dir.path())).mkdir("s1.tif"));
    VLNMosaicExportQThread t;
    configure(t, dir.file("a.h5"), dir.file("s"), 1, 2);
    LogCapture log(dir.file("log.txt"));
    const ExportReports r = runThread(t);
    // Both slices report progress, the failed one included, and the end still comes once.
    QCOMPARE(r.progress, std::vector<float>({1.0f, 2.0f}));
    QCOMPARE(r.finished, 1);
    QCOMPARE(t._slicesNotExported, int64_t(1));
    // The error tells of the archive. A file that cannot be opened for writing shows in the count
    // of slices and in the log instead.
    QCOMPARE(t._error, 0);
    QCOMPARE(int(PanoprintTest::countOf(log.text(), "Could not open output tiff for writing")), 1);
    // Asks for a regular file, because a folder of that name would exist just as well.
    QVERIFY(QFileInfo(q(dir.file("s2.tif"))).isFile());
  }

  // Sizes that make no region fail their slice with a line; the run goes on.
  void badSizesFailTheirSlice_data()
  {
    // The columns are the region's size in microns, the padding, the resize factor, a scale to
    // plant, the number of files expected and a piece of the log. A width is refused after
    // padding, so the logged number is the width times 1 + padding.
    QTest::addColumn<float>("width");
    QTest::addColumn<float>("height");
    QTest::addColumn<float>("padding");
    QTest::addColumn<float>("factor");
    QTest::addColumn<QString>("badScale"); // planted on slice 2 only
    QTest::addColumn<int>("written");
    QTest::addColumn<QString>("logged");
    // The assembly refuses a padded region that is no region.
    QTest::newRow("zero width") << 0.0f << 20.0f << 0.25f << 1.0f << "" << 0 << "no mosaic: the region's width 0 um";
    // -20 x 1.25 = -25, which is the number the log names.
    QTest::newRow("negative width") << -20.0f << 20.0f << 0.25f << 1.0f << "" << 0 << "no mosaic: the region's width -25 um";
    QTest::newRow("NaN width") << kNaN << 20.0f << 0.25f << 1.0f << "" << 0 << "no mosaic: the region's width nan um";
    QTest::newRow("infinite width") << kInf << 20.0f << 0.25f << 1.0f << "" << 0 << "no mosaic: the region's width inf um";
    // 3.0e38 x 1.25 is 3.75e38, above the largest float of about 3.4e38. The log still shows it as
    // a finite number, so the padded width must not be worked out in float.
    QTest::newRow("huge width") << 3.0e38f << 20.0f << 0.25f << 1.0f << "" << 0
                                << "no mosaic: the region's width 3.75000001e+38 um is more than";
    // 20 x (1 - 1) = 0: a sound width ends up as no region at all because of the padding alone.
    QTest::newRow("padding -1") << 20.0f << 20.0f << -1.0f << 1.0f << "" << 0 << "no mosaic: the region's width 0 um";
    QTest::newRow("NaN padding") << 20.0f << 20.0f << kNaN << 1.0f << "" << 0 << "no mosaic: the region's width nan um";
    // A padding of -2 turns a negative width into a positive padded one.
    QTest::newRow("negative width, padding -2") << -20.0f << -20.0f << -2.0f << 1.0f << "" << 0 << "the region size";
    QTest::newRow("resize 0") << 20.0f << 20.0f << 0.25f << 0.0f << "" << 0 << "the resize factor";
    QTest::newRow("resize NaN") << 20.0f << 20.0f << 0.25f << kNaN << "" << 0 << "the resize factor";
    QTest::newRow("resize -0.5") << 20.0f << 20.0f << 0.25f << -0.5f << "" << 0 << "the resize factor";
    // 20 um at 0.5 um per pixel are 40 pixels, and 40 x 0.001 = 0.04 leaves no whole pixel.
    QTest::newRow("resize to nothing") << 20.0f << 20.0f << 0.25f << 0.001f << "" << 0 << "resizing by";
    // Only slice 2 carries the bad scale, so two files are still expected. The rows above spoil
    // the settings of the whole run and expect none.
    QTest::newRow("scale 0 on one slice") << 20.0f << 20.0f << 0.25f << 1.0f << "0" << 2
                                          << "Slice 2 cannot be used: its \"ScaleFactorForWidth\" is 0";
    QTest::newRow("scale NaN on one slice") << 20.0f << 20.0f << 0.25f << 1.0f << "nan" << 2
                                            << "Slice 2 cannot be used: its \"ScaleFactorForWidth\" is nan";
    // 0.45 um are 0.9 of a pixel, which truncates to 0. Padded to 0.5625 um the width is more than
    // a pixel, so this is caught by the unpadded size and not by the check on the padded one.
    QTest::newRow("below one pixel") << 0.45f << 20.0f << 0.25f << 1.0f << "" << 0 << "smaller than one pixel";
  }
  void badSizesFailTheirSlice()
  {
    QFETCH(float, width);
    QFETCH(float, height);
    QFETCH(float, padding);
    QFETCH(float, factor);
    QFETCH(QString, badScale);
    QFETCH(int, written);
    QFETCH(QString, logged);
    VLNTest::TempDir dir;
    const auto truth = makeArchive(dir.file("a.h5"), 1, 3);
    if(!badScale.isEmpty())
    {
      ArchiveSurgery s(dir.file("a.h5"));
      // "nan" plants NaN and every other filled text plants 0; an empty column leaves the archive
      // as it was made.
      QVERIFY(s.setFloat("/Data/2", "ScaleFactorForWidth", badScale == "nan" ? kNaN : 0.0f));
    }
    VLNMosaicExportQThread t;
    configure(t, dir.file("a.h5"), dir.file("s"), 1, 3);
    const float origin[2] = {truth.originX + 5.0f, truth.originY + 5.0f};
    const float size[2] = {width, height};
    t.setVOI(origin, size);
    // Has to come after configure(), which sets the padding to 0.25.
    t._padding = padding;
    // NaN differs from 1 as well, so the NaN row does ask for a resize and reaches the check of
    // the factor.
    t._resizeImage = factor != 1.0f;
    t._resizeFactor = factor;
    LogCapture log(dir.file("log.txt"));
    const ExportReports r = runThread(t);
    const std::string text = log.text();
    QCOMPARE(r.finished, 1);
    QCOMPARE(r.progress, std::vector<float>({1.0f, 2.0f, 3.0f}));
    QCOMPARE(int(tifFiles(dir.path()).size()), written);
    // The rows expect either no file or two, so the slices without one must make up the rest of
    // the three.
    QCOMPARE(t._slicesNotExported, int64_t(3 - written));
    QVERIFY2(text.find(logged.toStdString()) != std::string::npos, text.c_str());
  }

  // A slice whose rotation is not a finite number, or past what a stage can mean (a turn
  // beyond half a circle, a centre beyond 1e7 um), fails alone; the slices after it are
  // turned by the rotation accumulated without it, and each is named as such.
  void nonFiniteRotationFailsItsSlice_data()
  {
    // NaN and the infinities fail as not finite. The others are finite but out of bounds: -3.2
    // lies just past -3.14159265, and -2e7 um is twice the limit of 1e7.
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<float>("value");
    QTest::newRow("angle NaN") << "RotationAngleRadians" << kNaN;
    QTest::newRow("angle infinite") << "RotationAngleRadians" << kInf;
    QTest::newRow("centre infinite") << "CenterOfRotationX" << -kInf;
    QTest::newRow("angle 1e30") << "RotationAngleRadians" << 1.0e30f;
    QTest::newRow("angle -3.2") << "RotationAngleRadians" << -3.2f;
    QTest::newRow("centre 1e30") << "CenterOfRotationX" << 1.0e30f;
    QTest::newRow("centre -2e7") << "CenterOfRotationY" << -2.0e7f;
  }
  void nonFiniteRotationFailsItsSlice()
  {
    QFETCH(QString, attribute);
    QFETCH(float, value);
    VLNTest::TempDir dir;
    const auto truth = makeArchive(dir.file("a.h5"), 1, 3);
    {
      ArchiveSurgery s(dir.file("a.h5"));
      // Only slice 2 is spoilt. Slice 1 before it must be untouched and slice 3 after it must
      // still be written.
      QVERIFY(s.setFloat("/Data/2", attribute.toStdString(), value));
    }
    VLNMosaicExportQThread t;
    configure(t, dir.file("a.h5"), dir.file("s"), 1, 3);
    const float origin[2] = {truth.originX + 5.0f, truth.originY + 5.0f};
    const float size[2] = {20.0f, 20.0f};
    t.setVOI(origin, size);
    LogCapture log(dir.file("log.txt"));
    const ExportReports r = runThread(t);
    QCOMPARE(r.finished, 1);
    QCOMPARE(tifFiles(dir.path()), QStringList({"s1.tif", "s3.tif"}));
    QCOMPARE(t._slicesNotExported, int64_t(1));
    QCOMPARE(t._slicesLeftOut, std::vector<int>({2}));
    QCOMPARE(t._slicesWithoutTurn, std::vector<int>({3}));
    const std::string text = log.text();
    // In the words of the shared slice check.
    const std::string line = "Slice 2 cannot be used: its \"" + attribute.toStdString() + "\" is ";
    // For NaN and infinity only the start of the line is checked; the value and the bounds are
    // checked below for the finite ones.
    QVERIFY2(text.find(line) != std::string::npos, text.c_str());
    if(std::isfinite(value))
    {
      const std::string bounds = attribute == "RotationAngleRadians" ? " (outside -3.14159265 to 3.14159265 radians)"
                                                                     : " (outside -10000000 to 10000000 um)";
      // The log prints the stored float with nine digits, so a value with no exact float shows its
      // rounding: 1e30 appears as 1.00000002e+30 and -3.2 as -3.20000005. -2e7 is exact and
      // appears as -20000000.
      QVERIFY2(text.find(line + (value == 1.0e30f ? "1.00000002e+30" : value == -3.2f ? "-3.20000005" : "-20000000") +
                         bounds) != std::string::npos,
               text.c_str());
    }
    QCOMPARE(int(PanoprintTest::countOf(text, "Slice 3 exported without the turn of slice 2")), 1);
    // Not cancelled: the run ends as Panoprint's does, with the count of what it left undone.
    QCOMPARE(lastLogLine(text), std::string("1 of 3 slices were exported without the turn of a slice before them"));
  }

  // 4 slices turned against the one before by 0, 0.003, -0.004 and 0.005 rad, the true
  // rotations stored; slice 3's tile 2 has no usable centre. Slice 3 is not exported, and
  // its turn still turns slice 4, which comes out as from the undamaged archive.
  void damagedSliceStillTurnsTheSlicesAfterIt()
  {
    VLNTest::TempDir dir;
    const auto truth = VLNTest::writeSyntheticArchive(dir.file("a.h5"), VLNTest::turnedStack());
    // Copied before the damage is done, so the two archives differ in a single attribute and any
    // difference in the files comes from that.
    QVERIFY(QFile::copy(q(dir.file("a.h5")), q(dir.file("damaged.h5"))));
    {
      ArchiveSurgery s(dir.file("damaged.h5"));
      // One tile is enough to keep slice 3 from being exported. The slice's own rotation is left
      // as it was.
      QVERIFY(s.setFloat(truth.slice(3).tiles[2].datasetPath, "ImageCoordinateU", kNaN));
    }
    VLNMosaicExportQThread whole;
    configure(whole, dir.file("a.h5"), dir.file("whole"), 1, 4);
    VLNMosaicExportQThread damaged;
    configure(damaged, dir.file("damaged.h5"), dir.file("damaged"), 1, 4);
    LogCapture log(dir.file("log.txt"));
    // The undamaged run comes first under the same log capture. The message counted below must
    // occur once over both runs, so it also has to be absent from this one.
    runThread(whole);
    QCOMPARE(whole._slicesNotExported, int64_t(0));
    runThread(damaged);
    const std::string text = log.text();
    QCOMPARE(damaged._slicesLeftOut, std::vector<int>({3}));
    // Empty, unlike for a slice missing from the archive: slice 3's rotation could still be read,
    // so no later slice lacks it.
    QVERIFY(damaged._slicesWithoutTurn.empty());
    QCOMPARE(int(PanoprintTest::countOf(text, "Slice 3 cannot be used: its tile 2's \"ImageCoordinateU\" is nan")), 1);
    QVERIFY(!QFileInfo::exists(q(dir.file("damaged3.tif"))));
    // Slices 1 and 2 come before the damage and must not notice it. Slice 4 is the one that goes
    // wrong if slice 3's turn is dropped together with its image.
    for(int slice : {1, 2, 4})
    {
      const TiffImage expected = readTiff(dir.file("whole" + std::to_string(slice) + ".tif"));
      const TiffImage got = readTiff(dir.file("damaged" + std::to_string(slice) + ".tif"));
      QVERIFY(expected.ok && got.ok);
      QCOMPARE(int(PanoprintTest::differingPixels(got.pixels, expected.pixels)), 0);
    }
  }

  // Files cannot grow past 16 KiB, as on a disk that fills: every slice is named as not
  // exported with the reason, no cut file is left, and the run does not end as done.
  void aFileTheDiskTakesOnlyPartOfIsRemoved()
  {
    VLNTest::TempDir dir;
    // One tile alone has 160 x 120 = 19200 pixels. At a byte each that is above the limit of 16384
    // bytes, so neither slice's file can be completed.
    VLNTest::SyntheticArchiveSpec spec;
    spec.slices = 2;
    spec.tileWidth = 160;
    spec.tileHeight = 120;
    VLNTest::writeSyntheticArchive(dir.file("a.h5"), spec);
    VLNMosaicExportQThread t;
    configure(t, dir.file("a.h5"), dir.file("s"), 1, 2);
    LogCapture log(dir.file("log.txt"));
    {
      // Growing a file past the limit raises SIGXFSZ, which by default ends the process. With the
      // signal ignored the write fails instead, with the error "File too large" that the log is
      // searched for.
      auto handler = std::signal(SIGXFSZ, SIG_IGN);
      rlimit saved{};
      getrlimit(RLIMIT_FSIZE, &saved);
      rlimit limit = saved;
      // Only the soft limit is lowered. The hard limit stays, which is what lets an ordinary
      // process raise the soft one again below.
      limit.rlim_cur = 16384;
      // The limit holds for the whole process, the log file included, so it is in force only while
      // the export runs.
      setrlimit(RLIMIT_FSIZE, &limit);
      runThread(t);
      // Restored before any check, since a failing check leaves the function at once and the later
      // tests would then run under the limit. The signal's handler comes back only after the limit
      // is lifted.
      setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, handler);
    }
    const std::string text = log.text();
    QCOMPARE(t._slicesNotExported, int64_t(2));
    QCOMPARE(t._slicesLeftOut, std::vector<int>({1, 2}));
    QVERIFY(tifFiles(dir.path()).isEmpty());
    for(int slice : {1, 2})
    {
      const std::string line = "Could not write tiff " + dir.file("s" + std::to_string(slice) + ".tif") +
                               " whole (File too large); the part written was removed";
      QVERIFY2(text.find(line) != std::string::npos, text.c_str());
    }
    QVERIFY2(text.find("2 of 2 slices were not exported") != std::string::npos, text.c_str());
  }

  // Size trunc(VOI / scale), 8-bit, the unpadded origin and size in the description,
  // over a sweep of sizes and fractional origins.
  void tiffSizeAndDescription_data()
  {
    QTest::addColumn<float>("dx");
    QTest::addColumn<float>("dy");
    QTest::addColumn<float>("width");
    QTest::addColumn<float>("height");
    // 5 offsets x 5 widths x 3 heights make 75 rows. The offset goes in once across and twice
    // down, so the two axes mostly start at different fractions of a pixel.
    const float offsets[] = {0.0f, 0.1f, 0.25f, 0.37f, 0.5f};
    const float widths[] = {30.0f, 30.3f, 30.7f, 31.25f, 47.9f};
    const float heights[] = {20.0f, 20.1f, 21.75f};
    for(float o : offsets)
    {
      for(float w : widths)
      {
        for(float h : heights)
        {
          // addRow formats its name as printf does, hence the doubles for %g.
          QTest::addRow("o+%g %gx%g", double(o), double(w), double(h)) << 5.0f + o << 4.0f + 2.0f * o << w << h;
        }
      }
    }
  }
  void tiffSizeAndDescription()
  {
    QFETCH(float, dx);
    QFETCH(float, dy);
    QFETCH(float, width);
    QFETCH(float, height);
    // Static, so the archive is made once and serves all the rows; the runs only read it. The
    // folder has to be declared before the truth, whose initialiser writes into it.
    static VLNTest::TempDir dir;
    static const VLNTest::SyntheticArchiveTruth truth = makeArchive(dir.file("a.h5"), 1, 1);
    VLNMosaicExportQThread t;
    configure(t, dir.file("a.h5"), dir.file("s"), 1, 1);
    const float origin[2] = {truth.originX + dx, truth.originY + dy};
    const float size[2] = {width, height};
    t.setVOI(origin, size);
    {
      LogCapture log(dir.file("log.txt"));
      QCOMPARE(runThread(t).finished, 1);
    }
    const TiffImage img = readTiff(dir.file("s1.tif"));
    QVERIFY(img.ok);
    // The conversion cuts off and does not round: 47.9 um at 0.5 um per pixel are 95.8, hence 95
    // pixels, and 20.1 um are 40.2, hence 40.
    QCOMPARE(int(img.width), int(width / truth.scaleX));
    QCOMPARE(int(img.height), int(height / truth.scaleY));
    // The region as given, not the padded one.
    QCOMPARE(q(tiffDescription(dir.file("s1.tif"))),
             q("comment Slice 1 Origin: " + gPair(origin[0], origin[1]) + " Micron Size: " + gPair(width, height)));
    // The rows share a folder and a file name. Without this a row whose export wrote nothing could
    // read the picture of the row before it.
    QFile::remove(q(dir.file("s1.tif")));
  }

  // Where the padding falls on the pixel grid the unrotated cut is the slice itself.
  void unrotatedExportShowsTheVolumeOfInterest_data()
  {
    // All four are in pixels of the mosaic. Each size is a multiple of 8, so the added quarter
    // splits into two whole halves: 96 gives 24 more pixels, 12 on each side.
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::newRow("96x48 at 20,10") << 20 << 10 << 96 << 48;
    QTest::newRow("64x32 at 40,24") << 40 << 24 << 64 << 32;
    QTest::newRow("128x64 at 16,8") << 16 << 8 << 128 << 64;
  }
  void unrotatedExportShowsTheVolumeOfInterest()
  {
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, w);
    QFETCH(int, h);
    VLNTest::TempDir dir;
    const auto truth = makeArchive(dir.file("a.h5"), 1, 1);
    VLNMosaicExportQThread t;
    configure(t, dir.file("a.h5"), dir.file("s"), 1, 1);
    // One scale serves both axes, which relies on the archive's pixels being square.
    const float s = truth.scaleX;
    const float origin[2] = {truth.originX + x * s, truth.originY + y * s};
    const float size[2] = {w * s, h * s};
    t.setVOI(origin, size);
    LogCapture log(dir.file("log.txt"));
    runThread(t);
    const TiffImage img = readTiff(dir.file("s1.tif"));
    QVERIFY(img.ok);
    QCOMPARE(int(img.width), w);
    QCOMPARE(int(img.height), h);
    // Compared byte for byte with the texture the archive was made from. With no rotation and
    // whole-pixel padding, no pixel may be blended with its neighbours.
    QVERIFY(img.pixels == cut(truth.slice(1).texture, truth.mosaicWidth, x, y, w, h));
  }

  void resizeHalvesTheFileAndKeepsTheDescriptionAndResolution()
  {
    VLNTest::TempDir dir;
    const auto truth = makeArchive(dir.file("a.h5"), 1, 1);
    const float origin[2] = {truth.originX + 10.0f, truth.originY + 5.0f};
    const float size[2] = {50.0f, 30.5f}; // 100 x 61 pixels
    std::string description[2];
    TiffImage img[2];
    PanoprintTest::TiffResolution resolution[2];
    // The same region is exported twice, by a fresh thread each time, at full size and then at
    // half. Nothing but the resize may then explain a difference.
    for(int i = 0; i < 2; ++i)
    {
      VLNMosaicExportQThread t;
      configure(t, dir.file("a.h5"), dir.file(i == 0 ? "full" : "half"), 1, 1);
      t.setVOI(origin, size);
      t._resizeImage = i == 1;
      t._resizeFactor = i == 1 ? 0.5f : 1.0f;
      LogCapture log(dir.file("log.txt"));
      runThread(t);
      const std::string file = dir.file(i == 0 ? "full1.tif" : "half1.tif");
      img[i] = readTiff(file);
      description[i] = tiffDescription(file);
      resolution[i] = PanoprintTest::readResolution(file);
    }
    QVERIFY(img[0].ok && img[1].ok);
    QCOMPARE(int(img[0].width), 100);
    QCOMPARE(int(img[0].height), 61);
    QCOMPARE(int(img[1].width), 50);
    // 61 x 0.5 = 30.5, cut off to 30.
    QCOMPARE(int(img[1].height), 30);
    // The description gives the region in microns, which resizing the picture does not change.
    QCOMPARE(q(description[1]), q(description[0]));
    QVERIFY(description[0].find("Micron Size: 50, 30.5") != std::string::npos);
    // What the pixel size gives: 0.5 and, resized to half, 1 micron per pixel.
    for(int i = 0; i < 2; ++i)
    {
      QVERIFY(resolution[i].present);
      QCOMPARE(resolution[i].unit, uint16_t(RESUNIT_CENTIMETER));
      // A centimetre is 10000 um: at 0.5 um per pixel that is 20000 pixels, and at 1 um per pixel
      // 10000. A resolution left as it was would make the halved picture claim half its true size.
      QCOMPARE(double(resolution[i].x), i == 0 ? 20000.0 : 10000.0);
      QCOMPARE(double(resolution[i].y), i == 0 ? 20000.0 : 10000.0);
    }
  }

  // Slices 2 and 3 turned by a and -a about one centre: slice 3 comes out as it does
  // with angle 0; a second run starts from the identity again.
  void rotationsComposeOverTheRunAndStartAgainEachRun()
  {
    VLNTest::TempDir dir;
    const auto truth = makeArchive(dir.file("a.h5"), 1, 3);
    const float a = 0.04f;
    // The centre is set off from the slice's own centre, so the turn about it also shifts the
    // picture and the two turns cancel only if both use this point.
    const float cx = truth.sliceCentreU + 3.0f, cy = truth.sliceCentreV - 2.0f;
    const float origin[2] = {truth.originX + 10.0f, truth.originY + 6.0f};
    const float size[2] = {60.0f, 30.0f};
    // Sets up and runs one export over the common region. The thread is passed in so that the same
    // object can be used for two runs, and configure() resets its range and prefix each time.
    auto exportRange = [&](VLNMosaicExportQThread& t, const std::string& prefix, int first, int last) {
      configure(t, dir.file("a.h5"), dir.file(prefix), first, last);
      t.setVOI(origin, size);
      LogCapture log(dir.file("log.txt"));
      return runThread(t).finished;
    };
    QVERIFY(setRotation(dir.file("a.h5"), 2, a, cx, cy));
    QVERIFY(setRotation(dir.file("a.h5"), 3, -a, cx, cy));
    VLNMosaicExportQThread t;
    QCOMPARE(exportRange(t, "turned", 2, 3), 1);
    // Slice 2 adds a and slice 3 adds -a, so the transform left after the run has turned by
    // nothing, up to rounding.
    QVERIFY(std::fabs(t.combinedTransform->GetAngle()) < 1e-6);

    // The same thread again, over slice 3 alone: -a from the identity.
    QCOMPARE(exportRange(t, "again", 3, 3), 1);
    QVERIFY(std::fabs(t.combinedTransform->GetAngle() + a) < 1e-6);

    // Changed only now, because both runs above needed slice 3's turn of -a in the archive.
    QVERIFY(setRotation(dir.file("a.h5"), 3, 0.0f, cx, cy));
    VLNMosaicExportQThread plain;
    QCOMPARE(exportRange(plain, "plain", 3, 3), 1);

    const TiffImage turned = readTiff(dir.file("turned3.tif"));
    const TiffImage again = readTiff(dir.file("again3.tif"));
    const TiffImage flat = readTiff(dir.file("plain3.tif"));
    QVERIFY(turned.ok && again.ok && flat.ok);
    QCOMPARE(turned.width, flat.width);
    QCOMPARE(turned.height, flat.height);
    // Pixels at the edge can take in what lies outside the cut, so two rows and columns on every
    // side are left out of the comparison.
    const int border = 2;
    int differentInside = 0;
    int differentFromTurnedAlone = 0;
    // The border is added on the left and not taken from the height, because the height is
    // unsigned and a picture less than 2 pixels high would wrap to a huge bound.
    for(uint32_t yy = border; yy + border < flat.height; ++yy)
    {
      for(uint32_t xx = border; xx + border < flat.width; ++xx)
      {
        differentInside += turned.at(xx, yy) != flat.at(xx, yy);
        differentFromTurnedAlone += again.at(xx, yy) != flat.at(xx, yy);
      }
    }
    QCOMPARE(differentInside, 0);
    // Shows that a turn of 0.04 is visible in this texture; otherwise the equality above would
    // prove nothing. The region is 120 x 60 pixels, so more than 1800 of them must differ.
    QVERIFY(differentFromTurnedAlone > int(flat.width * flat.height / 4));
  }

  // Cancel from a slot on "Exporting Slice 4": slice 4 is finished, 5 never starts.
  void cancelFinishesTheSliceInProgress()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 6);
    VLNMosaicExportQThread t;
    configure(t, dir.file("a.h5"), dir.file("s"), 3, 6);
    LogCapture log(dir.file("log.txt"));
    // The flag is raised after slice 4 has been announced. The thread looks at it between slices,
    // so slice 4 still gets its file and its progress.
    const ExportReports r = runThread(t, [&](const QString& m) {
      if(m == "Exporting Slice 4")
      {
        t._cancel = true;
      }
    });
    QCOMPARE(tifFiles(dir.path()), QStringList({"s3.tif", "s4.tif"}));
    QCOMPARE(r.events, QStringList({"message:Exporting Slice 3", "progress:3", "message:Exporting Slice 4",
                                    "progress:4", "finished"}));
    // Slices 5 and 6 have no file and count here, although neither of them failed.
    QCOMPARE(t._slicesNotExported, int64_t(2));
    QVERIFY(t._cancelled);
    QCOMPARE(t._cancelledAfterSlice, 4);
    // Counted are the slices tried; the two never started were cancelled, not failed.
    QCOMPARE(t._slicesTried, int64_t(2));
    QCOMPARE(t._slicesCancelled, int64_t(2));
    QVERIFY(t._slicesLeftOut.empty());
    const std::string text = log.text();
    QVERIFY2(text.find("Export cancelled after slice 4: slices 5 to 6 were not started") != std::string::npos,
             text.c_str());
    // Counted against the range asked for, last.
    QCOMPARE(lastLogLine(text), std::string("2 of 4 slices of 3 to 6 were exported"));
    // The wording for failed slices must not appear: a cancelled slice is described as not
    // started.
    QVERIFY(text.find("not exported") == std::string::npos);
    QVERIFY(text.find("Finished Mosaic Export") != std::string::npos);
  }

  // A cancel during the last slice leaves nothing undone: the run is not cancelled.
  void cancelDuringTheLastSliceIsNoCancel()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 3);
    VLNMosaicExportQThread t;
    configure(t, dir.file("a.h5"), dir.file("s"), 2, 3);
    LogCapture log(dir.file("log.txt"));
    runThread(t, [&](const QString& m) {
      // Slice 3 is the last of the range, so the cancel arrives when no slice is left to be
      // skipped.
      if(m == "Exporting Slice 3")
      {
        t._cancel = true;
      }
    });
    QCOMPARE(tifFiles(dir.path()), QStringList({"s2.tif", "s3.tif"}));
    QVERIFY(!t._cancelled);
    QCOMPARE(t._slicesNotExported, int64_t(0));
    QVERIFY(log.text().find("Export cancelled") == std::string::npos);
  }

  // A cancel after a slice that failed: the failure is counted among the slices tried,
  // with its reason; the slices after the cancel are not.
  void cancelAfterAFailureCountsTheSlicesTried()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 6);
    {
      ArchiveSurgery s(dir.file("a.h5"));
      // Slice 2 fails before the cancel comes during slice 3, so the run holds one failure, two
      // files and three slices never started.
      QVERIFY(s.removeLink("/Data/2"));
    }
    VLNMosaicExportQThread t;
    configure(t, dir.file("a.h5"), dir.file("s"), 1, 6);
    LogCapture log(dir.file("log.txt"));
    runThread(t, [&](const QString& m) {
      if(m == "Exporting Slice 3")
      {
        t._cancel = true;
      }
    });
    QCOMPARE(t._slicesTried, int64_t(3));
    QCOMPARE(t._slicesCancelled, int64_t(3));
    QCOMPARE(t._slicesLeftOut, std::vector<int>({2}));
    // One failed and three cancelled slices. The tried and the cancelled, 3 + 3, add up to the
    // range of 6.
    QCOMPARE(t._slicesNotExported, int64_t(4));
    QCOMPARE(t._sliceReasons.at(2), std::string("Slice 2 is not in the archive"));
    const std::string text = log.text();
    // The failure is counted against the 3 slices tried, while the closing line counts the 2
    // written against all 6 asked for.
    QVERIFY2(text.find("] 1 of 3 slices were not exported") != std::string::npos, text.c_str());
    QVERIFY2(text.find("slices 4 to 6 were not started") != std::string::npos, text.c_str());
    QCOMPARE(lastLogLine(text), std::string("2 of 6 slices of 1 to 6 were exported"));
  }

  // Each slice not written, or written without a turn, keeps the exporter's own line
  // for it, without the time stamp; the trace lines of verbose mode do not replace it.
  void eachSliceLeftOutKeepsItsReason_data()
  {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("verbose");
    for(bool verbose : {false, true})
    {
      const char* mode = verbose ? ", verbose" : "";
      QTest::newRow(qPrintable(QString("slice missing%1").arg(mode))) << "slice missing" << verbose;
      QTest::newRow(qPrintable(QString("region outside%1").arg(mode))) << "region outside" << verbose;
    }
  }
  void eachSliceLeftOutKeepsItsReason()
  {
    QFETCH(QString, fault);
    QFETCH(bool, verbose);
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 3);
    VLNMosaicExportQThread t;
    configure(t, dir.file("a.h5"), dir.file("s"), 1, 3);
    t._verbose = verbose;
    // For each slice, the words its reason has to begin with. A slice that is not in this map must
    // have no reason at all.
    std::map<int, std::string> expected;
    if(fault == "slice missing")
    {
      ArchiveSurgery s(dir.file("a.h5"));
      QVERIFY(s.removeLink("/Data/2"));
      expected[2] = "Slice 2 is not in the archive";
      // Slice 3 is written and still gets an entry, because its file lacks a turn.
      expected[3] = "Slice 3 exported without the turn of slice 2 (its rotation cannot be used)";
    }
    else
    {
      const float origin[2] = {5000.0f, 5000.0f};
      const float size[2] = {40.0f, 30.0f};
      t.setVOI(origin, size);
      for(int slice = 1; slice <= 3; ++slice)
      {
        const std::string n = std::to_string(slice);
        // Stops at the opening bracket, since what follows depends on the slice and is not spelled
        // out here; the reason is compared only up to this length.
        expected[slice] = "Slice " + n + " not exported: the region 5000, 5000 (40 x 30 microns) lies outside slice " +
                          n + "'s mosaic (";
      }
    }
    LogCapture log(dir.file("log.txt"));
    runThread(t);
    // With equal sizes and each expected slice found below, no slice can have a reason that was
    // not expected.
    QCOMPARE(int(t._sliceReasons.size()), int(expected.size()));
    for(const auto& e : expected)
    {
      QVERIFY2(t._sliceReasons.count(e.first) == 1, qPrintable(QString::number(e.first)));
      const std::string& reason = t._sliceReasons.at(e.first);
      QVERIFY2(reason.compare(0, e.second.size(), e.second) == 0, reason.c_str());
      // The same line is in the log, after its time stamp.
      QVERIFY2(log.text().find("] " + reason + "\n") != std::string::npos, reason.c_str());
    }
  }

  void verboseWritesTheTraceLines()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 1);
    VLNMosaicExportQThread t;
    configure(t, dir.file("a.h5"), dir.file("s"), 1, 1);
    t._verbose = true;
    LogCapture log(dir.file("log.txt"));
    runThread(t);
    const std::string text = log.text();
    // The first line carries a time stamp, hence the "] " before it. The others start right after
    // a newline and have none.
    for(const char* line : {"] Exporting Mosaic for Slice 1", "\n_mosaicOrigin:     ", "\n_paddedOrigin:     ",
                            "\n_mosaicMicronDims: ", "\n_paddedMicronSize: ", "\nMosaic Origin: ",
                            "\nMosaic Micron Size: ", "\nroiIndexStart: "})
    {
      QVERIFY2(text.find(line) != std::string::npos, line);
    }
  }

  void workingVolumeOfKnownFrames()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 3);
    QVERIFY(setThreeKnownFrames(dir.file("a.h5")));
    auto sink = std::make_shared<QVLNProgress>();
    QSignalSpy progress(sink->getQProgressObject(), &QVLNProgressWrapper::threadProgressed);
    QSignalSpy messages(sink->getQProgressObject(), &QVLNProgressWrapper::threadHasMessage);
    // The spies are attached before the run, because a report sent with no spy listening could not
    // be counted afterwards.
    QSignalSpy finished(sink->getQProgressObject(), &QVLNProgressWrapper::threadFinished);
    WorkingVolumeQThread t;
    runWorkingVolume(t, dir.file("a.h5"), 1, 3, sink, dir.file("log.txt"));
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(t._succeeded);
    QCOMPARE(t._originX, 20.0f);
    QCOMPARE(t._originY, 5.0f);
    QCOMPARE(t._width, 70.0f);
    QCOMPARE(t._height, 65.0f);
    // The volume's size over the scale of 0.5 um per pixel: 70 / 0.5 = 140 and, below, 65 / 0.5 =
    // 130.
    QCOMPARE(t._pixelWidth, 140);
    QCOMPARE(t._pixelHeight, 130);
    // Three slices give two reports, numbered 2 and 3: the first slice of the range reports no
    // progress.
    QCOMPARE(progress.count(), 2);
    QCOMPARE(progress.at(0).at(0).toFloat(), 2.0f);
    QCOMPARE(progress.at(1).at(0).toFloat(), 3.0f);
    QCOMPARE(messages.count(), 1);
    // Delivers whatever is still queued, so a second end report would be seen by the check that
    // follows.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
  }

  // Every failure reports the end once and leaves the run unsucceeded.
  void workingVolumeFailuresFinishOnce_data()
  {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("logged");
    QTest::newRow("no archive") << "no archive" << "Could NOT open dvx file for reading: ";
    QTest::newRow("no slice usable") << "no slice usable" << "can be used: no working volume";
    QTest::newRow("no overlap") << "no overlap" << "does not overlap";
  }
  void workingVolumeFailuresFinishOnce()
  {
    QFETCH(QString, fault);
    QFETCH(QString, logged);
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 3);
    {
      // Opened for every row but altered only for the one where no slice is usable. That row gives
      // each slice a different fault: missing, a width scale of 0 and a height scale of NaN.
      ArchiveSurgery s(dir.file("a.h5"));
      if(fault == "no slice usable")
      {
        QVERIFY(s.removeLink("/Data/2"));
        QVERIFY(s.setFloat("/Data/1", "ScaleFactorForWidth", 0.0f));
        QVERIFY(s.setFloat("/Data/3", "ScaleFactorForHeight", kNaN));
      }
    }
    if(fault == "no overlap")
    {
      // Slice 3's frame is moved to 5000 to 5100 um, clear of the other two. Each slice is usable
      // by itself, but no area is common to all.
      QVERIFY(setSliceFrame(dir.file("a.h5"), 3, 5000, 5000, 5100, 5100, 0.5f));
    }
    auto sink = std::make_shared<QVLNProgress>();
    QSignalSpy finished(sink->getQProgressObject(), &QVLNProgressWrapper::threadFinished);
    WorkingVolumeQThread t;
    runWorkingVolume(t, dir.file(fault == "no archive" ? "none.h5" : "a.h5"), 1, 3, sink, dir.file("log.txt"));
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    // A caller has to look at this flag, because the end report is the same for success and
    // failure.
    QVERIFY(!t._succeeded);
    const std::string text = VLNTest::readFile(dir.file("log.txt"));
    QVERIFY2(text.find(logged.toStdString()) != std::string::npos, text.c_str());
  }

  // A slice not in the archive and one whose scale is 0 are left out and named; the
  // volume and its pixels are those of the slice left.
  void workingVolumeLeavesOutWhatItCannotUse()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 3);
    QVERIFY(setThreeKnownFrames(dir.file("a.h5")));
    {
      ArchiveSurgery s(dir.file("a.h5"));
      // Slices 2 and 3 are spoilt after all three frames are set, so slice 1 alone decides the
      // volume: 100 um wide and, at 0.5 um per pixel, 200 pixels.
      QVERIFY(s.removeLink("/Data/2"));
      QVERIFY(s.setFloat("/Data/3", "ScaleFactorForWidth", 0.0f));
    }
    auto sink = std::make_shared<QVLNProgress>();
    QSignalSpy finished(sink->getQProgressObject(), &QVLNProgressWrapper::threadFinished);
    WorkingVolumeQThread t;
    runWorkingVolume(t, dir.file("a.h5"), 1, 3, sink, dir.file("log.txt"));
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(t._succeeded);
    // Leaving slices out does not make the run fail; this list is how a caller learns that the
    // volume rests on fewer slices than asked for.
    QCOMPARE(t._slicesLeftOut, std::vector<int>({2, 3}));
    QCOMPARE(t._width, 100.0f);
    QCOMPARE(t._pixelWidth, 200);
    const std::string text = VLNTest::readFile(dir.file("log.txt"));
    QVERIFY2(text.find("Slice 2 is not in the archive") != std::string::npos, text.c_str());
    QVERIFY2(text.find("Slice 3 cannot be used: its \"ScaleFactorForWidth\" is 0") != std::string::npos, text.c_str());
  }

  void workingVolumeOfOneSliceIsItsFrame()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 3);
    // The frame is given by its corners, from 10, 5 to 120, 90. That makes 110 x 85 um and, at
    // 0.25 um per pixel, 440 x 340 pixels.
    QVERIFY(setSliceFrame(dir.file("a.h5"), 2, 10, 5, 120, 90, 0.25f));
    auto sink = std::make_shared<QVLNProgress>();
    QSignalSpy progress(sink->getQProgressObject(), &QVLNProgressWrapper::threadProgressed);
    WorkingVolumeQThread t;
    runWorkingVolume(t, dir.file("a.h5"), 2, 2, sink, dir.file("log.txt"));
    QVERIFY(t._succeeded);
    QCOMPARE(t._width, 110.0f);
    QCOMPARE(t._height, 85.0f);
    QCOMPARE(t._pixelWidth, 440);
    QCOMPARE(t._pixelHeight, 340);
    // The range has no slice after its first, so no progress is reported.
    QCOMPARE(progress.count(), 0);

    // 307.84 x 159.84 um at 0.37 um per pixel: the 832 x 432 pixels the exports make.
    QVERIFY(setSliceFrame(dir.file("a.h5"), 2, 10, 5, 10 + 307.84f, 5 + 159.84f, 0.37f));
    {
      ArchiveSurgery s(dir.file("a.h5"));
      // The extents are stored directly, so these attributes do not hold the rounding of a
      // difference such as (10 + 307.84) - 10.
      QVERIFY(s.setFloat("/Data/2", "ScaleWidth", 307.84f) && s.setFloat("/Data/2", "ScaleHeight", 159.84f));
      QVERIFY(s.setFloat("/Data/2", "ScaleFactorForWidth", 0.37f) && s.setFloat("/Data/2", "ScaleFactorForHeight", 0.37f));
    }
    WorkingVolumeQThread at037;
    runWorkingVolume(at037, dir.file("a.h5"), 2, 2, std::make_shared<QVLNProgress>(), dir.file("log.txt"));
    QVERIFY(at037._succeeded);
    // 307.84 / 0.37 is 832 on paper, but in floats the quotient can fall a hair short, and cutting
    // it off would then give 831. The count has to survive that rounding to match the exported
    // files.
    QCOMPARE(at037._pixelWidth, 832);
    QCOMPARE(at037._pixelHeight, 432);
  }
};

VLN_QTEST_MAIN(ExportThreadTest)
#include "ExportThreadTest.moc"
