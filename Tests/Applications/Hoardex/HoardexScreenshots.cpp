// Screenshot driver of the import window: both tabs at first start, both after
// the intake of a generated experiment, the window during an import, and after
// an import that left a slice out, with its box.
#include "HoardexTestSupport.h"

#include "Support/Qt/ScriptedDialogs.h"
#include "Support/Qt/Screenshot.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QSpinBox>
#include <QTabWidget>

#include <cstdio>

using namespace HoardexTest;

namespace
{
bool saveBothTabs(Hoardex& w, const QString& folder, const QString& state)
{
  auto* tabs = child<QTabWidget>(w, "mainTab");
  tabs->setCurrentIndex(0);
  bool ok = VLNTest::saveScreenshot(&w, folder, "Hoardex_ImportSettings_" + state);
  tabs->setCurrentIndex(1);
  ok = VLNTest::saveScreenshot(&w, folder, "Hoardex_ImageProcessing_" + state) && ok;
  tabs->setCurrentIndex(0);
  return ok;
}

bool shoot(const QString& folder, const std::string& scratch)
{
  qApp->setQuitOnLastWindowClosed(false);
  const QString small = makeExperiment(scratch + "/small", {1, 2, 3, 4}, 3, 2, 1388, 1040, {3});
  const QString large = makeExperiment(scratch + "/large", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 4, 4, 640, 480);
  if(small.isEmpty() || large.isEmpty())
  {
    std::fprintf(stderr, "HoardexScreenshots: could not write the sample experiments\n");
    return false;
  }

  Hoardex w;
  bool ok = saveBothTabs(w, folder, "FirstStart");

  dropFile(w, small);
  child<QLineEdit>(w, "outputFileLE")->setText(QString::fromStdString(scratch + "/small.dvx"));
  child<QLineEdit>(w, "mdReleaseNumber")->setText("Not Applicable");
  child<QCheckBox>(w, "cropImageCB")->setChecked(true);
  child<QSpinBox>(w, "leftInsetSB")->setValue(10);
  child<QSpinBox>(w, "rightInsetSB")->setValue(20);
  child<QSpinBox>(w, "topInsetSB")->setValue(5);
  child<QSpinBox>(w, "bottomInsetSB")->setValue(5);
  ok = saveBothTabs(w, folder, "AfterIntake") && ok;

  dropFile(w, large);
  child<QCheckBox>(w, "cropImageCB")->setChecked(false);
  child<QLineEdit>(w, "outputFileLE")->setText(QString::fromStdString(scratch + "/large.dvx"));
  child<QPushButton>(w, "importBtn")->click();
  auto* bar = child<QProgressBar>(w, "progressBar");
  for(int i = 0; i < 2000 && bar->value() < 5 && w.getImportThread(); ++i)
  {
    QTest::qWait(5);
  }
  ok = VLNTest::saveScreenshot(&w, folder, "Hoardex_DuringImport") && ok;
  // Closing cancels the import and waits for it.
  w.close();

  // An import that leaves a slice out (slice 3 of the small experiment has no
  // "_meta.xml"): the status line and the box that says so.
  {
    VLNTest::ScopedDialogs dialogs;
    Hoardex after;
    dropFile(after, small);
    child<QLineEdit>(after, "outputFileLE")->setText(QString::fromStdString(scratch + "/gaps.dvx"));
    child<QLineEdit>(after, "mdReleaseNumber")->setText("Not Applicable");
    child<QPushButton>(after, "importBtn")->click();
    for(int i = 0; i < 12000 && !idle(after); ++i)
    {
      QTest::qWait(5);
    }
    ok = VLNTest::saveScreenshot(&after, folder, "Hoardex_FinishedWithErrors") && ok;
    const auto boxes = dialogs->callsOf("critical");
    if(boxes.empty())
    {
      std::fprintf(stderr, "HoardexScreenshots: the run with errors showed no box\n");
      return false;
    }
    QMessageBox box(QMessageBox::Critical, boxes.back().title, boxes.back().text, QMessageBox::Ok, &after);
    ok = VLNTest::saveScreenshot(&box, folder, "Hoardex_FinishedWithErrorsBox") && ok;
    after.close();
  }
  return ok;
}
} // namespace

int main(int argc, char** argv)
{
  return VLNTest::runScreenshotDriver(argc, argv, "Hoardex", shoot);
}
