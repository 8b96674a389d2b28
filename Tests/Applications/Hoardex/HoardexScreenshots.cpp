// Screenshot driver of the import window: both tabs at first start, both after
// the intake of a generated experiment (cropped and halved), the window during
// an import and after its cancel, after an import that left a slice out, and
// after a start whose crop leaves no pixel of a tile, each of the last two with
// its box.
#include "HoardexTestSupport.h"

#include "Support/Qt/ScriptedDialogs.h"
#include "Support/Qt/Screenshot.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QSpinBox>
#include <QTabWidget>

#include <cstdio>
#include <functional>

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

// A fresh window that imports the experiment with the options set, shot when
// the run has ended, and the failure box it showed.
bool shootEndWithBox(const QString& folder, const QString& vlr, const std::string& output, const QString& state,
                     const std::function<void(Hoardex&)>& setOptions)
{
  VLNTest::ScopedDialogs dialogs;
  Hoardex w;
  dropFile(w, vlr);
  child<QLineEdit>(w, "outputFileLE")->setText(QString::fromStdString(output));
  child<QLineEdit>(w, "mdReleaseNumber")->setText("Not Applicable");
  setOptions(w);
  child<QPushButton>(w, "importBtn")->click();
  for(int i = 0; i < 12000 && !idle(w); ++i)
  {
    QTest::qWait(5);
  }
  bool ok = VLNTest::saveScreenshot(&w, folder, state);
  const auto boxes = dialogs->callsOf("critical");
  if(boxes.empty())
  {
    std::fprintf(stderr, "HoardexScreenshots: %s showed no box\n", qPrintable(state));
    return false;
  }
  QMessageBox box(QMessageBox::Critical, boxes.back().title, boxes.back().text, QMessageBox::Ok, &w);
  ok = VLNTest::saveScreenshot(&box, folder, state + "Box") && ok;
  w.close();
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
  child<QCheckBox>(w, "resizeImageCB")->setChecked(true);
  child<QDoubleSpinBox>(w, "resizeImageSB")->setValue(50.0);
  ok = saveBothTabs(w, folder, "AfterIntake") && ok;

  dropFile(w, large);
  child<QCheckBox>(w, "cropImageCB")->setChecked(false);
  child<QCheckBox>(w, "resizeImageCB")->setChecked(false);
  child<QLineEdit>(w, "outputFileLE")->setText(QString::fromStdString(scratch + "/large.dvx"));
  child<QPushButton>(w, "importBtn")->click();
  auto* bar = child<QProgressBar>(w, "progressBar");
  for(int i = 0; i < 2000 && bar->value() < 5 && w.getImportThread(); ++i)
  {
    QTest::qWait(5);
  }
  ok = VLNTest::saveScreenshot(&w, folder, "Hoardex_DuringImport") && ok;
  // Cancel: the ending says what the archive keeps.
  child<QPushButton>(w, "importBtn")->click();
  for(int i = 0; i < 2000 && w.getImportThread(); ++i)
  {
    QTest::qWait(5);
  }
  ok = VLNTest::saveScreenshot(&w, folder, "Hoardex_Cancelled") && ok;
  w.close();

  // An import that leaves a slice out (slice 3 of the small experiment has no
  // "_meta.xml"): the status line and the box that says so.
  ok = shootEndWithBox(folder, small, scratch + "/gaps.dvx", "Hoardex_FinishedWithErrors", [](Hoardex&) {}) && ok;
  // A crop that leaves no pixel of the 1388 pixels wide tiles: the engine
  // refuses it before the archive is made.
  ok = shootEndWithBox(folder, small, scratch + "/refused.dvx", "Hoardex_RefusedTileOptions", [](Hoardex& w) {
         child<QCheckBox>(w, "cropImageCB")->setChecked(true);
         child<QSpinBox>(w, "leftInsetSB")->setValue(1000);
         child<QSpinBox>(w, "rightInsetSB")->setValue(388);
         child<QTabWidget>(w, "mainTab")->setCurrentIndex(1);
       }) && ok;
  return ok;
}
} // namespace

int main(int argc, char** argv)
{
  return VLNTest::runScreenshotDriver(argc, argv, "Hoardex", shoot);
}
