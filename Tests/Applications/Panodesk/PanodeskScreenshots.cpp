// Screenshot driver of Panodesk: each tab after a generated archive was dropped, the
// window during an export and after a cancel, the working-volume tab after a run, an
// export that left a slice out (named in the status bar and a box), an export that
// cannot start for want of its output folder, an archive typed that is not there, and
// a region width refused when it is confirmed.
#include "Panodesk.h"
#include "PanodeskTestSupport.h"

#include "DVX/DVXLogger.h"
#include "QtSupport/QVLNApplication.h"
#include "Support/Qt/QtTestMain.h"
#include "Support/Qt/ScriptedDialogs.h"
#include "Support/Qt/Screenshot.h"
#include "Support/TempDir.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>

#include <mutex>

int main(int argc, char** argv)
{
  if(argc < 2)
  {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 1;
  }
  VLNTest::QtTestEnvironment environment;
  QApplication app(argc, argv);
  QVLN::setUpApplication(app, "Panodesk");
  const QString folder = argv[1];
  VLNTest::TempDir dir;
  const std::string archive = dir.file("run.dvx");
  PanodeskTest::makeArchive(archive, 1, 4);

  // A box the window shows is recorded, not waited for.
  VLNTest::ScopedDialogs dialogs;
  bool ok = true;
  {
    Panodesk w;
    PanodeskTest::dropFile(w, QString::fromStdString(archive));
    QTabWidget* tabs = w.findChild<QTabWidget*>("tabWidget");
    const char* names[] = {"Panodesk-InputsOutputs", "Panodesk-Options", "Panodesk-WorkingVolume"};
    for(int i = 0; i < 3; ++i)
    {
      tabs->setCurrentIndex(i);
      ok = VLNTest::saveScreenshot(&w, folder, names[i]) && ok;
    }

    // During an export: the worker is held at its first log line (after it has said
    // which slice it exports) by holding the process logger while the picture is taken.
    tabs->setCurrentIndex(0);
    w.findChild<QPushButton*>("exportBtn")->click();
    {
      std::unique_lock<std::mutex> hold(DVXLogger::instance()->getMutex());
      for(int i = 0; i < 200 && !w.statusBar()->currentMessage().startsWith("Exporting Slice"); ++i)
      {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      }
      ok = VLNTest::saveScreenshot(&w, folder, "Panodesk-Exporting") && ok;
    }
    while(w.findChild<QPushButton*>("exportBtn")->text() != "Export")
    {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    // A cancel at once: the status bar says after which slice and what was left.
    w.findChild<QPushButton*>("exportBtn")->click();
    w.findChild<QPushButton*>("exportBtn")->click();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ok = VLNTest::saveScreenshot(&w, folder, "Panodesk-Cancelled") && ok;

    tabs->setCurrentIndex(2);
    w.findChild<QPushButton*>("calcWorkingVolume")->click();
    while(w.findChild<QPushButton*>("calcWorkingVolume")->text() != "Calculate")
    {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ok = VLNTest::saveScreenshot(&w, folder, "Panodesk-WorkingVolumeResult") && ok;

    // An export of an archive that lacks slice 2 of 1 to 4: the status bar (and a box,
    // recorded here) names it, and the slices after it exported without its turn.
    tabs->setCurrentIndex(0);
    const std::string gap = dir.file("gap.dvx");
    PanodeskTest::makeArchive(gap, 1, 4);
    {
      PanodeskTest::ArchiveSurgery s(gap);
      ok = s.removeLink("/Data/2") && ok;
    }
    w.findChild<QLineEdit*>("dvxFile")->setText(QString::fromStdString(gap));
    w.findChild<QLineEdit*>("sliceStartLE")->setText("1");
    w.findChild<QLineEdit*>("sliceEndLE")->setText("4");
    w.findChild<QPushButton*>("exportBtn")->click();
    while(w.findChild<QPushButton*>("exportBtn")->text() != "Export" ||
          !w.findChild<QLineEdit*>("dvxFile")->isEnabled())
    {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ok = VLNTest::saveScreenshot(&w, folder, "Panodesk-ExportLeftSlicesOut") && ok;
    if(dialogs->callsOf("critical").size() != 1 ||
       !dialogs->callsOf("critical")[0].text.startsWith("Export finished with errors: slice(s) 2 not exported"))
    {
      std::fprintf(stderr, "no box naming the slice left out\n");
      ok = false;
    }
    dialogs->calls.clear();
    w.findChild<QLineEdit*>("dvxFile")->setText(QString::fromStdString(archive));

    // An export that cannot start: its reason in the status bar (and in a box, which
    // is recorded here).
    w.findChild<QLineEdit*>("outputDir")->setText(QString::fromStdString(dir.file("gone")));
    w.findChild<QPushButton*>("exportBtn")->click();
    while(w.findChild<QPushButton*>("exportBtn")->text() != "Export" ||
          !w.findChild<QLineEdit*>("dvxFile")->isEnabled())
    {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ok = VLNTest::saveScreenshot(&w, folder, "Panodesk-NoOutputFolder") && ok;
    const auto boxes = dialogs->callsOf("critical");
    if(boxes.size() != 1 || !boxes[0].text.contains("The output folder does not exist"))
    {
      std::fprintf(stderr, "no box for the missing output folder\n");
      ok = false;
    }
    dialogs->calls.clear();

    // An archive typed that is not there, confirmed with Enter: the reason in the
    // status bar and a box.
    QLineEdit* input = w.findChild<QLineEdit*>("dvxFile");
    input->clear();
    QTest::keyClicks(input, QString::fromStdString(dir.file("missing.dvx")));
    QTest::keyClick(input, Qt::Key_Return);
    ok = VLNTest::saveScreenshot(&w, folder, "Panodesk-ArchiveCannotBeRead") && ok;
    const auto missing = dialogs->callsOf("critical");
    if(missing.size() != 1 || !missing[0].text.startsWith("The file does not exist: "))
    {
      std::fprintf(stderr, "no box for the missing archive\n");
      ok = false;
    }
    dialogs->calls.clear();

    // A region width that is no size, confirmed: the reason at the field (marked) and
    // in the status bar, in Panoprint's words; no box.
    input->setText(QString::fromStdString(archive));
    tabs->setCurrentIndex(1);
    QLineEdit* width = w.findChild<QLineEdit*>("roiWidth");
    width->clear();
    QTest::keyClicks(width, "0");
    QTest::keyClick(width, Qt::Key_Return);
    ok = VLNTest::saveScreenshot(&w, folder, "Panodesk-RegionValueRefused") && ok;
    if(!w.statusBar()->currentMessage().startsWith("The volume of interest's width (--width) 0 "))
    {
      std::fprintf(stderr, "no reason for the region width\n");
      ok = false;
    }
  }
  for(const VLNTest::DialogCall& c : dialogs->calls)
  {
    std::fprintf(stderr, "unexpected %s box: %s\n", qPrintable(c.kind), qPrintable(c.text));
    ok = false;
  }
  return ok ? 0 : 1;
}
