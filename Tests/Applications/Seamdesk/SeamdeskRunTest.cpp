// Seamdesk's runs end to end: on an archive that vln-import made from a
// generated experiment, the window's Align writes the same aligned tile
// positions as the Seamweld program; a run cancelled, closed or quit part-way
// leaves a restart file from which Seamweld completes it to the same
// positions; a slice missing from the experiment is named when the run ends;
// and a folder with a non-ASCII name works from choose to Align.
#include "Applications/Seamdesk/Seamdesk.h"
#include "EndToEnd/EndToEndSupport.h"
#include "QtSupport/QVLNApplication.h"
#include "SeamdeskTestSupport.h"
#include "Support/Qt/QtTestMain.h"
#include "Support/Qt/ScriptedDialogs.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include <map>
#include <vector>

using SeamdeskTest::alignButton;
using SeamdeskTest::chooseArchive;
using SeamdeskTest::isIdle;
using SeamdeskTest::widget;

namespace
{
const char* const Record = "Zeiss Image";
const int FirstSlice = 1;
const int LastSlice = 4;
const int TilesPerSlice = 6;
const int PairsPerSlice = TilesPerSlice - 1;
const int Threads = 2;

struct Positions
{
  std::map<int, std::vector<float>> u, v;
};

bool readPositions(const std::string& archive, Positions& out, std::string& error)
{
  for(int s = FirstSlice; s <= LastSlice; ++s)
  {
    if(!E2E::readAlignedCentres(archive, s, TilesPerSlice, out.u[s], out.v[s], &error))
    {
      return false;
    }
  }
  return true;
}

std::vector<std::string> seamweldArgs(const std::string& archive, const std::string& restart)
{
  return {E2E::program("Seamweld"), "-i", archive, "-r", Record,
          "-s", std::to_string(FirstSlice), "-e", std::to_string(LastSlice),
          "-t", std::to_string(Threads), "-R", restart};
}

int countComplete(const std::vector<E2E::TilePairRecord>& pairs)
{
  int n = 0;
  for(const E2E::TilePairRecord& p : pairs)
  {
    n += p.complete == 1 ? 1 : 0;
  }
  return n;
}
} // namespace

class SeamdeskRunTest : public QObject
{
  Q_OBJECT

private:
  E2E::TempDir root;
  std::string imported;  // the archive as vln-import left it
  Positions reference;   // after Seamweld on a copy of it

  // A copy of the imported archive at <root>/<folder>/exp.h5, chosen in the
  // window through the open dialog.
  std::string chooseCopy(Seamdesk& window, VLNTest::ScopedDialogs& dialogs, const QString& folder)
  {
    const QString dir = QString::fromStdString(root.path()) + "/" + folder;
    if(!QDir().mkpath(dir))
    {
      return std::string();
    }
    const std::string copy = QVLN::toEnginePath(dir + "/exp.h5");
    if(!E2E::copyFile(imported, copy))
    {
      return std::string();
    }
    chooseArchive(&window, dialogs, dir + "/exp.h5");
    widget<QSpinBox>(&window, "threadsSB")->setValue(Threads);
    return copy;
  }

  void verifyReferencePositions(const std::string& archive)
  {
    Positions got;
    std::string error;
    QVERIFY2(readPositions(archive, got, error), error.c_str());
    for(int s = FirstSlice; s <= LastSlice; ++s)
    {
      for(int t = 0; t < TilesPerSlice; ++t)
      {
        QCOMPARE(got.u[s][size_t(t)], reference.u[s][size_t(t)]);
        QCOMPARE(got.v[s][size_t(t)], reference.v[s][size_t(t)]);
      }
    }
  }

