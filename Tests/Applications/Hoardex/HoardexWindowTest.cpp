// The import window without running an import to its end: the form at first
// start, the switched widget list, the start checks, the overwrite question,
// the settings-file intake and the drops, the new size and the tile options,
// path marks, progress values and the settings store.
#include "HoardexTestSupport.h"

#include "Support/Qt/QtTestMain.h"
#include "Support/Qt/ScriptedDialogs.h"
#include "Support/TempDir.h"

#include "QtSupport/QVLNApplication.h"
#include "VLN/Import/Archiver.h"
#include "VLN/Import/VLNImageProcessingProperties.h"

#include "DVX/H5DVXDataFile.h"
#include "DVX/H5DVXRequiredMetaData.h"
#include "DVX/IDataFile.h"
#include "DVX/IRequiredMetaData.h"

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QProgressBar>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace HoardexTest;

namespace
{
// The style sheet a path field carries while it is marked. Tests compare the whole string, so the
// window must set exactly this text; an unmarked field has an empty style sheet.
const QString Red = "border: 2px solid red;";

// Creates the file or cuts an existing one to nothing, then writes the bytes; the default leaves
// it empty. A failing QVERIFY returns from this helper only, so the calling test is marked as
// failed but runs on. The file is flushed and closed when f goes out of scope.
void touch(const QString& path, const QByteArray& bytes = QByteArray())
{
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Only forms the path and creates nothing. Tests rely on that when they need a file that is not
// there, such as "gone.vlr".
QString qpath(const VLNTest::TempDir& dir, const char* name)
{
  return QString::fromStdString(dir.file(name));
}

// A settings file that an intake gets nothing usable from, of one kind:
// "missing", "folder", "empty" (no keys), "garbage" (random bytes), "noslices"
// (a prefix without slice folders) or "noxml" (slice folders 3 and 4 without
// "_meta.xml"). Its path.
QString badSettingsFile(const VLNTest::TempDir& dir, const QString& kind)
{
  // The kinds share this one path, except "noxml", which gets a folder of its own. "missing"
  // matches no branch below, so the path comes back with nothing behind it; an unknown kind such
  // as "range" ends the same way.
  const QString vlr = qpath(dir, "bad.vlr");
  if(kind == "folder")
  {
    QDir().mkdir(vlr);
  }
  else if(kind == "empty")
  {
    touch(vlr, "# nothing set\n");
  }
  else if(kind == "garbage")
  {
    QByteArray bytes;
    // The bytes are the same on every run. 131 is odd, so each stretch of 256 steps yields every
    // byte value once, starting 7, 138, 13; the 4096 bytes hold that sequence 16 times, zero bytes
    // and line ends included.
    for(int i = 0; i < 4096; ++i)
    {
      bytes.append(char((i * 131 + 7) % 256));
    }
    touch(vlr, bytes);
  }
  else if(kind == "noslices")
  {
    // The prefix is readable here, so an intake gets as far as looking for slice folders and fails
    // there. The dataset name then shows "Nothing" instead of the marker text.
    touch(vlr, "FilePrefix=\"Nothing\"\nOperatorname=\"Someone\"\n");
  }
  else if(kind == "noxml")
  {
    // The last list names the slices that are left without "_meta.xml". Naming both keeps the
    // slice range 3 to 4 but leaves no source for the tile grid or the tile size.
    return makeExperiment(dir.file("noxml"), {3, 4}, 2, 2, 16, 12, {3, 4});
  }
  return vlr;
}

// Every widget of the window that was switched off on its own (not through a
// disabled parent), by object name.
QStringList explicitlyDisabled(const QWidget& window)
{
  // Qt sets WA_ForceDisabled on a widget that was itself switched off, while a child of a disabled
  // parent only inherits the disabled state. Widgets without an object name are skipped, and the
  // sorting makes the result independent of the order in which the window built its children.
  QStringList names;
  for(QWidget* w : window.findChildren<QWidget*>())
  {
    if(w->testAttribute(Qt::WA_ForceDisabled) && !w->objectName().isEmpty())
    {
      names << w->objectName();
    }
  }
  names.sort();
  return names;
}

// The folder the open button's dialog starts in (the dialog is cancelled).
QString openDialogFolder(Hoardex& w, VLNTest::ScopedDialogs& dialogs)
{
  // No path answer may be queued when this is called: the dialog has to be cancelled, or the click
  // would choose a settings file and change the form. The recorded calls add up over a test, so
  // the last one is the one this click caused.
  child<QPushButton>(w, "vlrBtn")->click();
  const auto opens = dialogs->callsOf("open");
  return opens.empty() ? QString("<no dialog>") : opens.back().directory;
}
} // namespace

// Qt Test runs each private slot as a test on its own. A slot whose name ends in "_data" fills the
// rows for the slot of the same name, which then runs once per row, with init() before each run.
// Most tests build their own window, and the window restores the settings store while it is
// constructed, so anything a test wants restored must be stored before that.
class HoardexWindowTest : public QObject
{
  Q_OBJECT

private slots:
  // Runs once, ahead of the first init(), so the application is set up before the first QSettings
  // object or window is made.
  void initTestCase() { QVLN::setUpApplication(*qApp, "Hoardex"); }

  // Every test starts from an empty settings store.
  void init()
  {
    // A window saves its fields when it closes and reads them back when it is built, so values
    // left by one test or data row would show up in the next form. The sync writes the emptied
    // store out at once instead of at some later time.
    QSettings prefs;
    prefs.clear();
    prefs.sync();
  }

  // Pins the state of a window built on an empty store, without showing it. Other tests start from
  // these values, for instance the new size tests from 100 % and insets of 0.
  void firstStartShowsTheEmptyForm()
  {
    // Seconds may be cut by the field's display, so the lower bound is the minute.
    QDateTime before = QDateTime::currentDateTime();
    // Drops seconds and milliseconds, so 14:05:37 becomes 14:05:00. A field cut to the minute
    // still lies at or after this bound, also when the minute turns while the window is being
    // built.
    before.setTime(QTime(before.time().hour(), before.time().minute()));
    Hoardex w;
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(w.windowTitle(), QString("Hoardex"));
    QCOMPARE(w.size(), QSize(613, 700));
    QCOMPARE(w.minimumHeight(), 700);
    QVERIFY(w.acceptDrops());
    auto* tabs = child<QTabWidget>(w, "mainTab");
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QString("Import Settings"));
    QCOMPARE(tabs->tabText(1), QString("Image Processing"));
    QCOMPARE(tabs->currentIndex(), 0);

    // Both path fields are empty but only one is marked: an empty path counts as a missing
    // settings file, while an output path is marked only when its folder is missing. The "empty"
    // row of pathMarks_data shows the same rule.
    QCOMPARE(text(w, "vlrFileLE"), QString());
    QCOMPARE(child<QLineEdit>(w, "vlrFileLE")->styleSheet(), Red);
    QCOMPARE(text(w, "outputFileLE"), QString());
    QCOMPARE(child<QLineEdit>(w, "outputFileLE")->styleSheet(), QString());
    QVERIFY(child<QLineEdit>(w, "vlrFileLE")->completer() != nullptr);
    QVERIFY(child<QLineEdit>(w, "outputFileLE")->completer() == nullptr);

    // The restore empties the texts the form came with.
    for(const char* name : {"mdResearcherName", "mdDatasetName", "mdOriginalSourceData", "mdReleaseNumber"})
    {
      QVERIFY2(text(w, name).isEmpty(), name);
    }
    QCOMPARE(child<QTextEdit>(w, "mdDescription")->toPlainText(), QString());
    QVERIFY(!child<QTextEdit>(w, "mdDescription")->acceptRichText());
    // With no stored date the archive is dated now.
    const QDateTime created = child<QDateTimeEdit>(w, "mdDateCreated")->dateTime();
    QVERIFY2(created >= before && created <= after, qPrintable(created.toString(Qt::ISODate)));

    // Collects the entries of a combo box in their order. The order matters because the settings
    // store keeps the index and not the text: a stored 1 comes back as "Limited" and as
    // "Original".
    auto items = [&](const char* name) {
      QStringList out;
      auto* box = child<QComboBox>(w, name);
      for(int i = 0; i < box->count(); ++i)
      {
        out << box->itemText(i);
      }
      return out;
    };
    QCOMPARE(items("mdDistributionRights"), QStringList({"Unlimited", "Limited"}));
    QCOMPARE(items("mdPedigree"), QStringList({"Derived", "Original"}));
    QCOMPARE(child<QComboBox>(w, "mdDistributionRights")->currentText(), QString("Unlimited"));
    QCOMPARE(child<QComboBox>(w, "mdPedigree")->currentText(), QString("Derived"));

    // The tile counts come from the experiment, so the user can read but not type them. The slice
    // range stays editable, which is why the start has to check what was typed there.
    QVERIFY(child<QLineEdit>(w, "xTilesLE")->isReadOnly());
    QVERIFY(child<QLineEdit>(w, "yTilesLE")->isReadOnly());
    QVERIFY(!child<QLineEdit>(w, "sliceStartLE")->isReadOnly());
    auto* importBtn = child<QPushButton>(w, "importBtn");
    QCOMPARE(importBtn->text(), QString("Archive"));
    QVERIFY(importBtn->isDefault());
    QVERIFY(!child<QPushButton>(w, "aboutBtn")->isFlat());
    auto* bar = child<QProgressBar>(w, "progressBar");
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QVERIFY(!bar->isEnabled());
    // Ticked and switched off, so the user cannot change it. tileOptionsForTheEngine accordingly
    // expects the grayscale option to be true in each of its rows.
    auto* grey = child<QCheckBox>(w, "convertToGrayScaleCB");
    QVERIFY(grey->isChecked());
    QVERIFY(!grey->isEnabled());
    QVERIFY(!child<QCheckBox>(w, "resizeImageCB")->isChecked());
    QVERIFY(!child<QCheckBox>(w, "cropImageCB")->isChecked());
    // The field itself admits 0 %, so the start check must refuse that value when resizing is
    // ticked. The upper end of 1000 % corresponds to a factor of 10, and three decimals let a
    // value such as 12.345 through unrounded.
    auto* percent = child<QDoubleSpinBox>(w, "resizeImageSB");
    QCOMPARE(percent->minimum(), 0.0);
    QCOMPARE(percent->maximum(), 1000.0);
    QCOMPARE(percent->decimals(), 3);
    QCOMPARE(percent->singleStep(), 1.0);
    QCOMPARE(percent->value(), 100.0);
    QCOMPARE(percent->suffix(), QString(" %"));
    for(const char* name : {"topInsetSB", "bottomInsetSB", "leftInsetSB", "rightInsetSB"})
    {
      auto* inset = child<QSpinBox>(w, name);
      QCOMPARE(inset->minimum(), 0);
      QCOMPARE(inset->maximum(), 32000);
      QCOMPARE(inset->value(), 0);
    }
    QCOMPARE(w.statusBar()->currentMessage(), QString());
    QVERIFY(!w.getImportThread());
  }

