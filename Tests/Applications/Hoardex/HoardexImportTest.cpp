// The import window running the real import engine on generated experiments:
// the archive it writes equals the one the command-line import writes from the
// same folder and options, a Cancel part-way and a close during an import
// leave an archive whose model claims the whole slices only (and which the
// next steps take), a run that leaves slices or tiles out or that fails says
// so in the status bar and a box that names them and gives the reasons (a
// disk that fills, values that are not numbers, an archive the system will
// not create, a BMP that is not the size its metadata gives), and a second
// import follows a first.
#include "HoardexTestSupport.h"

#include "Support/FullDisk/FullDisk.h"
#include "Support/Process.h"
#include "Support/Qt/QtTestMain.h"
#include "Support/Qt/ScriptedDialogs.h"
#include "Support/TempDir.h"

#include "QtSupport/QVLNApplication.h"
#include "VLN/SliceModel/VLNSliceInfo.h"

#include "DVX/DVXConstants.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5Utilities.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataFile.h"
#include "DVX/IDataModel.h"
#include "DVX/IRequiredMetaData.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QProgressBar>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace HoardexTest;

namespace
{
const int RunTimeoutMs = 180000;

std::string q(const QString& path)
{
  return VLNTest::shellQuote(path.toStdString());
}

// Runs the event loop until done() holds or the time runs out. Unlike the
// polling of QTRY_VERIFY, the loop wakes at once for every queued report.
bool runUntil(const std::function<bool()>& done, int timeoutMs = RunTimeoutMs)
{
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if(done())
    {
      loop.quit();
    }
  });
  poll.start(5);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  if(!done())
  {
    loop.exec();
  }
  return done();
}

// The window with a settings file dropped, an output path and the required
// texts, ready to start.
void prepare(Hoardex& w, const QString& vlr, const QString& output)
{
  QVERIFY(dropFile(w, vlr).dropAccepted);
  child<QLineEdit>(w, "outputFileLE")->setText(output);
  RequiredTexts t;
  t.researcher = text(w, "mdResearcherName");
  fillRequiredMetaData(w, t);
}

bool inputsEnabled(const Hoardex& w)
{
  for(const char* name : {"vlrFileLE", "outputFileLE", "sliceStartLE", "mdDescription", "cropImageCB", "vlrBtn"})
  {
    if(!w.findChild<QWidget*>(name)->isEnabled())
    {
      return false;
    }
  }
  return true;
}

void verifyIdleAfterRun(const Hoardex& w, const QString& lastMessage)
{
  QCOMPARE(child<QPushButton>(w, "importBtn")->text(), QString("Archive"));
  QCOMPARE(child<QProgressBar>(w, "progressBar")->value(), 0);
  QVERIFY(!child<QProgressBar>(w, "progressBar")->isEnabled());
  QVERIFY(inputsEnabled(w));
  QCOMPARE(statusText(w), lastMessage);
}

// The archive opens, has its model, and holds whole slices up to a partial
// one; the number of tiles stored is returned through stored.
void verifyArchiveHoldsItsModel(const QString& path, int firstSlice, int lastSlice, int tilesPerSlice, int& stored)
{
  stored = 0;
  H5Utilities::ErrorPrintingOff quiet;
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(path.toStdString(), true);
  QVERIFY2(file, qPrintable(path));
  IDataModel::Pointer model = file->getDataModel();
  QVERIFY(model);
  QVERIFY(model->getDataDimension(0));
  QCOMPARE(model->getDataDimension(0)->getStartValue(), firstSlice);
  QVERIFY(model->getRequiredMetaData());
  bool partialSeen = false;
  for(int s = firstSlice; s <= lastSlice; ++s)
  {
    const std::string group = "/" + model->getDataRoot() + std::to_string(s);
    int here = 0;
    for(int t = 0; t < tilesPerSlice; ++t)
    {
      if(H5Utilities::objectExists(file->getFileId(), group + "/" + std::to_string(t)))
      {
        ++here;
      }
    }
    if(here > 0)
    {
      QVERIFY2(!partialSeen, "a slice after a partial one holds tiles");
      auto info = std::make_shared<VLNSliceInfo>();
      QCOMPARE(VLNSliceInfo::ReadMinimalSliceInfo(file->getFileId(), group, info), 1);
    }
    if(here < tilesPerSlice)
    {
      partialSeen = true;
    }
    stored += here;
  }
}
// The model's slice range ends at the last slice whose every tile is stored:
// start, end and count agree, every slice of the range is whole and the one
// after it is not. Returns the range through first and last.
void verifySliceRangeIsTheWholeSlices(const QString& path, int tilesPerSlice, int& first, int& last)
{
  H5Utilities::ErrorPrintingOff quiet;
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(path.toStdString(), true);
  QVERIFY2(file, qPrintable(path));
  IDataModel::Pointer model = file->getDataModel();
  QVERIFY(model && model->getDataDimension(0));
  first = model->getDataDimension(0)->getStartValue();
  last = model->getDataDimension(0)->getEndValue();
  QCOMPARE(model->getDataDimension(0)->getCount(), last - first + 1);
  auto whole = [&](int s) {
    const std::string group = "/" + model->getDataRoot() + std::to_string(s);
    for(int t = 0; t < tilesPerSlice; ++t)
    {
      if(!H5Utilities::objectExists(file->getFileId(), group + "/" + std::to_string(t)))
      {
        return false;
      }
    }
    return true;
  };
  for(int s = first; s <= last; ++s)
  {
    QVERIFY2(whole(s), qPrintable(QString("slice %1 of the range is not whole").arg(s)));
  }
  QVERIFY2(!whole(last + 1), "the range stops before a whole slice");
}