  // Seamweld finishes what the window left in its restart file.
  void verifySeamweldCompletes(const std::string& archive, const std::string& restart)
  {
    const E2E::RunResult resumed = E2E::run(seamweldArgs(archive, restart));
    QVERIFY2(resumed.exitCode == 0, resumed.output.c_str());
    std::vector<E2E::TilePairRecord> pairs;
    QVERIFY(E2E::readTilePairs(restart, pairs));
    QCOMPARE(countComplete(pairs), int(pairs.size()));
    verifyReferencePositions(archive);
  }

private slots:
  void initTestCase()
  {
    QVLN::setUpApplication(*qApp, "Seamdesk");
    const std::string experiment = root / "experiment";
    const E2E::RunResult made =
      E2E::run({E2E::program("vln-make-experiment"), "-o", experiment, "--slices", "1,2,3,4",
                "--grid", "3x2", "--tile", "128x96", "--overlap", "32x24", "--stage-error", "1.5",
                "--seed", "5"});
    QVERIFY2(made.exitCode == 0, made.output.c_str());
    imported = root / "imported.h5";
    const E2E::RunResult import = E2E::run(
      {E2E::program("vln-import"), "-f", experiment + "/experiment.vlr", "-o", imported});
    QVERIFY2(import.exitCode == 0, import.output.c_str());

    const std::string copy = root / "seamweld.h5";
    QVERIFY(E2E::copyFile(imported, copy));
    const E2E::RunResult aligned = E2E::run(seamweldArgs(copy, root / "seamweld.bin"));
    QVERIFY2(aligned.exitCode == 0, aligned.output.c_str());
    std::string error;
    QVERIFY2(readPositions(copy, reference, error), error.c_str());
    // The alignment moved tiles, so equal positions below are the engine's work.
    Positions before;
    QVERIFY2(readPositions(imported, before, error), error.c_str());
    QVERIFY(before.u != reference.u || before.v != reference.v);
  }

  void init() { QSettings().clear(); }

  void alignFromTheWindowEqualsSeamweld()
  {
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    window.show();
    const std::string archive = chooseCopy(window, dialogs, "window");
    QVERIFY(!archive.empty());
    QCOMPARE(widget<QLineEdit>(&window, "sliceStartLE")->text(), QString::number(FirstSlice));
    QCOMPARE(widget<QLineEdit>(&window, "sliceEndLE")->text(), QString::number(LastSlice));
    auto* bar = widget<QProgressBar>(&window, "progressBar");
    int highest = 0;
    connect(bar, &QProgressBar::valueChanged, [&](int v) { highest = std::max(highest, v); });

    alignButton(&window)->click();
    // Ticked during the run: the messages are shown, the engine's log keeps
    // the quiet setting it started with.
    widget<QCheckBox>(&window, "verboseCB")->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 300000);
    QCOMPARE(bar->value(), 0);
    QVERIFY(!bar->isEnabled());
    QCOMPARE(highest, 100);
    // The run ends saying that it did all its work, in the status bar and as the
    // engine's last line after its ending.
    const QString status = window.statusBar()->currentMessage();
    const QRegularExpression finished("^Alignment finished: (\\d+) of \\1 tile pair\\(s\\) aligned$");
    const QRegularExpressionMatch counted = finished.match(status);
    QVERIFY2(counted.hasMatch(), qPrintable(status));
    QVERIFY(counted.captured(1).toInt() > 0);
    const QString shown = widget<QPlainTextEdit>(&window, "outputTE")->toPlainText();
    QVERIFY(shown.contains("Stitching Slices 1 to 4"));
    QVERIFY2(shown.endsWith("Ending Threaded Velorin Stitching with 2 Threads.\n" + counted.captured(1) + " of " +
                            counted.captured(1) + " tile pairs of slices 1 to 4 were aligned"),
             qPrintable(shown.right(200)));
    const std::string log = E2E::readFile(root / "window/exp_Seamweld.log");
    QVERIFY(log.find("Stitching Slices") == std::string::npos);
    QVERIFY(dialogs->callsOf("critical").empty());