  // One row per widget: object name, caption, tool tip. An empty caption means the caption is not
  // compared, an empty tool tip means the widget must have none. The texts are compared letter by
  // letter, so a row and the window's text have to change together.
  void captionsAndToolTips_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("toolTip");
    // The object name doubles as the row name, so a failure names its widget and a single widget
    // can be run on its own from the command line.
    auto row = [](const char* name, const char* caption, const char* tip) {
      QTest::newRow(name) << QString(name) << QString(caption) << QString(tip);
    };
    row("label", "VLR File:", "");
    row("vlrFileLE", "", "Drag a .vlr file or click the 'Select...' button");
    row("vlrBtn", "Open...", "");
    row("label_2", "Output File:", "");
    row("outputFileLE", "", "The name of the output file. This file should end with .dvx or .h5");
    row("outputFileBtn", "Save...", "");
    row("label_3", "Tiles in X:", "");
    row("xTilesLE", "", "Number of tiles in the Horizontal Direction");
    row("label_5", "Slice Start:", "");
    row("sliceStartLE", "", "The slice to start importing");
    row("label_4", "Tiles in Y:", "");
    row("yTilesLE", "", "Number of Tiles in the Y Direction");
    row("label_6", "Slice End:", "");
    row("sliceEndLE", "", "The slice to stop importing at, inclusive");
    row("label_19", "Researcher Name:", "");
    row("mdResearcherName", "", "The name of the indiviual that produced the dataset");
    row("label_18", "Dataset Name:", "");
    row("mdDatasetName", "", "The Name for the data set");
    row("label_16", "Original Source Data:", "");
    row("mdOriginalSourceData", "", "Where the data is coming from: Files on Disk or directly from an instrument");
    row("label_20", "Distribution Rights:", "");
    row("mdDistributionRights", "", "");
    row("label_21", "Release Number:", "");
    row("mdReleaseNumber", "",
        "If your institution as a tracking system for released data, place the tracking number in this text field");
    row("label_15", "Pedigree:", "");
    row("mdPedigree", "", "What is the pedigree of the data");
    row("label_17", "Date Created:", "");
    row("mdDateCreated", "", "What date was the data created.");
    row("label_38", "Description:", "");
    row("mdDescription", "",
        "This can be a long verbose description of your experiment, where the material came from, how is was "
        "processed, conditions of data aquisition or any other information that is pertinant to the data set.");
    row("aboutBtn", " ? ", "Click this button to show the version and license information for this application");
    row("importBtn", "Archive", "Click this button when you are ready to import your data.");
    row("convertToGrayScaleCB", "Convert To Grayscale", "");
    row("resizeImageCB", "Resize Image", "Resize the image during import");
    row("resizeImageSB", "",
        "The percentage to resize by. 100% is no resize. 50% is half the size of the original'");
    row("cropImageCB", "Crop Image", "Crop the image during import.");
    row("label_7", "Current Size", "");
    row("label_8", "Width:", "");
    row("currentImageWidthLabel", "0", "Current Width in Pixels of the image");
    row("label_9", "Height:", "");
    row("currentImageHeightLabel", "0", "Current Height in Pixels of the image");
    row("label_22", "New Size", "");
    row("label_23", "Width:", "");
    row("newImageWidthLabel", "0", "New Width in Pixels of the image");
    row("label_24", "Height:", "");
    row("newImageHeightLabel", "0", "New Height in Pixels of the image");
    row("label_10", "New Insets", "");
    row("label_25", "Top", "");
    row("topInsetSB", "", "Number of pixels from top of image to remove");
    row("label_12", "Bottom", "");
    row("bottomInsetSB", "", "Number of pixels from bottom of image to remove");
    row("label_13", "Left", "");
    row("leftInsetSB", "", "Number of pixels from left of image to remove");
    row("label_14", "Right", "");
    row("rightInsetSB", "", "Number of pixels from right of image to remove");
  }

  void captionsAndToolTips()
  {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, toolTip);
    Hoardex w;
    // Looks for any QWidget, since the rows mix labels, buttons, fields and boxes. The caption is
    // then read through the "text" property, which spares a cast to each class.
    QWidget* widget = w.findChild<QWidget*>(name);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->toolTip(), toolTip);
    if(!caption.isEmpty())
    {
      QCOMPARE(widget->property("text").toString(), caption);
    }
  }

  // Compares the widgets switched off on their own before, during and after the switch. Switching
  // back on must not enable the two that were off from the start, which the last comparison would
  // reveal.
  void widgetListSwitchesExactlyTheNineteenInputs()
  {
    Hoardex w;
    const QStringList before = explicitlyDisabled(w);
    QCOMPARE(before, QStringList({"convertToGrayScaleCB", "progressBar"}));
    w.setWidgetListEnabled(false);
    // The expected list is the two widgets already off plus the nineteen of the switch, 21 in all.
    // The size check catches a name added or dropped here by mistake.
    QStringList expected = before;
    expected << "vlrFileLE" << "outputFileLE" << "xTilesLE" << "yTilesLE" << "sliceStartLE" << "sliceEndLE"
             << "mdResearcherName" << "mdDatasetName" << "mdOriginalSourceData" << "mdDistributionRights"
             << "mdPedigree" << "mdReleaseNumber" << "mdDateCreated" << "mdDescription" << "aboutBtn"
             << "resizeImageCB" << "cropImageCB" << "vlrBtn" << "outputFileBtn";
    expected.sort();
    QCOMPARE(expected.size(), 21);
    QCOMPARE(explicitlyDisabled(w), expected);
    // These stay usable while the list is off. isEnabled() also reports a disabled parent, so this
    // would notice if a whole group or tab had been switched off, which explicitlyDisabled()
    // leaves out.
    for(const char* name : {"importBtn", "resizeImageSB", "topInsetSB", "bottomInsetSB", "leftInsetSB", "rightInsetSB"})
    {
      QVERIFY2(w.findChild<QWidget*>(name)->isEnabled(), name);
    }
    w.setWidgetListEnabled(true);
    QCOMPARE(explicitlyDisabled(w), before);
  }

  // Several rows break more than one rule, and the message expected shows which check comes first:
  // settings file before output file, output file before resize percentage, resize percentage
  // before metadata, and within the metadata the researcher and then the dataset before the rest.
  void startChecksReportTheFirstFailureOnly_data()
  {
    QTest::addColumn<bool>("withSettingsFile");
    QTest::addColumn<bool>("withOutputFile");
    QTest::addColumn<bool>("resizeToZero");
    QTest::addColumn<QStringList>("emptied");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("boxText");
    const QString importError = "Velorin Import Error";
    const QString mdError = "Required MetaData Error";
    QTest::newRow("no paths at all") << false << false << false << QStringList() << "Import Error: VLR File must be specified"
                                     << importError << "VLR File must be specified.";
    QTest::newRow("no settings file") << false << true << false << QStringList() << "Import Error: VLR File must be specified"
                                      << importError << "VLR File must be specified.";
    // The resize percentage is 0 in this row too, so the message proves that the output file is
    // looked at first.
    QTest::newRow("no output file") << true << false << true << QStringList() << "Import Error: Output File must be set"
                                    << importError << "Output File must be set.";
    // The researcher name is empty as well, yet the percentage is reported, so the metadata comes
    // after it.
    QTest::newRow("resize to 0 %") << true << true << true << QStringList({"mdResearcherName"})
                                   << "Resize percentage must be greater than 0" << importError
                                   << "Resize percentage must be greater than 0.";
    QTest::newRow("researcher") << true << true << false << QStringList({"mdResearcherName"})
                                << "Researcher Name must have a value" << mdError << "Researcher Name must have a value.";
    QTest::newRow("dataset") << true << true << false << QStringList({"mdDatasetName"})
                             << "Dataset Name must have a value" << mdError << "Dataset Name must have a value.";
    QTest::newRow("description") << true << true << false << QStringList({"mdDescription"})
                                 << "Description must have a value" << mdError << "Description must have a value.";
    QTest::newRow("release") << true << true << false << QStringList({"mdReleaseNumber"})
                             << "Release Number must have a value" << mdError << "Release Number must have a value.";
    QTest::newRow("source") << true << true << false << QStringList({"mdOriginalSourceData"})
                            << "Original Source Data must have a value" << mdError
                            << "Original Source Data  must have a value.";
    // The emptied fields are listed in another order than the checks take them. The dataset name
    // is reported, so the result does not depend on the order in which the fields were cleared.
    QTest::newRow("several empty") << true << true << false
                                   << QStringList({"mdOriginalSourceData", "mdDescription", "mdDatasetName"})
                                   << "Dataset Name must have a value" << mdError << "Dataset Name must have a value.";
    QTest::newRow("everything empty") << true << true << false
                                      << QStringList({"mdResearcherName", "mdDatasetName", "mdDescription",
                                                      "mdReleaseNumber", "mdOriginalSourceData"})
                                      << "Researcher Name must have a value" << mdError
                                      << "Researcher Name must have a value.";
  }

  // Builds a form that would pass, breaks it as the row says and presses the start button. Each
  // row must be refused, so no import runs here.
  void startChecksReportTheFirstFailureOnly()
  {
    QFETCH(bool, withSettingsFile);
    QFETCH(bool, withOutputFile);
    QFETCH(bool, resizeToZero);
    QFETCH(QStringList, emptied);
    QFETCH(QString, status);
    QFETCH(QString, title);
    QFETCH(QString, boxText);
    VLNTest::TempDir dir;
    const QString vlr = makeExperiment(dir.path(), {1}, 2, 1, 16, 12);
    QVERIFY(!vlr.isEmpty());
    const QString output = qpath(dir, "out.dvx");
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    child<QLineEdit>(w, "vlrFileLE")->setText(withSettingsFile ? vlr : QString());
    // The intake has to come before the form is filled, because it writes researcher, dataset,
    // description and source itself and would replace the sample texts.
    if(withSettingsFile)
    {
      w.extractMetaInformation(); // so that the start does not read it again over the form
    }
    fillRequiredMetaData(w);
    child<QLineEdit>(w, "outputFileLE")->setText(withOutputFile ? output : QString());
    child<QCheckBox>(w, "resizeImageCB")->setChecked(resizeToZero);
    child<QDoubleSpinBox>(w, "resizeImageSB")->setValue(resizeToZero ? 0.0 : 100.0);
    for(const QString& name : emptied)
    {
      // The description is the one QTextEdit among the required fields, so the search returns null
      // for the others and they are cleared as line edits.
      if(auto* edit = w.findChild<QTextEdit*>(name))
      {
        edit->clear();
      }
      else
      {
        child<QLineEdit>(w, name.toLatin1().constData())->clear();
      }
    }
    // A text of the test's own, so that the status compared below can only have been set by this
    // start.
    w.statusBar()->showMessage("before");
    child<QPushButton>(w, "importBtn")->click();

    // Exactly one box of any kind: a second failing check, or an overwrite question, would add a
    // call.
    QCOMPARE(dialogs->calls.size(), size_t(1));
    const VLNTest::DialogCall& box = dialogs->calls.front();
    QCOMPARE(box.kind, QString("critical"));
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, boxText);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(statusText(w), status);
    // A refused start leaves the window as it was: no thread, the start caption still on the
    // button, the fields usable, the bar off and no file at the output path.
    QVERIFY(!w.getImportThread());
    QCOMPARE(child<QPushButton>(w, "importBtn")->text(), QString("Archive"));
    QVERIFY(child<QLineEdit>(w, "vlrFileLE")->isEnabled());
    QVERIFY(!child<QProgressBar>(w, "progressBar")->isEnabled());
    QVERIFY(!QFile::exists(output));
  }

  // Follows one path field through its ways of being read: Return after a new path, Return without
  // a change, a path that names no file, and a start pressed before the editing has ended. The
  // window remembers what it read last, so only a changed path is read again.
  void typedSettingsPathIsReadWhenItsEditingEnds()
  {
    VLNTest::TempDir dir;
    const QString first = makeExperiment(dir.file("first"), {1}, 2, 1, 16, 12);
    const QString second = makeExperiment(dir.file("second"), {2, 3, 4, 5}, 3, 2, 20, 16);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    // The window is shown because the test works with focus and key presses in the field.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(dropFile(w, first).dropAccepted);
    QCOMPARE(text(w, "xTilesLE"), QString("2"));
    auto* field = child<QLineEdit>(w, "vlrFileLE");
    field->setFocus();

    // A pasted path is read when Return ends the editing, and marked after it.
    field->setText(second);
    // Return ends the editing, which setText() alone does not do. The two experiments differ in
    // grid, slice range and tile size, so values left over from the first cannot pass for those of
    // the second.
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(field->styleSheet(), QString());
    QCOMPARE(text(w, "xTilesLE"), QString("3"));
    QCOMPARE(text(w, "yTilesLE"), QString("2"));
    QCOMPARE(text(w, "sliceStartLE"), QString("2"));
    QCOMPARE(text(w, "sliceEndLE"), QString("5"));
    QCOMPARE(child<QLabel>(w, "currentImageWidthLabel")->text(), QString("20"));
    QCOMPARE(text(w, "mdDatasetName"), QString("Exp"));

    // Ending the editing again without a new path reads nothing again.
    child<QLineEdit>(w, "mdDatasetName")->setText("My name for it");
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(text(w, "mdDatasetName"), QString("My name for it"));

    // A path that names no file: read (the marker texts) and marked.
    const QString gone = qpath(dir, "gone.vlr");
    field->setText(gone);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(field->styleSheet(), Red);
    QCOMPARE(text(w, "mdDatasetName"), QString("VLR VALUE NOT FOUND"));

    // Typed back without ending the editing: the start reads it before its
    // checks, so it goes as far as the metadata check.
    field->setText(second);
    // The release number is the one required text an intake does not fill. Left empty, it stops
    // the start at the metadata check, so the test can watch the late read without an import
    // running.
    child<QLineEdit>(w, "mdReleaseNumber")->clear();
    child<QLineEdit>(w, "outputFileLE")->setText(qpath(dir, "out.dvx"));
    // click() called from code does not move the focus, so the path field has not finished its
    // editing when the start begins. The cleared mark and the dataset name "Exp" show that the
    // start itself did the reading.
    child<QPushButton>(w, "importBtn")->click();
    QCOMPARE(field->styleSheet(), QString());
    QCOMPARE(text(w, "mdDatasetName"), QString("Exp"));
    QCOMPARE(text(w, "sliceEndLE"), QString("5"));
    QCOMPARE(statusText(w), QString("Release Number must have a value"));
    QVERIFY(!w.getImportThread());
    QCOMPARE(dialogs->callsOf("critical").size(), size_t(1));
  }

  // What the status bar says about a field goes once the field is mended: a run's
  // ending gives way to a settings file that cannot be read, and that reason, or a
  // start refused for a field, goes when a usable value is typed and Tab pressed.
  void aMessageAboutAFieldGoesWhenTheFieldIsMended_data()
  {
    QTest::addColumn<QString>("before"); // "ending": a run's ending shown; "start": a start refused
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("bad");    // "@": the bad settings file
    QTest::addColumn<QString>("why");    // "@": the bad settings file
    QTest::addColumn<QString>("mended"); // "good": the good settings file; "out": an output path
    for(const char* kind : {"missing", "garbage", "noslices"})
    {
      // The texts differ by how far the intake came: no readable file, no usable prefix, or a
      // prefix without slice folders. "@" is replaced by the path in the test, because the
      // temporary folder is only known there.
      const QString why = QString(kind) == "missing" ? "VLR File could not be read: @"
                          : QString(kind) == "garbage"
                            ? "VLR File sets no usable FilePrefix, so no slice folder can be found: @"
                            : "No slice folder was found beside the VLR File: @";
      QTest::newRow(qPrintable(QString("ending, then a %1 settings file").arg(kind)))
        << "ending" << "vlrFileLE" << kind << why << "good";
    }
    QTest::newRow("start without a settings file") << "start" << "vlrFileLE" << "" << "Import Error: VLR File must be specified"
                                                   << "good";
    // After a refused start the status bar carries the short form of the reason, without the path,
    // so this text has no "@" to replace.
    QTest::newRow("start with a settings file that cannot be read")
      << "start" << "vlrFileLE" << "missing" << "Import Error: VLR File could not be read" << "good";
    QTest::newRow("start without an output file") << "start" << "outputFileLE" << "" << "Import Error: Output File must be set"
                                                  << "out";
    QTest::newRow("start with a missing output folder")
      << "start" << "outputFileLE" << "nofolder" << "Import Error: The output folder does not exist: @" << "out";
  }
  // Brings a message about one field into the status bar, either by leaving the field with a bad
  // value or by a refused start, then types a good value and expects the bar to be empty.
  void aMessageAboutAFieldGoesWhenTheFieldIsMended()
  {
    QFETCH(QString, before);
    QFETCH(QString, field);
    QFETCH(QString, bad);
    QFETCH(QString, why);
    QFETCH(QString, mended);
    VLNTest::TempDir dir;
    const QString good = makeExperiment(dir.file("good"), {1, 2}, 2, 1, 16, 12);
    // For "nofolder" the path lies in a folder that is never created, so the output file's parent
    // is what is missing. An empty kind stands for an empty field.
    const QString badFile = bad.isEmpty()       ? QString()
                            : bad == "nofolder" ? qpath(dir, "gone") + "/new.dvx"
                                                : badSettingsFile(dir, bad);
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    w.show();
    // hasFocus() is true only in the active window, so the window is shown and activated before
    // fields are entered and left.
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A good experiment and a new output path first, so that the field of the row is the only
    // thing wrong with the form.
    QVERIFY(dropFile(w, good).dropAccepted);
    child<QLineEdit>(w, "outputFileLE")->setText(qpath(dir, "new.dvx"));
    // Edits a field as a user would: enter it, delete the old text, type and press Tab. Typed keys
    // emit textEdited, which setText() does not, and Tab takes the focus away and so ends the
    // editing. The checks inside return from the lambda only, not from the test.
    const auto leave = [&](const char* name, const QString& text) {
      auto* e = child<QLineEdit>(w, name);
      e->setFocus();
      QTRY_VERIFY(e->hasFocus());
      e->selectAll();
      QTest::keyClick(e, Qt::Key_Delete);
      QTest::keyClicks(e, text);
      QTest::keyClick(e, Qt::Key_Tab);
      QVERIFY(!e->hasFocus());
    };
    if(before == "ending")
    {
      // Puts up the text of a finished run without running one. Leaving the field with a bad
      // settings file must replace it with the reason.
      w.statusBar()->showMessage("Import Complete.");
      leave(qPrintable(field), badFile);
    }
    else
    {
      // Here the value is set without ending the editing, so the message comes from the start
      // alone, together with its one error box.
      child<QLineEdit>(w, qPrintable(field))->setText(badFile);
      child<QPushButton>(w, "importBtn")->click();
      QCOMPARE(dialogs->callsOf("critical").size(), size_t(1));
    }
    // For a missing output folder the message names the folder and not the file in it, so "@"
    // becomes the parent path in that row.
    QCOMPARE(statusText(w), QString(why).replace("@", bad == "nofolder" ? qpath(dir, "gone") : badFile));
    leave(qPrintable(field), mended == "good" ? good : qpath(dir, "out.dvx"));
    QCOMPARE(statusText(w), QString());
    QVERIFY(!w.getImportThread());
  }

  // "No" to the overwrite question proposes a name beside the existing output
  // file; a settings file typed moves the dialogs' folder as one chosen does.
  void dialogsStartBesideTheFilesTyped()
  {
    VLNTest::TempDir dir;
    const QString vlr = makeExperiment(dir.file("exp"), {1}, 2, 1, 16, 12);
    QVERIFY(QDir().mkpath(qpath(dir, "archives")));
    const QString existing = qpath(dir, "archives/old.dvx");
    touch(existing, "keep");
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    auto* field = child<QLineEdit>(w, "vlrFileLE");
    field->setText(vlr);
    // The window is not shown, so no key or focus change can end the editing; the signal is
    // emitted by name instead.
    QMetaObject::invokeMethod(field, "editingFinished");
    child<QLineEdit>(w, "outputFileLE")->setText(existing);
    // Only the question gets an answer. The save dialog that follows "No" finds no path queued and
    // is cancelled, which ends the start.
    dialogs->buttonAnswers = {QMessageBox::No};
    child<QPushButton>(w, "importBtn")->click();
    QCOMPARE(dialogs->callsOf("save").size(), size_t(1));
    QCOMPARE(dialogs->callsOf("save").back().directory, qpath(dir, "archives") + QDir::separator() + "Exp.dvx");
    // The same proposal from the save button lies beside the settings file, although the output
    // field still names a file in "archives".
    child<QPushButton>(w, "outputFileBtn")->click();
    QCOMPARE(dialogs->callsOf("save").back().directory, QString::fromStdString(dir.file("exp")) + "/Exp.dvx");
    QCOMPARE(openDialogFolder(w, dialogs), QString::fromStdString(dir.file("exp")));
    // Neither the question nor the two dialogs may touch the file that is already there.
    QFile f(existing);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep"));
  }

  // Each row stops the intake at a later point than a plain missing path would: no file, no
  // prefix, no slice folder, no tile grid, or no slice folder inside the typed range. The status
  // bar gets a short form and the box the full reason.
  void startIsRefusedWhenTheIntakeFoundNothingToImport_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("boxText"); // "@" stands for the settings file's path
    QTest::newRow("garbage settings file") << "garbage" << "Import Error: VLR File sets no usable FilePrefix"
                                           << "VLR File sets no usable FilePrefix, so no slice folder can be found: @";
    QTest::newRow("missing settings file") << "missing" << "Import Error: VLR File could not be read"
                                           << "VLR File could not be read: @";
    QTest::newRow("no slice folder") << "noslices" << "Import Error: No slice folder was found"
                                     << "No slice folder was found beside the VLR File: @";
    QTest::newRow("no tile grid") << "noxml" << "Import Error: No tile grid was found"
                                  << "No slice folder beside the VLR File holds a readable _meta.xml with a tile grid.";
    // The experiment holds slices 1 and 2 only, so the range 7 to 9 is well formed but matches
    // none of its folders.
    QTest::newRow("no slice folder in the range") << "range" << "Import Error: No slice folder in the slice range"
                                                  << "No slice folder from slice 7 to slice 9 was found beside the VLR File.";
  }

  // Presses the start after an intake that left nothing to import and checks that an archive
  // already at the output path keeps its bytes.
  void startIsRefusedWhenTheIntakeFoundNothingToImport()
  {
    QFETCH(QString, kind);
    QFETCH(QString, status);
    QFETCH(QString, boxText);
    VLNTest::TempDir dir;
    // A good experiment first, read before the one that is refused.
    const QString good = makeExperiment(dir.file("good"), {1, 2}, 2, 2, 16, 12);
    QVERIFY(!good.isEmpty());
    // Knows no kind "range" and returns a path without a file for it; the branch below replaces
    // that path with a complete experiment.
    QString vlr = badSettingsFile(dir, kind);
    if(kind == "range")
    {
      vlr = makeExperiment(dir.file("range"), {1, 2}, 2, 2, 16, 12);
    }
    // An archive of an earlier import at the output path.
    const QString output = qpath(dir, "existing.dvx");
    {
      // A real archive, written and closed through the library before its bytes are read, so the
      // comparison at the end covers a finished file.
      auto model = Archiver::createDataModel(1, 2, 2, 2, H5DVXRequiredMetaData::DefaultMetaData());
      IDataFile::Pointer file = H5DVXDataFile::CreateFileWithModel(output.toStdString(), model);
      QVERIFY(file);
      QVERIFY(file->closeFile(true) >= 0);
    }
    QFile archive(output);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const QByteArray before = archive.readAll();
    archive.close();
    QVERIFY(!before.isEmpty());

    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    QVERIFY(dropFile(w, good).dropAccepted);
    fillRequiredMetaData(w);
    child<QLineEdit>(w, "outputFileLE")->setText(output);
    auto* field = child<QLineEdit>(w, "vlrFileLE");
    field->setText(vlr);
    // The window is not shown, so the end of the editing is signalled by hand. The intake runs
    // inside this call, which is why the range and the metadata are set after it.
    QMetaObject::invokeMethod(field, "editingFinished"); // the user ends the editing
    if(kind == "range")
    {
      // Set after the intake, which has just written 1 and 2 into these fields.
      child<QLineEdit>(w, "sliceStartLE")->setText("7");
      child<QLineEdit>(w, "sliceEndLE")->setText("9");
    }
    // Filled again because the intake replaced several of the texts. With the metadata complete,
    // what the intake failed to find is the only reason left for a refusal.
    fillRequiredMetaData(w);
    child<QPushButton>(w, "importBtn")->click();

    // Refused before the overwrite question: one box and the status line.
    QCOMPARE(dialogs->calls.size(), size_t(1));
    const VLNTest::DialogCall box = dialogs->calls.front();
    QCOMPARE(box.kind, QString("critical"));
    QCOMPARE(box.title, QString("Velorin Import Error"));
    QCOMPARE(box.text, QString(boxText).replace("@", vlr));
    QCOMPARE(statusText(w), status);
    QVERIFY(!w.getImportThread());
    QCOMPARE(child<QPushButton>(w, "importBtn")->text(), QString("Archive"));
    // The same file object is opened anew and reads from the beginning, so the complete contents
    // are compared with the earlier bytes.
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QVERIFY2(archive.readAll() == before, "the existing archive changed");
  }

  // A slice number in digits that the field cannot take is refused with the
  // range the field takes (letters still mean slice 0), before the range is looked into (it would reach the engine as 0), as
  // is a range of more slices than an archive's "Slice" range counts; the
  // message goes once the field is mended.
  void sliceNumbersTheFieldsCannotTakeAreRefused_data()
  {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("why"); // the box text; the status bar says it after "Import Error: ", without the stop
    // The two ends are those of a signed 32-bit integer. The text is shared by the rows because
    // the message differs only in the field's name and the value given.
    const QString whole = "takes a whole number from -2147483648 to 2147483647";
    QTest::newRow("end past 32 bits") << "1" << "99999999999" << "Slice End " + whole + " (given 99999999999).";
    // One below the smallest 32-bit value, so the limit itself is tested and not just a very large
    // number.
    QTest::newRow("start below 32 bits") << "-2147483649" << "3" << "Slice Start " + whole + " (given -2147483649).";
    // The message repeats the text as it was typed, blank and plus sign included, which is why two
    // blanks follow "given".
    QTest::newRow("end past 32 bits, signed") << "1" << " +99999999999" << "Slice End " + whole + " (given  +99999999999).";
    // Both ends fit their fields, but the count does not: 2147483647 - (-2147483648) + 1 =
    // 4294967296. A count kept in 32 bits would wrap to 0, so it has to be formed in a wider type.
    QTest::newRow("more slices than a range counts")
      << "-2147483648" << "2147483647"
      << "The slice range from -2147483648 to 2147483647 holds 4294967296 slices; an archive's \"Slice\" range "
         "holds at most 2147483647.";
  }
  // Starts with a form that is right except for the slice fields, expects one error box and no
  // output file, then mends both fields and expects the message to be gone.
  void sliceNumbersTheFieldsCannotTakeAreRefused()
  {
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, why);
    VLNTest::TempDir dir;
    const QString vlr = makeExperiment(dir.file("exp"), {1, 2, 3}, 2, 1, 16, 12);
    QVERIFY(!vlr.isEmpty());
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(dropFile(w, vlr).dropAccepted);
    child<QLineEdit>(w, "outputFileLE")->setText(qpath(dir, "new.dvx"));
    fillRequiredMetaData(w);
    // Written after the drop, whose intake fills both fields with the experiment's own range, 1 to
    // 3.
    child<QLineEdit>(w, "sliceStartLE")->setText(start);
    child<QLineEdit>(w, "sliceEndLE")->setText(end);
    child<QPushButton>(w, "importBtn")->click();
    QCOMPARE(dialogs->calls.size(), size_t(1));
    QCOMPARE(dialogs->calls[0].kind, QString("critical"));
    QCOMPARE(dialogs->calls[0].title, QString("Velorin Import Error"));
    QCOMPARE(dialogs->calls[0].text, why);
    // The status line repeats the box text behind a prefix; left(size - 1) takes off the final
    // stop.
    QCOMPARE(statusText(w), "Import Error: " + why.left(why.size() - 1));
    QVERIFY(!w.getImportThread());
    QVERIFY(!QFileInfo::exists(qpath(dir, "new.dvx")));
    // Both fields mended: typed and left.
    for(const char* name : {"sliceStartLE", "sliceEndLE"})
    {
      auto* e = child<QLineEdit>(w, name);
      e->setFocus();
      QTRY_VERIFY(e->hasFocus());
      e->selectAll();
      QTest::keyClick(e, Qt::Key_Delete);
      QTest::keyClicks(e, QString(name) == "sliceStartLE" ? "1" : "3");
      QTest::keyClick(e, Qt::Key_Tab);
    }
    QCOMPARE(statusText(w), QString());
  }

  // The check asks whether a text is empty and does not trim it. Two blanks as dataset name pass
  // and reach the metadata object as two blanks.
  void blanksPassTheMetaDataCheck()
  {
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    RequiredTexts blanks;
    blanks.researcher = " ";
    blanks.dataset = "  ";
    blanks.description = " ";
    blanks.release = " ";
    blanks.source = " ";
    fillRequiredMetaData(w, blanks);
    // Check and extraction are called directly, so neither a settings file nor an output path is
    // needed and no import can start.
    QVERIFY(w._checkRequiredMetaData());
    QVERIFY(dialogs->calls.empty());
    std::shared_ptr<IRequiredMetaData> md = w._extractRequiredMetaData();
    QCOMPARE(md->getDatasetName(), std::string("  "));
  }

  // Reads the form into the library's metadata object and compares it field by field, so two texts
  // swapped on the way would be noticed.
  void requiredMetaDataGoesToTheLibraryInOrder()
  {
    Hoardex w;
    RequiredTexts t;
    fillRequiredMetaData(w, t);
    std::shared_ptr<IRequiredMetaData> md = w._extractRequiredMetaData();
    QVERIFY(md);
    // The date crosses as text with a four-digit year first and a 24-hour clock. The settings
    // store holds it in the same form, as settingsRoundTrip shows.
    QCOMPARE(md->getDateCreated(), std::string("2009/09/08 14:05:03"));
    // The library gets the words chosen in the combo boxes, while the settings store gets their
    // indexes.
    QCOMPARE(md->getDistributionRights(), std::string("Limited"));
    QCOMPARE(md->getPedigree(), std::string("Original"));
    compareRequiredTexts(*md, t);
    // Texts cross as Latin-1.
    child<QLineEdit>(w, "mdResearcherName")->setText(QString::fromUtf8("J\xc3\xb6rg"));
    QCOMPARE(w._extractRequiredMetaData()->getResearcherName(), std::string("J\xf6rg"));
  }

  // The window remembers the output path the user agreed to overwrite. The test walks through what
  // gives that agreement, what keeps it and what takes it away, counting the questions after each
  // start.
  void overwriteQuestionBelongsToOnePath()
  {
    VLNTest::TempDir dir;
    const QString vlr = makeExperiment(dir.path(), {1}, 2, 1, 16, 12);
    const QString first = qpath(dir, "first.dvx");
    const QString second = qpath(dir, "second.dvx");
    const QString chosen = qpath(dir, "chosen.dvx");
    touch(first, "keep");
    touch(second, "keep");
    touch(chosen, "keep");
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    QVERIFY(dropFile(w, vlr).dropAccepted);
    // The intake leaves the release number empty, so every start stops at the
    // metadata check right after the question: no import runs here.
    child<QLineEdit>(w, "outputFileLE")->setText(first);
    auto* archive = child<QPushButton>(w, "importBtn");
    // The counts run over the whole test, so each expected number below is the sum of all
    // questions so far. A start that must not ask leaves the number unchanged.
    auto questions = [&] { return dialogs->callsOf("warning").size(); };
    // Needs at least one error box on record, since it takes the last element of the list.
    auto lastCritical = [&] { return dialogs->callsOf("critical").back().text; };

    // Cancel: nothing happens, and the next start asks again.
    dialogs->buttonAnswers = {QMessageBox::Cancel};
    archive->click();
    QCOMPARE(questions(), size_t(1));
    const VLNTest::DialogCall q = dialogs->callsOf("warning").front();
    QCOMPARE(q.title, QString("Velorin Importer"));
    QCOMPARE(q.text, QString("The Output File Already Exists\nDo you want to over write the existing file?"));
    QCOMPARE(q.buttons, QMessageBox::No | QMessageBox::Yes | QMessageBox::Cancel);
    QCOMPARE(q.defaultButton, QMessageBox::No);
    // No error box means that Cancel ended the start before the metadata check, which would have
    // complained about the release number.
    QVERIFY(dialogs->callsOf("critical").empty());
    QVERIFY(dialogs->callsOf("save").empty());

    // No, then a cancelled save dialog: nothing happens either.
    dialogs->buttonAnswers = {QMessageBox::No};
    archive->click();
    QCOMPARE(questions(), size_t(2));
    QCOMPARE(dialogs->callsOf("save").size(), size_t(1));
    const VLNTest::DialogCall save = dialogs->callsOf("save").front();
    QCOMPARE(save.title, QString("Save Output File As ..."));
    QCOMPARE(save.filter, QString("DVX (*.h5 *.dvx)"));
    // The proposal is made of the folder of the output file in the form and the experiment's
    // prefix, so "first.dvx" itself is not offered again.
    QCOMPARE(save.directory, QString::fromStdString(dir.path()) + QDir::separator() + "Exp.dvx");
    QVERIFY(dialogs->callsOf("critical").empty());
    QCOMPARE(text(w, "outputFileLE"), first);

    // No, then a chosen path: the start goes on with that path.
    dialogs->buttonAnswers = {QMessageBox::No};
    // The chosen file exists too. Picking it in the save dialog already counts as consent, so the
    // start goes on without a second question.
    dialogs->pathAnswers = {chosen};
    archive->click();
    QCOMPARE(questions(), size_t(3));
    QCOMPARE(text(w, "outputFileLE"), chosen);
    QCOMPARE(lastCritical(), QString("Release Number must have a value."));
    // The same path does not ask again.
    archive->click();
    QCOMPARE(questions(), size_t(3));

    // Another existing file asks again; Yes goes on.
    child<QLineEdit>(w, "outputFileLE")->setText(second);
    dialogs->buttonAnswers = {QMessageBox::Yes};
    archive->click();
    QCOMPARE(questions(), size_t(4));
    // Three starts came as far as the metadata check: two with the chosen path and this one with
    // the second path.
    QCOMPARE(dialogs->callsOf("critical").size(), size_t(3));
    archive->click();
    QCOMPARE(questions(), size_t(4));
    // A drop keeps the agreement.
    QVERIFY(dropFile(w, vlr).dropAccepted);
    archive->click();
    QCOMPARE(questions(), size_t(4));

    // A path chosen with the save button needs no question.
    dialogs->pathAnswers = {first};
    child<QPushButton>(w, "outputFileBtn")->click();
    QCOMPARE(text(w, "outputFileLE"), first);
    archive->click();
    QCOMPARE(questions(), size_t(4));

    // A settings file chosen with the open button asks again.
    dialogs->pathAnswers = {vlr};
    child<QPushButton>(w, "vlrBtn")->click();
    dialogs->buttonAnswers = {QMessageBox::Cancel};
    archive->click();
    QCOMPARE(questions(), size_t(5));

    // The window never deleted or wrote any of them.
    for(const QString& path : {first, second, chosen})
    {
      QFile f(path);
      QVERIFY(f.open(QIODevice::ReadOnly));
      QCOMPARE(f.readAll(), QByteArray("keep"));
    }
    QVERIFY(!w.getImportThread());
  }

  // The proposal joins the dialogs' folder, the experiment's prefix and ".dvx". The test looks at
  // it before and after an intake, then at what a chosen path does to the field.
  void saveButtonProposesThePrefixInTheDialogFolder()
  {
    VLNTest::TempDir dir;
    const QString vlr = makeExperiment(dir.path(), {1}, 2, 1, 16, 12);
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    child<QPushButton>(w, "outputFileBtn")->click();
    // Before any intake the proposal lies in the home folder.
    QCOMPARE(dialogs->callsOf("save").back().directory, QDir::homePath() + "/.dvx");
    QCOMPARE(text(w, "outputFileLE"), QString()); // cancelled: nothing changes
    QVERIFY(dropFile(w, vlr).dropAccepted);
    // The folder "sub" is never created, which is what gets the field marked after the choice.
    const QString chosen = qpath(dir, "sub") + "/out.dvx";
    dialogs->pathAnswers = {chosen};
    child<QPushButton>(w, "outputFileBtn")->click();
    const VLNTest::DialogCall save = dialogs->callsOf("save").back();
    QCOMPARE(save.title, QString("Save Output File As ..."));
    QCOMPARE(save.filter, QString("DVX (*.h5 *.dvx)"));
    QCOMPARE(save.directory, QString::fromStdString(dir.path()) + "/Exp.dvx");
    QCOMPARE(text(w, "outputFileLE"), QDir::toNativeSeparators(chosen));
    // Its folder does not exist: the field is marked.
    QCOMPARE(child<QLineEdit>(w, "outputFileLE")->styleSheet(), Red);
    // The save button leaves the dialogs' start folder alone.
    QCOMPARE(openDialogFolder(w, dialogs), QString::fromStdString(dir.path()));
  }

  // Cancels the open dialog first and then answers it with a path. Only the answered dialog may
  // change the form and the folder the next one starts in.
  void openButtonReadsTheChosenSettingsFile()
  {
    VLNTest::TempDir dir;
    // Slices 2 and 5 with a gap between them: the range shown runs from the lowest to the highest
    // folder found.
    const QString vlr = makeExperiment(dir.path(), {2, 5}, 3, 2, 20, 16);
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    QCOMPARE(openDialogFolder(w, dialogs), QDir::homePath());
    const VLNTest::DialogCall open = dialogs->callsOf("open").back();
    QCOMPARE(open.title, QString("Open File"));
    QCOMPARE(open.filter, QString("Velorin Settings (*.vlr)"));
    QCOMPARE(text(w, "vlrFileLE"), QString()); // cancelled

    dialogs->pathAnswers = {vlr};
    child<QPushButton>(w, "vlrBtn")->click();
    QCOMPARE(text(w, "vlrFileLE"), vlr);
    QCOMPARE(child<QLineEdit>(w, "vlrFileLE")->styleSheet(), QString());
    QCOMPARE(text(w, "mdDatasetName"), QString("Exp"));
    QCOMPARE(text(w, "sliceStartLE"), QString("2"));
    QCOMPARE(text(w, "sliceEndLE"), QString("5"));
    QCOMPARE(openDialogFolder(w, dialogs), QString::fromStdString(dir.path()));
  }

  // Runs an intake by a direct call and checks each field it fills, including the new size, which
  // depends on the crop options set beforehand.
  void intakeFillsTheFormFromTheExperiment()
  {
    VLNTest::TempDir dir;
    // Only slice 4 has its "_meta.xml": it gives the grid and the tile size.
    const QString vlr = makeExperiment(dir.path(), {3, 4, 7}, 3, 2, 40, 28, {3, 7});
    QVERIFY(!vlr.isEmpty());
    Hoardex w;
    // Set before the intake, so the new size must be computed again when the tile size arrives: 40
    // - 5 = 35 wide and 28 - 2 = 26 high. The unset insets are 0.
    child<QCheckBox>(w, "cropImageCB")->setChecked(true);
    child<QSpinBox>(w, "leftInsetSB")->setValue(5);
    child<QSpinBox>(w, "bottomInsetSB")->setValue(2);
    child<QLineEdit>(w, "vlrFileLE")->setText(vlr);
    w.extractMetaInformation();
    QCOMPARE(text(w, "mdResearcherName"), QString("Sample Operator"));
    QCOMPARE(text(w, "mdDatasetName"), QString("Exp"));
    QCOMPARE(child<QTextEdit>(w, "mdDescription")->toPlainText(), QString("Velorin Experiment for data set Exp"));
    QCOMPARE(text(w, "mdOriginalSourceData"), QString("Velorin Data files."));
    QCOMPARE(text(w, "xTilesLE"), QString("3"));
    QCOMPARE(text(w, "yTilesLE"), QString("2"));
    QCOMPARE(text(w, "sliceStartLE"), QString("3"));
    QCOMPARE(text(w, "sliceEndLE"), QString("7"));
    QCOMPARE(child<QLabel>(w, "currentImageWidthLabel")->text(), QString("40"));
    QCOMPARE(child<QLabel>(w, "currentImageHeightLabel")->text(), QString("28"));
    QCOMPARE(child<QLabel>(w, "newImageWidthLabel")->text(), QString("35"));
    QCOMPARE(child<QLabel>(w, "newImageHeightLabel")->text(), QString("26"));
  }

  // The columns hold what remains visible after the failed intake. A marker as dataset name means
  // that no prefix was read; an empty range means that no slice folder was found.
  void failedIntakeClearsTheLastExperiment_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("dataset");
    QTest::addColumn<QString>("sliceStart");
    QTest::addColumn<QString>("sliceEnd");
    const QString marker = "VLR VALUE NOT FOUND";
    // The marker prefix names no slice folder, so nothing is found.
    QTest::newRow("missing settings file") << "missing" << marker << "" << "";
    QTest::newRow("unreadable settings file") << "folder" << marker << "" << "";
    QTest::newRow("settings file without keys") << "empty" << marker << "" << "";
    QTest::newRow("garbage settings file") << "garbage" << marker << "" << "";
    QTest::newRow("settings file without slices") << "noslices" << "Nothing" << "" << "";
    // Slice folders without any "_meta.xml": the range, but no grid or size.
    QTest::newRow("slices without metadata") << "noxml" << "Exp" << "3" << "4";
  }

  // Fills the form from a good experiment, reads a bad one over it and expects no number of the
  // first to survive.
  void failedIntakeClearsTheLastExperiment()
  {
    QFETCH(QString, kind);
    QFETCH(QString, dataset);
    QFETCH(QString, sliceStart);
    QFETCH(QString, sliceEnd);
    VLNTest::TempDir dir;
    // Grid 5 by 6 and slices 11 to 12 share no value with any of the rows, so a leftover is
    // recognised at once.
    const QString before = makeExperiment(dir.file("before"), {11, 12}, 5, 6, 40, 28);
    QVERIFY(!before.isEmpty());
    const QString vlr = badSettingsFile(dir, kind);
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    // The experiment read before fills every field.
    QVERIFY(dropFile(w, before).dropAccepted);
    child<QCheckBox>(w, "cropImageCB")->setChecked(true);
    child<QSpinBox>(w, "leftInsetSB")->setValue(1);
    // The four fields joined in one comparison: "5", "6", "11" and "12" give "561112".
    QCOMPARE(text(w, "xTilesLE") + text(w, "yTilesLE") + text(w, "sliceStartLE") + text(w, "sliceEndLE"),
             QString("561112"));
    // One column is cropped on the left, 40 - 1 = 39. This shows that a computed size was there to
    // be cleared.
    QCOMPARE(child<QLabel>(w, "newImageWidthLabel")->text(), QString("39"));

    child<QLineEdit>(w, "vlrFileLE")->setText(vlr);
    w.extractMetaInformation();
    QCOMPARE(text(w, "mdDatasetName"), dataset);
    QCOMPARE(text(w, "mdOriginalSourceData"), QString("Velorin Data files."));
    QCOMPARE(text(w, "xTilesLE"), QString());
    QCOMPARE(text(w, "yTilesLE"), QString());
    QCOMPARE(text(w, "sliceStartLE"), sliceStart);
    QCOMPARE(text(w, "sliceEndLE"), sliceEnd);
    // The sizes go to "0" instead of an empty text. The new size is 0 as well, although the left
    // inset of 1 is still set, so it never turns negative.
    for(const char* label :
        {"currentImageWidthLabel", "currentImageHeightLabel", "newImageWidthLabel", "newImageHeightLabel"})
    {
      QCOMPARE(child<QLabel>(w, label)->text(), QString("0"));
    }
    // The options stay as the user set them.
    QVERIFY(child<QCheckBox>(w, "cropImageCB")->isChecked());
    QCOMPARE(child<QSpinBox>(w, "leftInsetSB")->value(), 1);
    QVERIFY(dialogs->calls.empty());
  }

  // Entering and dropping are judged by different rules. Any existing file may enter, a folder or
  // a missing file may not; the drop then takes only names ending in ".vlr" or ".txt", in lower
  // case.
  void drops_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind"); // file, folder, missing
    QTest::addColumn<bool>("enterAccepted");
    QTest::addColumn<bool>("taken");
    QTest::newRow("settings file") << "experiment.vlr" << "file" << true << true;
    QTest::newRow("text file") << "notes.txt" << "file" << true << true;
    QTest::newRow("image") << "image.bmp" << "file" << true << false;
    QTest::newRow("upper-case suffix") << "EXPERIMENT.VLR" << "file" << true << false;
    QTest::newRow("mixed-case suffix") << "experiment.Vlr" << "file" << true << false;
    QTest::newRow("no suffix") << "vlr" << "file" << true << false;
    QTest::newRow("folder named like a settings file") << "slices.vlr" << "folder" << false << false;
    QTest::newRow("file that is gone") << "gone.vlr" << "missing" << false << false;
  }

  // Drags one path over the window and compares both answers, the form, the mark and the dialogs'
  // folder.
  void drops()
  {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, enterAccepted);
    QFETCH(bool, taken);
    VLNTest::TempDir dir;
    // A folder of its own, different from the temporary folder and the home folder, so the start
    // folder compared at the end can only come from the drag.
    const QString folder = qpath(dir, "drag");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/" + name;
    if(kind == "file")
    {
      // The files of every name get the same usable contents, so a refusal rests on the name
      // alone.
      touch(path, "FilePrefix=\"Dropped\"\nOperatorname=\"Dropper\"\n");
    }
    else if(kind == "folder")
    {
      QVERIFY(QDir().mkdir(path));
    }
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    // A name that belongs to no file. It must still stand there, and the field must still be
    // marked, when the drop is not taken.
    child<QLineEdit>(w, "vlrFileLE")->setText("before.vlr");
    const DragResult r = dropFile(w, path);
    QCOMPARE(r.enterAccepted, enterAccepted);
    QCOMPARE(r.dropAccepted, taken);
    QCOMPARE(text(w, "vlrFileLE"), taken ? QDir::toNativeSeparators(path) : QString("before.vlr"));
    QCOMPARE(text(w, "mdDatasetName"), taken ? QString("Dropped") : QString());
    QCOMPARE(text(w, "mdResearcherName"), taken ? QString("Dropper") : QString());
    QCOMPARE(child<QLineEdit>(w, "vlrFileLE")->styleSheet(), taken ? QString() : Red);
    // Every drag, taken or not, moves the dialogs' start folder.
    QCOMPARE(openDialogFolder(w, dialogs), folder);
  }

  // A drag that carries text but no URL gives the window no path to look at. It must be turned
  // away on entering and leave the settings field empty.
  void dragWithoutUrlIsRefused()
  {
    Hoardex w;
    QMimeData data;
    data.setText("not a file");
    const DragResult r = dragAndDrop(w, data);
    QVERIFY(!r.enterAccepted);
    QVERIFY(!r.dropAccepted);
    QCOMPARE(text(w, "vlrFileLE"), QString());
  }

  // The insets are taken off first, then the rest is multiplied by the factor and cut to whole
  // pixels. Where either side would end below 1, both sides are shown as 0.
  void newSizeIsWhatTheImportStores_data()
  {
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QList<int>>("insets"); // left, right, top, bottom
    QTest::addColumn<bool>("crop");
    QTest::addColumn<bool>("resize");
    QTest::addColumn<double>("percent");
    QTest::addColumn<QString>("newWidth");
    QTest::addColumn<QString>("newHeight");
    const QList<int> insets = {10, 20, 5, 5};
    // 1388 - 10 - 20 = 1358 and 1040 - 5 - 5 = 1030.
    QTest::newRow("cropped") << "1388" << "1040" << insets << true << false << 100.0 << "1358" << "1030";
    QTest::newRow("crop unticked") << "1388" << "1040" << insets << false << false << 50.0 << "1388" << "1040";
    // Cropping comes before resizing: 1358 and 1030 halved give 679 and 515. Halving first and
    // then cropping would give 664 and 510.
    QTest::newRow("cropped and halved") << "1388" << "1040" << insets << true << true << 50.0 << "679" << "515";
    QTest::newRow("halved, crop unticked") << "1388" << "1040" << insets << false << true << 50.0 << "694" << "520";
    // The factor in single precision, as the resize filter takes it.
    QTest::newRow("70 %") << "1000" << "100" << QList<int>({0, 0, 0, 0}) << false << true << 70.0 << "700" << "70";
    // (37 - 3) * 0.375 = 12.75 and (23 - 2) * 0.375 = 7.875. Both are cut and not rounded, hence
    // 12 and 7.
    QTest::newRow("a fractional percentage") << "37" << "23" << QList<int>({3, 0, 0, 2}) << true << true << 37.5 << "12" << "7";
    QTest::newRow("largest percentage") << "1388" << "1040" << insets << true << true << 1000.0 << "13580" << "10300";
    QTest::newRow("one pixel left") << "30" << "20" << QList<int>({29, 0, 19, 0}) << true << false << 100.0 << "1" << "1";
    // Nothing would be stored: the import refuses, and the size shows 0 x 0.
    QTest::newRow("no tile yet") << "0" << "0" << QList<int>({7, 0, 0, 0}) << true << false << 100.0 << "0" << "0";
    QTest::newRow("insets wider than the tile") << "30" << "20" << QList<int>({20, 20, 0, 0}) << true << false << 100.0
                                                << "0" << "0";
    // 30 - 10 - 20 = 0 and 20 - 19 - 1 = 0: the border case next to "one pixel left", which still
    // leaves 1 by 1.
    QTest::newRow("exactly nothing left") << "30" << "20" << QList<int>({10, 20, 19, 1}) << true << false << 100.0
                                          << "0" << "0";
    QTest::newRow("resize to 0 %") << "30" << "20" << QList<int>({0, 0, 0, 0}) << false << true << 0.0 << "0" << "0";
    // 30 * 0.02 = 0.6 and 20 * 0.02 = 0.4, so both sides are cut to 0.
    QTest::newRow("resized below a pixel") << "30" << "20" << QList<int>({0, 0, 0, 0}) << false << true << 2.0 << "0"
                                           << "0";
    // Each side fits an integer, 655360 by 40960, but their product of 26843545600 pixels exceeds
    // what 32 bits can count. The size therefore needs a check of the product and not just of the
    // sides.
    QTest::newRow("more pixels than 32 bits count") << "65536" << "4096" << QList<int>({0, 0, 0, 0}) << false << true
                                                    << 1000.0 << "0" << "0";
    QTest::newRow("not a number") << "abc" << "" << QList<int>({1, 2, 3, 4}) << false << false << 100.0 << "0" << "0";
    // One past the largest 32-bit integer. With both options unticked nothing is computed from it,
    // yet it must not be shown as a size.
    QTest::newRow("past the integer range") << "2147483648" << "20" << QList<int>({0, 0, 0, 0}) << false << false
                                            << 100.0 << "0" << "0";
  }

  // The labels of the current size serve as input here, so no experiment is needed. The test
  // reaches the same options by two routes and compares the size shown after each.
  void newSizeIsWhatTheImportStores()
  {
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QList<int>, insets);
    QFETCH(bool, crop);
    QFETCH(bool, resize);
    QFETCH(double, percent);
    QFETCH(QString, newWidth);
    QFETCH(QString, newHeight);
    Hoardex w;
    child<QLabel>(w, "currentImageWidthLabel")->setText(width);
    child<QLabel>(w, "currentImageHeightLabel")->setText(height);
    auto* cropBox = child<QCheckBox>(w, "cropImageCB");
    auto* resizeBox = child<QCheckBox>(w, "resizeImageCB");
    auto* percentBox = child<QDoubleSpinBox>(w, "resizeImageSB");
    auto shown = [&] {
      return child<QLabel>(w, "newImageWidthLabel")->text() + " x " + child<QLabel>(w, "newImageHeightLabel")->text();
    };
    const QString expected = newWidth + " x " + newHeight;
    // Each option on its own updates the size: set them in two orders, the
    // changes last each time.
    setTileOptions(w, false, 100.0, false, insets);
    cropBox->setChecked(crop);
    percentBox->setValue(percent);
    resizeBox->setChecked(resize);
    QCOMPARE(shown(), expected);
    // Second route: ticks and percentage first with insets of 0, then the insets one by one. The
    // names stand in the order of the list: left, right, top, bottom.
    setTileOptions(w, resize, percent, crop, {0, 0, 0, 0});
    const char* names[] = {"leftInsetSB", "rightInsetSB", "topInsetSB", "bottomInsetSB"};
    for(int i = 0; i < 4; ++i)
    {
      child<QSpinBox>(w, names[i])->setValue(insets[i]);
    }
    QCOMPARE(shown(), expected);
    // The engine gets the options the size was computed from.
    std::shared_ptr<VLNImageProcessingProperties> options = w._createImageProcessingProperties();
    QCOMPARE(options->crop, crop);
    QCOMPARE(options->resize, resize);
    // With both unticked the size is the tile's own.
    cropBox->setChecked(false);
    resizeBox->setChecked(false);
    // Parsed as 64-bit numbers so that 2147483648 can be read and then rejected by the range test;
    // "abc" and the empty text give 0 and are rejected as well.
    const qint64 cw = width.toLongLong(), ch = height.toLongLong();
    const bool tile = cw >= 1 && ch >= 1 && cw <= 2147483647 && ch <= 2147483647;
    QCOMPARE(shown(), tile ? width + " x " + height : QString("0 x 0"));
    // The current size is input only. Computing the new size must not write it back in a cleaned
    // form, so even "abc" is still there.
    QCOMPARE(child<QLabel>(w, "currentImageWidthLabel")->text(), width);
  }

  // The factor is the percentage divided by 100 whether or not resizing is ticked, and the insets
  // are passed on whether or not cropping is ticked. The two flags alone tell the engine what to
  // apply.
  void tileOptionsForTheEngine_data()
  {
    QTest::addColumn<bool>("resize");
    QTest::addColumn<double>("percent");
    QTest::addColumn<bool>("crop");
    QTest::addColumn<QList<int>>("insets"); // left, right, top, bottom
    QTest::addColumn<double>("factor");
    QTest::newRow("defaults") << false << 100.0 << false << QList<int>({0, 0, 0, 0}) << 1.0;
    QTest::newRow("half, resized") << true << 50.0 << false << QList<int>({0, 0, 0, 0}) << 0.5;
    QTest::newRow("half, not resized") << false << 50.0 << false << QList<int>({0, 0, 0, 0}) << 0.5;
    // A factor of 0 can reach the options while resizing is unticked; the start check refuses 0 %
    // only together with the tick.
    QTest::newRow("zero, not resized") << false << 0.0 << false << QList<int>({0, 0, 0, 0}) << 0.0;
    QTest::newRow("three decimals") << true << 12.345 << true << QList<int>({1, 2, 3, 4}) << 0.12345;
    // 32000 is the largest inset the fields take and 1000 % the largest percentage, which gives
    // the factor 10.
    QTest::newRow("largest") << true << 1000.0 << true << QList<int>({32000, 7, 0, 9}) << 10.0;
    QTest::newRow("insets without crop") << false << 100.0 << false << QList<int>({4, 3, 2, 1}) << 1.0;
  }

  // Sets the form and reads the options object back. Grayscale is on and histogram matching off in
  // each row, because the form offers no way to change either.
  void tileOptionsForTheEngine()
  {
    QFETCH(bool, resize);
    QFETCH(double, percent);
    QFETCH(bool, crop);
    QFETCH(QList<int>, insets);
    QFETCH(double, factor);
    Hoardex w;
    setTileOptions(w, resize, percent, crop, insets);
    std::shared_ptr<VLNImageProcessingProperties> p = w._createImageProcessingProperties();
    QVERIFY(p);
    QVERIFY(p->convertToGrayscale);
    QVERIFY(!p->histogramMatch);
    QCOMPARE(p->resize, resize);
    QCOMPARE(p->resizeFactor, factor);
    QCOMPARE(p->crop, crop);
    // The array follows the order of the list in the rows: index 0 is left, 1 right, 2 top and 3
    // bottom.
    for(int i = 0; i < 4; ++i)
    {
      QCOMPARE(p->insets[i], insets[i]);
    }
  }

  // The two marks ask different questions of the same path: whether it exists itself, and whether
  // its folder exists. A new file in an existing folder is thus wrong as a settings file and right
  // as an output file.
  void pathMarks_data()
  {
    QTest::addColumn<QString>("path"); // "@" stands for the temporary folder
    QTest::addColumn<bool>("settingsMarked");
    QTest::addColumn<bool>("outputMarked");
    QTest::newRow("empty") << "" << true << false;
    QTest::newRow("bare file name") << "out.dvx" << true << false;
    QTest::newRow("existing file") << "@/file.vlr" << false << false;
    // A folder satisfies the first check too, since that looks only for something existing at the
    // path and not for a file.
    QTest::newRow("existing folder") << "@" << false << false;
    QTest::newRow("new file in an existing folder") << "@/new.dvx" << true << false;
    QTest::newRow("file in a missing folder") << "@/missing/new.dvx" << true << true;
    QTest::newRow("file at the root") << "/new-file.dvx" << true << false;
  }

  // Calls both checks on one field, one after the other. The second call has to clear the mark of
  // the first: "new.dvx" in an existing folder goes from marked to unmarked.
  void pathMarks()
  {
    QFETCH(QString, path);
    QFETCH(bool, settingsMarked);
    QFETCH(bool, outputMarked);
    VLNTest::TempDir dir;
    touch(qpath(dir, "file.vlr"));
    path.replace("@", QString::fromStdString(dir.path()));
    Hoardex w;
    // Any line edit will do, because the checks mark the field they are given. This one is not a
    // path field of the form.
    auto* field = child<QLineEdit>(w, "sliceStartLE");
    w._verifyPathExists(path, field);
    QCOMPARE(field->styleSheet(), settingsMarked ? Red : QString());
    w._verifyOutputPathParentExists(path, field);
    QCOMPARE(field->styleSheet(), outputMarked ? Red : QString());
  }

  // The bar shows the fraction times 100, cut to a whole number and kept at 0 for values that make
  // no sense. The rows with tiles catch a product that falls just short of the whole percent.
  void progressBarShowsWholePercents_data()
  {
    QTest::addColumn<float>("fraction");
    QTest::addColumn<int>("shown");
    QTest::newRow("half") << 0.5f << 50;
    // The engine's fraction of 29 of 100 tiles, in single precision as the engine counts.
    QTest::newRow("29 of 100 tiles") << 29.0f / 100.0f << 29;
    // 3 / 150 is 0.02, again a little too small in single precision: the product must come out as
    // 2 and not as 1.
    QTest::newRow("3 of 150 tiles") << 3.0f / 150.0f << 2;
    // 99.99 is cut to 99, so 100 is not shown before the fraction has reached 1.
    QTest::newRow("just below one") << 0.9999f << 99;
    QTest::newRow("one") << 1.0f << 100;
    QTest::newRow("below zero") << -0.2f << 0;
    // Converting a NaN to an integer is undefined in C++, so it has to be caught before the
    // conversion.
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 0;
  }

  // Delivers one progress value and one message as an import thread would and reads the bar and
  // the status line.
  void progressBarShowsWholePercents()
  {
    QFETCH(float, fraction);
    QFETCH(int, shown);
    Hoardex w;
    auto* bar = child<QProgressBar>(w, "progressBar");
    // No row expects 42, so a slot that leaves the bar alone fails in each of them.
    bar->setValue(42);
    // The slot is called by name, so its name and parameter type must stay as written here; a
    // mismatch makes invokeMethod return false. Within one thread the call is direct, and the
    // value can be read right after it.
    QVERIFY(QMetaObject::invokeMethod(&w, "threadProgressed", Q_ARG(float, fraction)));
    QCOMPARE(bar->value(), shown);
    QVERIFY(QMetaObject::invokeMethod(&w, "threadHasMessage", Q_ARG(QString, QString("Importing Slice: 3"))));
    QCOMPARE(statusText(w), QString("Importing Slice: 3"));
  }

  // The box is run through exec() and recorded under that kind, so the test does not wait for a
  // user to close it.
  void aboutBoxNamesTheProgram()
  {
    VLNTest::ScopedDialogs dialogs;
    Hoardex w;
    child<QPushButton>(w, "aboutBtn")->click();
    QCOMPARE(dialogs->callsOf("exec").size(), size_t(1));
    QCOMPARE(dialogs->callsOf("exec").front().title, QString("About Hoardex"));
  }

  // Three blocks in sequence: one window fills and saves, the store is read directly, a second
  // window restores. Each block ends the life of its objects before the next begins.
  void settingsRoundTrip()
  {
    VLNTest::TempDir dir;
    // "sub" is not created, so the restored path can be seen to be marked in the second window.
    const QString output = qpath(dir, "sub/out.dvx");
    {
      Hoardex w;
      fillRequiredMetaData(w);
      child<QLineEdit>(w, "outputFileLE")->setText(output);
      // Nothing of the Image Processing tab is stored.
      child<QCheckBox>(w, "resizeImageCB")->setChecked(true);
      child<QDoubleSpinBox>(w, "resizeImageSB")->setValue(25.0);
      child<QCheckBox>(w, "cropImageCB")->setChecked(true);
      child<QSpinBox>(w, "topInsetSB")->setValue(3);
      w.show();
      QVERIFY(w.close()); // closing saves
    }
    {
      QSettings prefs;
      QStringList keys = prefs.allKeys();
      keys.sort();
      // The list is complete, so a new key or a tile option that slipped into the store would fail
      // here. The sorting puts capitals before small letters, hence the two file keys at the end.
      QCOMPARE(keys, QStringList({"REQ_MD_CREATOR", "REQ_MD_DATASET_NAME", "REQ_MD_DATE_CREATED",
                                  "REQ_MD_DERIVED_SOURCE_FILES", "REQ_MD_DESCRIPTION", "REQ_MD_DISTRIBUTION_RIGHTS",
                                  "REQ_MD_PEDIGREE", "REQ_MD_RELEASE_NUMBER", "outputFile", "vlrFile"}));
      QCOMPARE(prefs.value("outputFile").toString(), output);
      QCOMPARE(prefs.value("vlrFile").toString(), QString());
      QCOMPARE(prefs.value("REQ_MD_CREATOR").toString(), QString("Ada Researcher"));
      QCOMPARE(prefs.value("REQ_MD_DATE_CREATED").toString(), QString("2009/09/08 14:05:03"));
      QCOMPARE(prefs.value("REQ_MD_DATASET_NAME").toString(), QString("Sample Set"));
      QCOMPARE(prefs.value("REQ_MD_DESCRIPTION").toString(), QString("Two slices\nof a sample"));
      // The index is stored and not the text; 1 is the second entry, "Limited". Reordering the
      // entries of a combo box would change the meaning of values already stored.
      QCOMPARE(prefs.value("REQ_MD_DISTRIBUTION_RIGHTS").toInt(), 1);
      QCOMPARE(prefs.value("REQ_MD_RELEASE_NUMBER").toString(), QString("R-17"));
      QCOMPARE(prefs.value("REQ_MD_PEDIGREE").toInt(), 1);
      QCOMPARE(prefs.value("REQ_MD_DERIVED_SOURCE_FILES").toString(), QString("Velorin Data files."));
    }
    {
      // With no settings file stored, the eight texts come back as they were.
      Hoardex w;
      // The stored settings path is empty, so the second window has nothing to read and no intake
      // replaces the restored texts.
      std::shared_ptr<IRequiredMetaData> md = w._extractRequiredMetaData();
      QCOMPARE(md->getResearcherName(), std::string("Ada Researcher"));
      QCOMPARE(md->getDateCreated(), std::string("2009/09/08 14:05:03"));
      QCOMPARE(md->getDescription(), std::string("Two slices\nof a sample"));
      QCOMPARE(md->getDistributionRights(), std::string("Limited"));
      QCOMPARE(md->getPedigree(), std::string("Original"));
      QCOMPARE(text(w, "outputFileLE"), output);
      // Its folder is missing, so the field is marked.
      QCOMPARE(child<QLineEdit>(w, "outputFileLE")->styleSheet(), Red);
      // The first window had both the tick and other values set; the second shows the defaults of
      // a first start.
      QVERIFY(!child<QCheckBox>(w, "resizeImageCB")->isChecked());
      QCOMPARE(child<QDoubleSpinBox>(w, "resizeImageSB")->value(), 100.0);
      QCOMPARE(child<QSpinBox>(w, "topInsetSB")->value(), 0);
    }
  }

  // Fills the store by hand with values the form cannot use as they are, builds a window on them
  // and then saves again. Nothing here may stop the window from opening.
  void restoreOfBadOrStaleValues()
  {
    VLNTest::TempDir dir;
    const QString gone = qpath(dir, "gone/experiment.vlr");
    {
      QSettings prefs;
      // Stored with forward slashes; the field shows the path with the platform's own separators,
      // and it is saved in that form below.
      prefs.setValue("vlrFile", QString(gone).replace(QDir::separator(), '/'));
      prefs.setValue("REQ_MD_CREATOR", "Stored Name");
      prefs.setValue("REQ_MD_RELEASE_NUMBER", "7");
      // The box has two entries, so index 5 selects none. The index becomes -1 and the current
      // text empty, which is what the metadata then carries.
      prefs.setValue("REQ_MD_DISTRIBUTION_RIGHTS", 5); // no such item
      prefs.setValue("REQ_MD_DATE_CREATED", "8 September 2009");
    }
    Hoardex w;
    // A stored settings file that is gone: shown, marked, and read all the same.
    QCOMPARE(text(w, "vlrFileLE"), QDir::toNativeSeparators(gone));
    QCOMPARE(child<QLineEdit>(w, "vlrFileLE")->styleSheet(), Red);
    // The researcher name was restored from the store, but the read of the missing settings file
    // then put the marker over it. The release number is not touched by an intake and keeps its
    // stored 7.
    QCOMPARE(text(w, "mdResearcherName"), QString("VLR VALUE NOT FOUND"));
    QCOMPARE(text(w, "mdReleaseNumber"), QString("7"));
    QCOMPARE(child<QComboBox>(w, "mdDistributionRights")->currentIndex(), -1);
    QCOMPARE(w._extractRequiredMetaData()->getDistributionRights(), std::string());
    // A date that does not parse leaves the field at the start's date, today.
    QCOMPARE(child<QDateTimeEdit>(w, "mdDateCreated")->date(), QDate::currentDate());
    // The fields are stored as they stand.
    w.writeSettings();
    QSettings prefs;
    QCOMPARE(prefs.value("vlrFile").toString(), QDir::toNativeSeparators(gone));
    QCOMPARE(prefs.value("REQ_MD_DISTRIBUTION_RIGHTS").toInt(), -1);
  }
};

// Supplies the program's entry point for this test class. The .moc file included after it holds
// the meta-object code, which has to be compiled here because the Q_OBJECT class is defined in a
// source file and not in a header.
VLN_QTEST_MAIN(HoardexWindowTest)
#include "HoardexWindowTest.moc"