// The ending a cancel must show for an archive of slices 1..slices whose range
// ends at last, with stored tiles in all: what was kept, the tiles of the slice
// cut short and the slices never started.
QString cancelEnding(int slices, int tilesPerSlice, int last, int stored)
{
  const int cutTiles = stored - last * tilesPerSlice;
  QStringList parts;
  parts << (last >= 1 ? QString("the archive keeps slices 1 to %1").arg(last) : QString("the archive keeps no whole slice"));
  if(cutTiles > 0)
  {
    parts << QString("%1 tile(s) of slice %2 stay in it unread, outside its \"Slice\" range").arg(cutTiles).arg(last + 1);
  }
  const int notStarted = slices - last - (cutTiles > 0 ? 1 : 0);
  if(notStarted > 0)
  {
    parts << QString("%1 slice(s) were not started").arg(notStarted);
  }
  return "Import Cancelled: " + parts.join("; ");
}

// Runs a built program; its exit status and output.
VLNTest::ProcessResult runProgram(const std::string& name, const std::vector<std::string>& args)
{
  std::string command = VLNTest::shellQuote(VLNTest::programPath(name));
  for(const std::string& a : args)
  {
    command += " " + VLNTest::shellQuote(a);
  }
  return VLNTest::runCommand(command + " 2>&1");
}
} // namespace

class HoardexImportTest : public QObject
{
  Q_OBJECT

private slots:
  void initTestCase()
  {
    QVLN::setUpApplication(*qApp, "Hoardex");
    // Closing a window in a test must not end the event loops that wait for
    // the import.
    qApp->setQuitOnLastWindowClosed(false);
  }

  void init()
  {
    QSettings prefs;
    prefs.clear();
    prefs.sync();
  }

  void archiveEqualsTheCommandLineImport_data()
  {
    QTest::addColumn<bool>("resize");
    QTest::addColumn<double>("percent");
    QTest::addColumn<bool>("crop");
    QTest::addColumn<QList<int>>("insets"); // left, right, top, bottom
    QTest::addColumn<QString>("options");
    QTest::newRow("tiles as found") << false << 100.0 << false << QList<int>({0, 0, 0, 0}) << "";
    QTest::newRow("resized and cropped") << true << 50.0 << true << QList<int>({1, 2, 3, 4})
                                         << " --resize 0.5 --crop 1 2 3 4";
    QTest::newRow("enlarged, crop off") << true << 150.0 << false << QList<int>({5, 5, 5, 5})
                                        << " --resize 1.5";
  }