    verifyReferencePositions(archive);
    std::vector<E2E::TilePairRecord> pairs;
    QVERIFY(E2E::readTilePairs(root / "window/exp_SeamweldData.bin", pairs));
    QCOMPARE(int(pairs.size()), (LastSlice - FirstSlice + 1) * PairsPerSlice);
    QCOMPARE(countComplete(pairs), int(pairs.size()));
    QVERIFY(E2E::fileExists(root / "window/exp_Seamweld.log"));
  }

  void aCancelPartWayLeavesARestartFileThatSeamweldCompletes()
  {
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    window.show();
    const std::string archive = chooseCopy(window, dialogs, "cancel");
    QVERIFY(!archive.empty());
    // Cancel as soon as the window hears of the first finished pair.
    bool cancelled = false;
    connect(window.statusBar(), &QStatusBar::messageChanged, &window, [&](const QString& m) {
      if(!cancelled && m.endsWith(" Complete."))
      {
        cancelled = true;
        alignButton(&window)->click();
      }
    });
    alignButton(&window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(cancelled, 300000);
    QCOMPARE(alignButton(&window)->text(), QString("Align"));
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);

    const std::string restart = root / "cancel/exp_SeamweldData.bin";
    std::vector<E2E::TilePairRecord> pairs;
    QVERIFY(E2E::readTilePairs(restart, pairs));
    const int done = countComplete(pairs);
    qInfo("cancelled with %d of %d pairs done", done, int(pairs.size()));
    QVERIFY(done >= 1);
    QVERIFY(done < int(pairs.size()));
    verifySeamweldCompletes(archive, restart);
  }

  void stoppingTheProgramDuringARunWaitsAndSavesTheSettings_data()
  {
    QTest::addColumn<bool>("quit");
    QTest::newRow("window closed") << false;
    QTest::newRow("application quit") << true;
  }
  void stoppingTheProgramDuringARunWaitsAndSavesTheSettings()
  {
    QFETCH(bool, quit);
    const QString folder = quit ? "quit" : "close";
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    window.show();
    const std::string archive = chooseCopy(window, dialogs, folder);
    QVERIFY(!archive.empty());
    alignButton(&window)->click();
    QCOMPARE(alignButton(&window)->text(), QString("Cancel"));
    if(quit)
    {
      // The event loop of main: quit while the engine runs.
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
      qApp->exec();
    }
    else
    {
      QVERIFY(window.close());
    }
    // The engine has stopped by now: its files are whole and final.
    QVERIFY(!window.isVisible());
    QCOMPARE(window.statusBar()->currentMessage(), QString("Waiting for the alignment to stop..."));
    QCOMPARE(QSettings().value("inputFile").toString(),
             QString::fromStdString(root.path()) + "/" + folder + "/exp.h5");
    QCOMPARE(QSettings().value("threads").toInt(), Threads);
    const std::string restart = root / (folder.toStdString() + "/exp_SeamweldData.bin");
    const std::string whenStopped = E2E::readFile(restart);
    // The engine's last reports still reach the closed window, which goes idle.
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);
    // Nothing was written after the window let go, and the run was cancelled.
    QVERIFY(E2E::readFile(restart) == whenStopped);
    std::vector<E2E::TilePairRecord> pairs;
    QVERIFY(E2E::readTilePairs(restart, pairs));
    QCOMPARE(int(pairs.size()), (LastSlice - FirstSlice + 1) * PairsPerSlice);
    QVERIFY(countComplete(pairs) < int(pairs.size()));
    verifySeamweldCompletes(archive, restart);
  }

  // An experiment without the folder of slice 3 of 1 to 4, imported by
  // vln-import: with Verbose off the window still names the slice left out, in
  // its status bar and its box, and aligns the others as Seamweld does.
  void aSliceMissingFromTheExperimentIsNamed()
  {
    const std::string experiment = root / "gap";
    const E2E::RunResult made =
      E2E::run({E2E::program("vln-make-experiment"), "-o", experiment, "--slices", "1,2,4", "--grid", "3x2",
                "--tile", "96x72", "--overlap", "24x18", "--scale", "0.37x0.37", "--stage-error", "1.5",
                "--seed", "9"});
    QVERIFY2(made.exitCode == 0, made.output.c_str());
    const std::string gap = root / "gap.h5";
    const E2E::RunResult import =
      E2E::run({E2E::program("vln-import"), "-f", experiment + "/experiment.vlr", "-o", gap});
    QVERIFY2(import.exitCode != 0 && import.output.find("slice: 3") != std::string::npos, import.output.c_str());

    Positions before;
    std::string error;
    for(int s : {1, 2, 4})
    {
      QVERIFY2(E2E::readAlignedCentres(gap, s, TilesPerSlice, before.u[s], before.v[s], &error), error.c_str());
    }
    const std::string copy = root / "gap-seamweld.h5";
    QVERIFY(E2E::copyFile(gap, copy));
    E2E::run(seamweldArgs(copy, root / "gap-seamweld.bin"));

    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    window.show();
    chooseArchive(&window, dialogs, QString::fromStdString(gap));
    widget<QSpinBox>(&window, "threadsSB")->setValue(Threads);
    QCOMPARE(widget<QLineEdit>(&window, "sliceStartLE")->text(), QString("1"));
    QCOMPARE(widget<QLineEdit>(&window, "sliceEndLE")->text(), QString("4"));
    QVERIFY(!widget<QCheckBox>(&window, "verboseCB")->isChecked());
    alignButton(&window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 300000);
    QCOMPARE(window.statusBar()->currentMessage(), QString("Alignment finished with errors: slice(s) 3 left out (see log)"));
    const auto boxes = dialogs->callsOf("critical");
    QCOMPARE(int(boxes.size()), 1);
    QCOMPARE(boxes[0].text, QString("The alignment finished with errors: slice(s) 3 left out.\n\nSlice 3 is not in the archive"));
    QCOMPARE(widget<QPlainTextEdit>(&window, "outputTE")->toPlainText(), QString());
    const std::string log = E2E::readFile(root / "gap_Seamweld.log");
    QVERIFY2(log.find("Slice 3 is not in the archive") != std::string::npos, log.c_str());

    bool moved = false;
    for(int s : {1, 2, 4})
    {
      std::vector<float> u, v, wu, wv;
      QVERIFY2(E2E::readAlignedCentres(copy, s, TilesPerSlice, u, v, &error), error.c_str());
      QVERIFY2(E2E::readAlignedCentres(gap, s, TilesPerSlice, wu, wv, &error), error.c_str());
      QVERIFY(wu == u);
      QVERIFY(wv == v);
      moved = moved || u != before.u[s] || v != before.v[s];
    }
    QVERIFY(moved);
  }

  void aFolderWithANonAsciiNameWorksFromChooseToAlign()
  {
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    window.show();
    const QString folder = QString::fromUtf8("\u00e9");
    const std::string archive = chooseCopy(window, dialogs, folder);
    QVERIFY(!archive.empty());
    const QString dir = QString::fromStdString(root.path()) + "/" + folder;
    QCOMPARE(widget<QLineEdit>(&window, "logFileLE")->text(), dir + "/exp_Seamweld.log");
    QCOMPARE(widget<QLineEdit>(&window, "sliceEndLE")->text(), QString::number(LastSlice));
    alignButton(&window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 300000);
    QVERIFY(dialogs->callsOf("critical").empty());
    verifyReferencePositions(archive);
    std::vector<E2E::TilePairRecord> pairs;
    QVERIFY(E2E::readTilePairs(QVLN::toEnginePath(dir + "/exp_SeamweldData.bin"), pairs));
    QCOMPARE(countComplete(pairs), int(pairs.size()));
    QVERIFY(QFile::exists(dir + "/exp_Seamweld.log"));
  }
};

VLN_QTEST_MAIN(SeamdeskRunTest)
#include "SeamdeskRunTest.moc"
