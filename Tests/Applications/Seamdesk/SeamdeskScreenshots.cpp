// Screenshot driver: Seamdesk at first start, with an archive chosen and its
// names proposed, during a run (bar moving, "Cancel" shown) and after it; and
// the ends of a run that was cancelled, one that could not start and one that
// left tile pairs unaligned; a chosen file that is not an archive, an archive
// typed into the field, and a run that left a slice out.
#include "Applications/Seamdesk/Seamdesk.h"
#include "SeamdeskTestSupport.h"
#include "Support/Archives/ArchiveSurgery.h"
#include "Support/Qt/ScriptedDialogs.h"
#include "Support/Qt/Screenshot.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>

#include <cstdio>

namespace
{
// Spins the event loop until the condition holds or the time is up.
template <typename Condition>
bool waitFor(Condition condition, int milliseconds)
{
  for(int waited = 0; !condition(); waited += 5)
  {
    if(waited >= milliseconds)
    {
      return false;
    }
    QCoreApplication::processEvents();
    QTest::qSleep(5);
  }
  return true;
}

bool shoot(const QString& out, const std::string& scratch)
{
  // Tiles large enough that a run lasts a few seconds.
  const QString dataDir = QString::fromStdString(scratch) + "/data";
  QDir().mkpath(dataDir);
  std::string error;
  const std::string archive = SeamdeskTest::writeArchive(
    (dataDir + "/exp.part.dvx").toStdString(), 1, 4, 384, 288, "Zeiss Image", error);
  if(archive.empty())
  {
    std::fprintf(stderr, "no archive: %s\n", error.c_str());
    return false;
  }

  // A copy for the run that leaves a slice out.
  const QString gap = dataDir + "/gap.dvx";
  QFile::copy(QString::fromStdString(archive), gap);

  VLNTest::ScopedDialogs dialogs;
  Seamdesk window;
  bool ok = VLNTest::saveScreenshot(&window, out, "Seamdesk-1-FirstStart");

  dialogs->pathAnswers = {QString::fromStdString(archive)};
  SeamdeskTest::widget<QPushButton>(&window, "browseButton")->click();
  SeamdeskTest::widget<QCheckBox>(&window, "verboseCB")->setChecked(true);
  ok = VLNTest::saveScreenshot(&window, out, "Seamdesk-2-ArchiveChosen") && ok;

  auto* bar = SeamdeskTest::widget<QProgressBar>(&window, "progressBar");
  SeamdeskTest::alignButton(&window)->click();
  const bool moving = waitFor([&]() { return bar->value() >= 20; }, 120000) &&
                      SeamdeskTest::alignButton(&window)->text() == "Cancel";
  if(!moving)
  {
    std::fprintf(stderr, "the run ended before its bar moved\n");
  }
  ok = VLNTest::saveScreenshot(&window, out, "Seamdesk-3-Running") && moving && ok;

  if(!waitFor([&]() { return SeamdeskTest::isIdle(&window); }, 300000))
  {
    std::fprintf(stderr, "the run did not end\n");
    return false;
  }
  ok = VLNTest::saveScreenshot(&window, out, "Seamdesk-4-Finished") && ok;

  // Cancelled at once: the end says so.
  auto* restart = SeamdeskTest::widget<QLineEdit>(&window, "tempFileLE");
  restart->setText(dataDir + "/cancelled_SeamweldData.bin");
  SeamdeskTest::alignButton(&window)->click();
  SeamdeskTest::alignButton(&window)->click();
  ok = waitFor([&]() { return SeamdeskTest::isIdle(&window); }, 300000) &&
       VLNTest::saveScreenshot(&window, out, "Seamdesk-5-Cancelled") && ok;

  // An archive that is not there, typed and aligned at once: the run cannot
  // start, the field is marked and the window says why.
  auto* input = SeamdeskTest::widget<QLineEdit>(&window, "inputFileLE");
  const QString chosen = input->text();
  input->setText(dataDir + "/missing.dvx");
  SeamdeskTest::alignButton(&window)->click();
  ok = waitFor([&]() { return SeamdeskTest::isIdle(&window); }, 300000) &&
       VLNTest::saveScreenshot(&window, out, "Seamdesk-6-CouldNotStart") && ok;

  // A text file chosen as the archive: refused with the library's reason.
  const QString text = dataDir + "/notes.h5";
  {
    QFile notes(text);
    ok = notes.open(QIODevice::WriteOnly) && notes.write("notes\n") > 0 && ok;
  }
  dialogs->pathAnswers = {text};
  SeamdeskTest::widget<QPushButton>(&window, "browseButton")->click();
  ok = VLNTest::saveScreenshot(&window, out, "Seamdesk-8-NotAnArchive") && ok;

  // One tile's image gone: its two pairs are not aligned. The archive is
  // typed back and loaded with Enter.
  {
    VLNTest::ArchiveSurgery surgery(archive);
    ok = surgery.removeLink("/Data/2/4/Zeiss Image") && ok;
  }
  input->clear();
  QTest::keyClicks(input, chosen);
  QTest::keyClick(input, Qt::Key_Return);
  ok = VLNTest::saveScreenshot(&window, out, "Seamdesk-9-TypedArchive") && ok;
  restart->setText(dataDir + "/errors_SeamweldData.bin");
  SeamdeskTest::alignButton(&window)->click();
  ok = waitFor([&]() { return SeamdeskTest::isIdle(&window); }, 300000) &&
       VLNTest::saveScreenshot(&window, out, "Seamdesk-7-FinishedWithErrors") && ok;

  // Slice 3 gone, Verbose off: the run starts with an empty pane and ends
  // naming the slice (and says why in a box, recorded here).
  {
    VLNTest::ArchiveSurgery surgery(gap.toStdString());
    ok = surgery.removeLink("/Data/3") && ok;
  }
  SeamdeskTest::widget<QCheckBox>(&window, "verboseCB")->setChecked(false);
  input->clear();
  QTest::keyClicks(input, gap);
  QTest::keyClick(input, Qt::Key_Return);
  SeamdeskTest::alignButton(&window)->click();
  ok = waitFor([&]() { return SeamdeskTest::isIdle(&window); }, 300000) &&
       VLNTest::saveScreenshot(&window, out, "Seamdesk-10-SliceLeftOut") && ok;
  const auto boxes = dialogs->callsOf("critical");
  if(boxes.empty() || !boxes.back().text.contains("slice(s) 3 left out"))
  {
    std::fprintf(stderr, "no box naming the slice left out\n");
    ok = false;
  }
  window.close();
  return ok;
}
} // namespace

int main(int argc, char** argv)
{
  return VLNTest::runScreenshotDriver(argc, argv, "Seamdesk", shoot);
}