  void archiveEqualsTheCommandLineImport()
  {
    QFETCH(bool, resize);
    QFETCH(double, percent);
    QFETCH(bool, crop);
    QFETCH(QList<int>, insets);
    QFETCH(QString, options);
    VLNTest::TempDir dir;
    // Slice 2 has no "_meta.xml": both imports report it and go on.
    const QString vlr = makeExperiment(dir.file("exp"), {1, 2, 3}, 3, 2, 40, 32, {2});
    QVERIFY(!vlr.isEmpty());
    const QString windowArchive = QString::fromStdString(dir.file("window.h5"));
    const QString commandArchive = QString::fromStdString(dir.file("command.h5"));

    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    prepare(w, vlr, windowArchive);
    setTileOptions(w, resize, percent, crop, insets);
    QCOMPARE(text(w, "sliceStartLE"), QString("1"));
    QCOMPARE(text(w, "sliceEndLE"), QString("3"));

    child<QPushButton>(w, "importBtn")->click();
    QCOMPARE(child<QPushButton>(w, "importBtn")->text(), QString("Cancel"));
    QVERIFY(!inputsEnabled(w));
    QVERIFY(child<QProgressBar>(w, "progressBar")->isEnabled());
    QVERIFY(runUntil([&] { return idle(w); }));
    // The slice without metadata was left out: no "Import Complete.", and a
    // box that names it and gives the reason.
    const QString leftOut = "Import finished with errors: 1 slice(s) or tile(s) not imported: slice(s) 2 left out";
    verifyIdleAfterRun(w, leftOut);
    QCOMPARE(dialogs->calls.size(), size_t(1));
    QCOMPARE(dialogs->calls[0].kind, QString("critical"));
    QCOMPARE(dialogs->calls[0].title, QString("Velorin Import Error"));
    QCOMPARE(dialogs->calls[0].text,
             leftOut + "\n\nSlice Info was NOT found for slice: 2. This slice will not be imported.");

    const VLNTest::ProcessResult cli = VLNTest::runCommand(
      q(QString::fromStdString(VLNTest::programPath("vln-import"))) + " -f " + q(vlr) + " -o " + q(commandArchive) +
      options.toStdString() + " 2>&1");
    // Exit 3: the slice without metadata was left out, as in the window.
    QVERIFY2(cli.status == 3, cli.output.c_str());

    // Every dataset and attribute is the same, but for the required texts.
    const VLNTest::ProcessResult diff = VLNTest::runCommand(
      "h5diff --exclude-attribute " + VLNTest::shellQuote("/" + DVX::RequiredMetaDataPath) + " " + q(windowArchive) +
      " " + q(commandArchive) + " 2>&1");
    QVERIFY2(diff.status == 0, diff.output.c_str());

    // Those are the form's texts.
    H5Utilities::ErrorPrintingOff quiet;
    IDataFile::Pointer file = H5DVXDataFile::OpenFile(windowArchive.toStdString(), true);
    QVERIFY(file);
    IRequiredMetaData::Pointer md = file->getDataModel()->getRequiredMetaData();
    QVERIFY(md);
    RequiredTexts form;
    form.researcher = "Sample Operator";
    compareRequiredTexts(*md, form);
  }

  void cancelPartWayLeavesTheSlicesDoneSoFar()
  {
    VLNTest::TempDir dir;
    const int slices = 8;
    const QString vlr = makeExperiment(dir.file("exp"), {1, 2, 3, 4, 5, 6, 7, 8}, 4, 3, 160, 120);
    QVERIFY(!vlr.isEmpty());
    const QString archive = QString::fromStdString(dir.file("cancelled.h5"));
    Hoardex w;
    prepare(w, vlr, archive);
    auto* button = child<QPushButton>(w, "importBtn");

    // Cancel as soon as the first tile is reported done.
    bool cancelled = false;
    QString statusAtCancel;
    QString captionAtCancel;
    bool inputsAtCancel = true;
    QObject::connect(child<QProgressBar>(w, "progressBar"), &QProgressBar::valueChanged, [&](int value) {
      if(!cancelled && value > 0 && button->text() == "Cancel")
      {
        cancelled = true;
        button->click();
        statusAtCancel = statusText(w);
        captionAtCancel = button->text();
        inputsAtCancel = inputsEnabled(w);
      }
    });
    button->click();
    QVERIFY(runUntil([&] { return idle(w); }));
    QVERIFY(cancelled);
    QCOMPARE(statusAtCancel, QString("Process was Canceled."));
    QCOMPARE(captionAtCancel, QString("Archive"));
    QVERIFY(!inputsAtCancel); // back only when the end report is handled
    int stored = 0;
    verifyArchiveHoldsItsModel(archive, 1, slices, 12, stored);
    QVERIFY(stored > 0);
    QVERIFY2(stored < slices * 12, "the cancel came too late to stop anything");
    int first = 0, last = 0;
    verifySliceRangeIsTheWholeSlices(archive, 12, first, last);
    QCOMPARE(first, 1);
    // The ending says what the file now holds.
    verifyIdleAfterRun(w, cancelEnding(slices, 12, last, stored));
  }

  void cancelledArchiveIsAlignedAndMeasuredOverItsRange()
  {
    VLNTest::TempDir dir;
    VLNTestExperiment::ExperimentPlan plan;
    plan.folder = dir.file("exp");
    plan.slices = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    plan.tilesX = 3;
    plan.tilesY = 2;
    plan.tileWidth = 160;
    plan.tileHeight = 120;
    plan.overlapX = 40;
    plan.overlapY = 30;
    plan.stageErrorMicrons = 1.0f;
    plan.seed = 11;
    VLNTestExperiment::ExperimentTruth truth;
    QCOMPARE(VLNTestExperiment::makeExperiment(plan, &truth), 0);
    const QString vlr = QString::fromStdString(truth.vlrPath);
    const QString archive = QString::fromStdString(dir.file("cancelled.h5"));
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    prepare(w, vlr, archive);
    auto* button = child<QPushButton>(w, "importBtn");
    // Cancel part-way into the third slice (each slice is a twelfth).
    bool cancelled = false;
    QObject::connect(child<QProgressBar>(w, "progressBar"), &QProgressBar::valueChanged, [&](int value) {
      if(!cancelled && value >= 20 && button->text() == "Cancel")
      {
        cancelled = true;
        button->click();
      }
    });
    button->click();
    QVERIFY(runUntil([&] { return idle(w); }));
    QVERIFY(cancelled);
    QVERIFY2(dialogs->calls.empty(), "a cancel is no failure");

    int first = 0, last = 0;
    verifySliceRangeIsTheWholeSlices(archive, 6, first, last);
    QCOMPARE(first, 1);
    QVERIFY2(last >= 2 && last < 12, qPrintable(QString("range 1 to %1").arg(last)));
    qInfo("[ figure ] the cancelled archive's slice range: %d to %d of 12", first, last);
    int stored = 0;
    verifyArchiveHoldsItsModel(archive, 1, 12, 6, stored);
    verifyIdleAfterRun(w, cancelEnding(12, 6, last, stored));

    // The next steps of the road work over the range the model gives.
    const std::string path = archive.toStdString();
    const VLNTest::ProcessResult aligned =
      runProgram("Seamweld", {"-i", path, "-r", "Zeiss Image", "-s", std::to_string(first), "-e",
                              std::to_string(last), "-R", dir.file("tiles.dat")});
    QVERIFY2(aligned.status == 0, aligned.output.c_str());
    QVERIFY2(aligned.output.find("Error") == std::string::npos, aligned.output.c_str());
    const VLNTest::ProcessResult volume =
      runProgram("Panoprint", {"-i", path, "-r", "Zeiss Image", "-s", std::to_string(first), "-e",
                               std::to_string(last), "--working_volume"});
    QVERIFY2(volume.status == 0, volume.output.c_str());
    QVERIFY2(volume.output.find("Could not read") == std::string::npos, volume.output.c_str());
  }

  void missingSliceFolderAndTileEndWithErrors()
  {
    VLNTest::TempDir dir;
    VLNTestExperiment::ExperimentPlan plan;
    plan.folder = dir.file("exp");
    plan.slices = {1, 3}; // no folder for slice 2
    plan.tilesX = 2;
    plan.tilesY = 2;
    plan.tileWidth = 32;
    plan.tileHeight = 24;
    plan.overlapX = 8;
    plan.overlapY = 6;
    plan.missingTiles = {{3, 1}};
    VLNTestExperiment::ExperimentTruth truth;
    QCOMPARE(VLNTestExperiment::makeExperiment(plan, &truth), 0);
    const QString archive = QString::fromStdString(dir.file("gaps.h5"));
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    prepare(w, QString::fromStdString(truth.vlrPath), archive);
    QCOMPARE(text(w, "sliceStartLE"), QString("1"));
    QCOMPARE(text(w, "sliceEndLE"), QString("3"));
    child<QPushButton>(w, "importBtn")->click();
    QVERIFY(runUntil([&] { return idle(w); }));
    const QString outcome = "Import finished with errors: 2 slice(s) or tile(s) not imported: "
                            "slice(s) 2 left out; tile(s) 1 of slice 3 left out";
    verifyIdleAfterRun(w, outcome);
    QCOMPARE(dialogs->calls.size(), size_t(1));
    QCOMPARE(dialogs->calls[0].kind, QString("critical"));
    QCOMPARE(dialogs->calls[0].title, QString("Velorin Import Error"));
    const QString bmp = QString::fromStdString(plan.folder) + "/Exp_3-Raw.bmp_Files/Exp_3-Raw_p1.bmp";
    QCOMPARE(dialogs->calls[0].text,
             outcome + "\n\nSlice Info was NOT found for slice: 2. This slice will not be imported.\n"
                       "Error: Archiver::import() - the BMP of Slice 3 and frame 1 was not found: " +
               bmp + ". This tile is not imported.");
  }

  // A slice folder missing from the range: the status bar and the box name it.
  void missingSliceFolderIsNamed()
  {
    VLNTest::TempDir dir;
    const QString vlr = makeExperiment(dir.file("exp"), {1, 2, 4}, 2, 2, 32, 24);
    QVERIFY(!vlr.isEmpty());
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    prepare(w, vlr, QString::fromStdString(dir.file("gap.h5")));
    QCOMPARE(text(w, "sliceEndLE"), QString("4"));
    child<QPushButton>(w, "importBtn")->click();
    QVERIFY(runUntil([&] { return idle(w); }));
    const QString outcome = "Import finished with errors: 1 slice(s) or tile(s) not imported: slice(s) 3 left out";
    verifyIdleAfterRun(w, outcome);
    QCOMPARE(dialogs->callsOf("critical").size(), size_t(1));
    QCOMPARE(dialogs->callsOf("critical")[0].text,
             outcome + "\n\nSlice Info was NOT found for slice: 3. This slice will not be imported.");
  }

  // A Slice End of 2147483647 with three slice folders: the window walks the range
  // as the command line does, by the folders there are, ends with the slices
  // without a folder named in one line and counted, and writes the archive that
  // vln-import writes from the same range.
  void aWideRangeIsWalkedByItsFolders()
  {
    VLNTest::TempDir dir;
    const QString vlr = makeExperiment(dir.file("exp"), {1, 2, 3}, 2, 1, 32, 24);
    QVERIFY(!vlr.isEmpty());
    const QString windowArchive = QString::fromStdString(dir.file("window.h5"));
    const QString commandArchive = QString::fromStdString(dir.file("command.h5"));
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    prepare(w, vlr, windowArchive);
    child<QLineEdit>(w, "sliceEndLE")->setText("2147483647");
    child<QPushButton>(w, "importBtn")->click();
    QVERIFY(w.getImportThread());
    QVERIFY(runUntil([&] { return idle(w); }));
    const QString outcome = "Import finished with errors: 2147483644 slice(s) or tile(s) not imported: "
                            "slice(s) 4 to 2147483647 left out";
    verifyIdleAfterRun(w, outcome);
    QCOMPARE(dialogs->callsOf("critical").size(), size_t(1));
    QCOMPARE(dialogs->callsOf("critical")[0].text,
             outcome + "\n\nSlice Info was NOT found for slices 4 to 2147483647 (2147483644 slices without a slice "
                       "folder). These slices will not be imported.");

    const VLNTest::ProcessResult cli = runProgram(
      "vln-import", {"-f", vlr.toStdString(), "-o", commandArchive.toStdString(), "-e", "2147483647"});
    QVERIFY2(cli.status == 3, cli.output.c_str());
    QVERIFY2(cli.output.find("2147483644 slice(s) or tile(s) were not imported") != std::string::npos, cli.output.c_str());
    const VLNTest::ProcessResult diff = VLNTest::runCommand(
      "h5diff --exclude-attribute " + VLNTest::shellQuote("/" + DVX::RequiredMetaDataPath) + " " + q(windowArchive) +
      " " + q(commandArchive) + " 2>&1");
    QVERIFY2(diff.status == 0, diff.output.c_str());
  }

  // Closing the window while the import is on its way through a range of two
  // billion slices, past its only folder: the close cancels the run, waits for it
  // and returns, and the archive has its model.
  void closingDuringAWideRangeReturnsWithTheArchiveWhole()
  {
    VLNTest::TempDir dir;
    const QString vlr = makeExperiment(dir.file("exp"), {1}, 1, 1, 32, 24);
    QVERIFY(!vlr.isEmpty());
    const QString archive = QString::fromStdString(dir.file("closed.h5"));
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    w.show();
    prepare(w, vlr, archive);
    child<QLineEdit>(w, "sliceEndLE")->setText("2147483647");
    // Closed from the event loop, as a user would, once the run reports a slice it
    // did not find.
    bool closeAsked = false;
    QObject::connect(w.statusBar(), &QStatusBar::messageChanged, [&](const QString& message) {
      if(!closeAsked && message.contains("NOT found"))
      {
        closeAsked = true;
        QTimer::singleShot(0, &w, [&] { w.close(); });
      }
    });
    child<QPushButton>(w, "importBtn")->click();
    QVERIFY(runUntil([&] { return closeAsked && !w.isVisible(); }));
    QVERIFY(!w.getImportThread());
    QCOMPARE(child<QPushButton>(w, "importBtn")->text(), QString("Archive"));
    int stored = 0;
    verifyArchiveHoldsItsModel(archive, 1, 1, 1, stored);
    QCOMPARE(stored, 1);
    H5Utilities::ErrorPrintingOff quiet;
    IDataFile::Pointer file = H5DVXDataFile::OpenFile(archive.toStdString(), true);
    QVERIFY(file);
    // Cancelled past slice 1, or ended before the cancel was seen.
    const int end = file->getDataModel()->getDataDimension(0)->getEndValue();
    QVERIFY2(end == 1 || end == 2147483647, qPrintable(QString("range 1 to %1").arg(end)));
  }

  // A disk that fills during the import: the run stops at the first refused
  // write, and the status bar and the box give the reason and what was kept.
  void fullDiskGivesTheReason()
  {
    VLNTest::TempDir dir;
    if(!VLNTest::ScopedFullDisk::activeHere(dir.file("probe")))
    {
      QSKIP("the full-disk shim is not linked into this test");
    }
    const QString vlr = makeExperiment(dir.file("exp"), {1, 2, 3}, 3, 2, 320, 240);
    QVERIFY(!vlr.isEmpty());
    const QString archive = QString::fromStdString(dir.file("full.h5"));
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    prepare(w, vlr, archive);
    {
      VLNTest::ScopedFullDisk disk(archive.toStdString(), 900000);
      child<QPushButton>(w, "importBtn")->click();
      QVERIFY(runUntil([&] { return idle(w); }));
    }
    const QString ending = "Import failed (No space left on device): the archive " + archive +
                           " keeps the slices imported before the failed write; its \"Slice\" range is 1 to 1";
    verifyIdleAfterRun(w, ending);
    QCOMPARE(dialogs->callsOf("critical").size(), size_t(1));
    const QString box = dialogs->callsOf("critical")[0].text;
    QVERIFY2(box.startsWith(ending + "\n\nError: Archiver::import() - tile "), qPrintable(box));
    QVERIFY2(box.endsWith(" of slice 2 could not be written into " + archive +
                          ": No space left on device. The import stops here."),
             qPrintable(box));
    int first = 0, last = 0;
    verifySliceRangeIsTheWholeSlices(archive, 6, first, last);
    QCOMPARE(last, 1);
  }

  // "_meta.xml" values that are not numbers: one the later programs need
  // leaves its slice out, named in the status bar and the box; another is
  // imported as 0 with a warning, in a box of its own.
  void valuesThatAreNotNumbersAreNamed_data()
  {
    QTest::addColumn<int>("tileElement");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("line");
    QTest::newRow("decimal comma in a scale factor")
      << -1 << 772 << "0,5" << "Import finished with errors: 1 slice(s) or tile(s) not imported: slice(s) 2 left out"
      << "Error: Archiver::import() - %1: tag 772 \"ScaleFactorForHeight\" of the slice holds \"0,5\", which is not "
         "a number. Slice 2 will not be imported.";
    QTest::newRow("trailing blank in a focus position")
      << 1 << 2072 << "1234.5 " << "Import Complete, with 1 warning(s): values that are not numbers were imported as 0."
      << "Warning: Archiver::import() - %1: tag 2072 \"FocusPosition\" of tile 1 holds \"1234.5 \", which is not a "
         "number; it is imported as 0";
  }

  void valuesThatAreNotNumbersAreNamed()
  {
    QFETCH(int, tileElement);
    QFETCH(int, id);
    QFETCH(QString, value);
    QFETCH(QString, ending);
    QFETCH(QString, line);
    VLNTest::TempDir dir;
    const QString vlr = makeExperiment(dir.file("exp"), {1, 2, 3}, 2, 2, 32, 24);
    QVERIFY(!vlr.isEmpty());
    const std::string xml = dir.file("exp") + "/Exp_2-Raw.bmp_Files/_meta.xml";
    QVERIFY(VLNTestExperiment::setMetaValueText(xml, tileElement, id, value.toStdString()));
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    prepare(w, vlr, QString::fromStdString(dir.file("values.h5")));
    child<QPushButton>(w, "importBtn")->click();
    QVERIFY(runUntil([&] { return idle(w); }));
    verifyIdleAfterRun(w, ending);
    const bool complete = ending.startsWith("Import Complete");
    const auto boxes = dialogs->callsOf(complete ? "warning" : "critical");
    QCOMPARE(dialogs->calls.size(), size_t(1));
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].title, QString(complete ? "Velorin Import Warning" : "Velorin Import Error"));
    QCOMPARE(boxes[0].text, ending + "\n\n" + line.arg(QString::fromStdString(xml)));
  }

  // A tile whose BMP is not the size its "_meta.xml" gives: the import ends
  // complete with the warning counted, and a box names the tile.
  void bmpSizeThatDiffersFromTheMetaDataIsAWarning()
  {
    VLNTest::TempDir dir;
    const QString vlr = makeExperiment(dir.file("exp"), {1, 2}, 2, 2, 32, 24);
    QVERIFY(!vlr.isEmpty());
    const std::string xml = dir.file("exp") + "/Exp_2-Raw.bmp_Files/_meta.xml";
    QVERIFY(VLNTestExperiment::setMetaValueText(xml, 3, 515, "100000000"));
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    prepare(w, vlr, QString::fromStdString(dir.file("sizes.h5")));
    child<QPushButton>(w, "importBtn")->click();
    QVERIFY(runUntil([&] { return idle(w); }));
    const QString ending = "Import Complete, with 1 warning(s): tiles whose BMP size differs from their _meta.xml "
                           "size were imported as the BMP is.";
    verifyIdleAfterRun(w, ending);
    QCOMPARE(dialogs->calls.size(), size_t(1));
    const auto boxes = dialogs->callsOf("warning");
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].title, QString("Velorin Import Warning"));
    const QString bmp = QString::fromStdString(dir.file("exp") + "/Exp_2-Raw.bmp_Files/Exp_2-Raw_p3.bmp");
    QCOMPARE(boxes[0].text, ending + "\n\nWarning: Archiver::import() - " + QString::fromStdString(xml) +
                              " gives tile 3 of slice 2 ImageWidth 100000000 and ImageHeight 24, but its BMP " + bmp +
                              " is 32 x 24 pixels; the tile is stored as the BMP is, with the values of the _meta.xml");
  }

  void tileOptionsThatLeaveNoImageAreRefusedBeforeTheArchive_data()
  {
    QTest::addColumn<bool>("resize");
    QTest::addColumn<double>("percent");
    QTest::addColumn<bool>("crop");
    QTest::addColumn<QList<int>>("insets"); // left, right, top, bottom
    QTest::addColumn<bool>("existing");     // a file is at the output path; the overwrite is agreed
    QTest::addColumn<QString>("why");
    const QString wide = "the insets 32, 0, 0, 0 (left, right, top, bottom) leave no pixel of a 32 x 24 image";
    QTest::newRow("crop as wide as the tile") << false << 100.0 << true << QList<int>({32, 0, 0, 0}) << false << wide;
    QTest::newRow("crop as wide as the tile, over an archive")
      << false << 100.0 << true << QList<int>({32, 0, 0, 0}) << true << wide;
    QTest::newRow("crop taller than the tile, over an archive")
      << false << 100.0 << true << QList<int>({0, 0, 12, 13}) << true
      << "the insets 0, 0, 12, 13 (left, right, top, bottom) leave no pixel of a 32 x 24 image";
    QTest::newRow("resize to 1 %") << true << 1.0 << false << QList<int>({0, 0, 0, 0}) << true
                                   << "the resize factor 0.01 leaves no pixel of a 32 x 24 image";
    QTest::newRow("crop, then resize to 10 %") << true << 10.0 << true << QList<int>({10, 13, 0, 0}) << false
                                               << "the resize factor 0.1 leaves no pixel of a 9 x 24 image";
  }

  void tileOptionsThatLeaveNoImageAreRefusedBeforeTheArchive()
  {
    QFETCH(bool, resize);
    QFETCH(double, percent);
    QFETCH(bool, crop);
    QFETCH(QList<int>, insets);
    QFETCH(bool, existing);
    QFETCH(QString, why);
    VLNTest::TempDir dir;
    const QString vlr = makeExperiment(dir.file("exp"), {1, 2}, 2, 2, 32, 24);
    QVERIFY(!vlr.isEmpty());
    const QString archive = QString::fromStdString(dir.file("out.h5"));
    const QByteArray before = "an archive of an earlier import";
    if(existing)
    {
      QFile f(archive);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(before);
    }
    VLNTest::ScopedDialogs dialogs;
    dialogs->buttonAnswers = {QMessageBox::Yes};
    Hoardex w;
    prepare(w, vlr, archive);
    setTileOptions(w, resize, percent, crop, insets);
    // The window's new size already says that nothing would be stored.
    QCOMPARE(child<QLabel>(w, "newImageWidthLabel")->text(), QString("0"));
    QCOMPARE(child<QLabel>(w, "newImageHeightLabel")->text(), QString("0"));
    child<QPushButton>(w, "importBtn")->click();
    QVERIFY(runUntil([&] { return idle(w); }));

    const QString refusal =
      "Error: Archiver::import() - " + why + " (tile 0 of slice 1, the first to import); the output file was not touched";
    verifyIdleAfterRun(w, refusal);
    QCOMPARE(dialogs->callsOf("warning").size(), size_t(existing ? 1 : 0));
    QCOMPARE(dialogs->callsOf("critical").size(), size_t(1));
    QCOMPARE(dialogs->callsOf("critical")[0].title, QString("Velorin Import Error"));
    QCOMPARE(dialogs->callsOf("critical")[0].text, refusal);
    QFile f(archive);
    if(existing)
    {
      QVERIFY(f.open(QIODevice::ReadOnly));
      QVERIFY2(f.readAll() == before, "the file at the output path changed");
    }
    else
    {
      QVERIFY2(!f.exists(), "an archive was made");
    }
  }

  void archiveHeldByAnotherProgramIsNamed()
  {
    VLNTest::TempDir dir;
    const QString vlr = makeExperiment(dir.file("exp"), {1, 2}, 2, 2, 32, 24);
    QVERIFY(!vlr.isEmpty());
    const QString archive = QString::fromStdString(dir.file("held.h5"));
    const VLNTest::ProcessResult made =
      runProgram("vln-import", {"-f", vlr.toStdString(), "-o", archive.toStdString()});
    QVERIFY2(made.status == 0, made.output.c_str());
    QFile f(archive);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    // Another opener holds the archive for writing while the window imports over it.
    IDataFile::Pointer holder = H5DVXDataFile::OpenFile(archive.toStdString(), false);
    QVERIFY(holder);
    VLNTest::ScopedDialogs dialogs;
    dialogs->buttonAnswers = {QMessageBox::Yes}; // overwrite it
    Hoardex w;
    prepare(w, vlr, archive);
    child<QPushButton>(w, "importBtn")->click();
    QVERIFY(runUntil([&] { return idle(w); }));
    const QString inUse = "The archive is in use by another program: " + archive;
    QCOMPARE(statusText(w), inUse);
    QCOMPARE(dialogs->callsOf("critical").size(), size_t(1));
    QCOMPARE(dialogs->callsOf("critical")[0].title, QString("Velorin Import Error"));
    QCOMPARE(dialogs->callsOf("critical")[0].text, inUse);
    holder.reset();
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY2(f.readAll() == before, "the held archive changed");
  }

  // An archive the system will not create: the status bar and the box give
  // the failure line with the system's reason. A folder that does not exist is
  // said at the start, before anything is read; "@" is the test's folder.
  void archiveThatCannotBeCreatedGivesTheReason_data()
  {
    QTest::addColumn<QString>("place"); // under the test's folder
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("box");
    const QString engine = "Archiver::import Error - Could not open or otherwise initialize the output file "
                           "@/exp/experiment.vlr/out.h5: Not a directory";
    QTest::newRow("missing folder") << "no/such/folder/out.h5"
                                    << "Import Error: The output folder does not exist: @/no/such/folder"
                                    << "The output folder does not exist: @/no/such/folder";
    QTest::newRow("a file in place of the folder") << "exp/experiment.vlr/out.h5" << engine << engine;
  }

  void archiveThatCannotBeCreatedGivesTheReason()
  {
    QFETCH(QString, place);
    QFETCH(QString, status);
    QFETCH(QString, box);
    VLNTest::TempDir dir;
    const QString vlr = makeExperiment(dir.file("exp"), {1, 2}, 2, 2, 32, 24);
    QVERIFY(!vlr.isEmpty());
    const QString archive = QString::fromStdString(dir.file(place.toStdString()));
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    prepare(w, vlr, archive);
    child<QPushButton>(w, "importBtn")->click();
    QVERIFY(runUntil([&] { return idle(w); }));
    const QString folder = QString::fromStdString(dir.path());
    verifyIdleAfterRun(w, status.replace("@", folder));
    QCOMPARE(dialogs->callsOf("critical").size(), size_t(1));
    QCOMPARE(dialogs->callsOf("critical")[0].title, QString("Velorin Import Error"));
    QCOMPARE(dialogs->callsOf("critical")[0].text, box.replace("@", folder));
    QVERIFY(!QFileInfo::exists(archive));
  }

  void closingDuringAnImportCancelsWaitsAndSaves()
  {
    VLNTest::TempDir dir;
    const QString vlr = makeExperiment(dir.file("exp"), {1, 2, 3, 4, 5, 6}, 4, 3, 160, 120);
    QVERIFY(!vlr.isEmpty());
    const QString archive = QString::fromStdString(dir.file("closed.h5"));
    Hoardex w;
    w.show();
    prepare(w, vlr, archive);
    child<QPushButton>(w, "importBtn")->click();
    QVERIFY(w.getImportThread());
    QVERIFY(w.close());
    // The close returned only after the import had ended and been handled.
    QVERIFY(!w.getImportThread());
    QCOMPARE(child<QPushButton>(w, "importBtn")->text(), QString("Archive"));
    int stored = 0;
    verifyArchiveHoldsItsModel(archive, 1, 6, 12, stored);
    QVERIFY(stored > 0);
    int first = 0, last = 0;
    verifySliceRangeIsTheWholeSlices(archive, 12, first, last);
    QCOMPARE(first, 1);
    QSettings prefs;
    QCOMPARE(prefs.value("outputFile").toString(), archive);
    QCOMPARE(prefs.value("vlrFile").toString(), vlr);
  }

  void secondImportFollowsTheFirst()
  {
    VLNTest::TempDir dir;
    const QString vlr = makeExperiment(dir.file("exp"), {1, 2}, 2, 2, 32, 24);
    QVERIFY(!vlr.isEmpty());
    const QString first = QString::fromStdString(dir.file("first.h5"));
    const QString second = QString::fromStdString(dir.file("second.h5"));
    Hoardex w;
    prepare(w, vlr, first);
    auto* button = child<QPushButton>(w, "importBtn");
    button->click();
    const QRegistrationThread<Archiver>* firstThread = w.getImportThread().get();
    QVERIFY(firstThread);
    // Start again as soon as the end report is shown, possibly before the
    // window has let go of the first thread.
    QVERIFY(runUntil([&] { return button->text() == "Archive" && inputsEnabled(w); }));
    child<QLineEdit>(w, "outputFileLE")->setText(second);
    button->click();
    QVERIFY(w.getImportThread());
    QCOMPARE(button->text(), QString("Cancel"));
    QVERIFY(runUntil([&] { return idle(w); }));
    verifyIdleAfterRun(w, "Import Complete.");
    // Same form, same input: the same archive, required texts included.
    const VLNTest::ProcessResult diff = VLNTest::runCommand("h5diff " + q(first) + " " + q(second) + " 2>&1");
    QVERIFY2(diff.status == 0, diff.output.c_str());
  }
};

VLN_QTEST_MAIN(HoardexImportTest)
#include "HoardexImportTest.moc"
