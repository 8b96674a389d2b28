// The Panodesk window, offscreen and driven through its own slots: the form, the
// first start and the stored settings, archive intake by drop and dialogs, the export
// launch checks and parameters, the end of an export, cancel and close during an
// export, the working volume, and one run at a time.
#include "Panodesk.h"
#include "PanodeskTestSupport.h"
#include "WorkingVolumeQThread.h"

#include "DVX/DVXDataModel.h"
#include "DVX/DVXDataRecord.h"
#include "DVX/DVXLogger.h"
#include "DVX/H5DVXDataFile.h"
#include "QtSupport/QVLNApplication.h"
#include "QtSupport/QVLNStatusLine.h"
#include "Support/Qt/QtTestMain.h"
#include "Support/Qt/ScriptedDialogs.h"
#include "Support/TempDir.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>
#include <QtTest>

#include <memory>

using namespace PanodeskTest;

namespace
{
// Tests compare this text exactly with styleSheet(). A field with no mark is expected to have an
// empty style sheet, so any other style on a field would fail the checks as well.
const char* const kMarked = "border: 2px solid red;";

// The helpers hand paths about as std::string while widgets and QSettings take QString.
// fromStdString reads the bytes as UTF-8.
QString q(const std::string& s)
{
  return QString::fromStdString(s);
}

// Finds a descendant of the window by object name and type together, so a widget that has the name
// but another class counts as not found. qFatal then ends the whole test program rather than one
// test, and callers can therefore use the pointer without a check of their own.
template <typename T>
T* child(QWidget& w, const char* name)
{
  T* c = w.findChild<T*>(name);
  if(c == nullptr)
  {
    qFatal("no widget %s", name);
  }
  return c;
}

QLineEdit* edit(QWidget& w, const char* name)
{
  return child<QLineEdit>(w, name);
}

QString labelText(QWidget& w, const char* name)
{
  return child<QLabel>(w, name)->text();
}

QPushButton* button(QWidget& w, const char* name)
{
  return child<QPushButton>(w, name);
}

// The message shown at the moment, and an empty string when there is none. Tests rely on this to
// tell a cleared message from one that stayed.
QString status(QMainWindow& w)
{
  return w.statusBar()->currentMessage();
}

// A started run turns its button's caption to "Cancel" and disables the archive field within the
// click itself, so a test may poll this right after the click without taking the time before the
// run for its end. The tests poll it with QTRY_VERIFY, which runs the event loop, so that what the
// worker reports to the window can arrive.
bool isIdle(QWidget& w)
{
  return button(w, "exportBtn")->text() == "Export" && button(w, "calcWorkingVolume")->text() == "Calculate" &&
         edit(w, "dvxFile")->isEnabled();
}

// The field left with the text, as a user leaves it: its tab shown, typed over, then Tab.
void leave(QWidget& w, QLineEdit* e, const QString& text)
{
  // A field on a page that is not shown cannot take the focus, so the page that contains it is
  // brought to the front first. The page is found by ancestry, which spares the callers from
  // knowing the tab that holds the field.
  QTabWidget* tabs = w.findChild<QTabWidget*>("tabWidget");
  for(int i = 0; i < tabs->count(); ++i)
  {
    if(tabs->widget(i)->isAncestorOf(e))
    {
      tabs->setCurrentIndex(i);
    }
  }
  // A completer's list shown before may have taken the window's activation.
  QApplication::setActiveWindow(&w);
  // The focus may arrive only after events are handled, hence the waiting check. A check that
  // fails here returns from this helper alone; the test is then marked as failed but its caller
  // goes on with the next line.
  e->setFocus();
  QTRY_VERIFY(e->hasFocus());
  // Selecting and deleting empties the field even when the new text is empty, as in the "origin y
  // empty" row, where keyClicks types nothing and the old value would otherwise stay.
  e->selectAll();
  QTest::keyClick(e, Qt::Key_Delete);
  QTest::keyClicks(e, text);
  // A path field's completions are closed first, as Escape closes them.
  if(e->completer() != nullptr && e->completer()->popup()->isVisible())
  {
    // An open completion list would receive the Tab key instead of the field. It is hidden and the
    // focus handed back, so that the Tab below leaves the field.
    e->completer()->popup()->hide();
    e->setFocus();
  }
  // Losing the focus is what makes a line edit report that editing has finished, and the window's
  // checks on leaving a field depend on it. setText alone would not bring that about.
  QTest::keyClick(e, Qt::Key_Tab);
  QVERIFY(!e->hasFocus());
}

// The form set up for an export of the archive into the folder.
void fillExport(QWidget& w, const std::string& archive, const std::string& folder, int first, int last)
{
  // The archive comes first, because its path is read as soon as it is set and the read writes the
  // archive's own range into the slice fields. Set after the slices, it would overwrite the range
  // asked for: an archive of slices 1 to 3 would turn a wanted 5 to 10 back into 1 to 3.
  edit(w, "dvxFile")->setText(q(archive));
  edit(w, "outputDir")->setText(q(folder));
  // With this prefix slice 1 is written as s1.tif, the name that the tests look for in the output
  // folder.
  edit(w, "filePrefix")->setText("s");
  edit(w, "logFile")->setText(q(folder + "/export.log"));
  edit(w, "sliceStartLE")->setText(QString::number(first));
  edit(w, "sliceEndLE")->setText(QString::number(last));
}
} // namespace

// Each test builds its own window, and its archives live in a temporary folder of its own. What
// the tests do share is the process: the stored settings, which init() clears, and the single
// DVXLogger, which tests of a run therefore check to be closed at the end. A slot ending in _data
// supplies the rows for the slot of the same name without that ending.
class PanodeskWindowTest : public QObject
{
  Q_OBJECT

private slots:
  // QtTest calls this once, ahead of the first init(). QSettings without arguments takes its
  // location from the application's names, so the application has to be set up before settings are
  // touched.
  void initTestCase() { QVLN::setUpApplication(*qApp, "Panodesk"); }
  // Runs before each test and before each row of a test with data. The window reads the settings
  // while it is constructed, so a test that wants a stored value writes it after this and before
  // it creates its Panodesk.
  void init() { QSettings().clear(); }

  // Pins the form as built, before any archive is read. The object names matter beyond the looks:
  // the tests find widgets by them, and the text fields are stored in the settings under the same
  // names.
  void formCarriesItsNamesCaptionsAndTips()
  {
    Panodesk w;
    QCOMPARE(w.windowTitle(), QString("VLN Data Exporter"));
    // The default size is also the basis of aLongStatusLineIsShownWhole, which needs a message
    // longer than this width and expects the width to stay as it is.
    QCOMPARE(w.size(), QSize(450, 465));
    QTabWidget* tabs = child<QTabWidget>(w, "tabWidget");
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabText(0), QString("Inputs/Outputs"));
    QCOMPARE(tabs->tabText(1), QString("Options"));
    QCOMPARE(tabs->tabText(2), QString("Working Volume"));
    const std::pair<const char*, const char*> tips[] = {
      {"dvxFile", "Input DVX based Velorin data file"},
      {"dataRecordCombo", "Data Record to process"},
      {"sliceStartLE", "Slice to start processing"},
      {"sliceEndLE", "Slice to end (inclusive) processing at."},
      {"outputDirBtn", "Click this button to select an output directory"},
      {"filePrefix", "The prefix to use to name the exported tiff files"},
      {"imageCommentLE", "Short comment that would be embedded in the tiff file."},
      {"verboseCB", "Check this to enable a more verbose log file"},
      {"logFileBtn", "Click this to select a file to save debugging messages into"},
      {"logFile", "Name of the log file"},
      {"useVOI", "If this is clicked then only the specified region of interest from each slice will be used"},
      {"roiOriginX", "X Origin of the ROI"},
      {"roiOriginY", "Y Origin of the ROI"},
      {"roiWidth", "Width of ROI"},
      {"roiHeight", "Height of ROI"},
      {"aboutBtn", "Click this button to display the version and licensing information"},
      {"exportBtn", "Click this button when you are ready to export your mosaic"},
    };
    for(const auto& t : tips)
    {
      // Looked up as a plain QWidget because the table mixes line edits, buttons, boxes and check
      // boxes. The message of the check names the missing widget, which the comparison of the tool
      // tips could not do.
      QWidget* wd = w.findChild<QWidget*>(t.first);
      QVERIFY2(wd != nullptr, t.first);
      QCOMPARE(wd->toolTip(), QString(t.second));
    }
    const std::pair<const char*, const char*> captions[] = {
      {"dvxFileBtn", "Open..."}, {"outputDirBtn", "Output Dir"}, {"logFileBtn", "Log File"},
      {"aboutBtn", " ? "}, {"exportBtn", "Export"}, {"calcWorkingVolume", "Calculate"},
      {"transferSettings", "Transfer Settings to ROI Inputs"}};
    for(const auto& c : captions)
    {
      QCOMPARE(button(w, c.first)->text(), QString(c.second));
    }
    QVERIFY(button(w, "exportBtn")->isDefault());
    // "xxx.xx" stands for a number not known yet. The same text has to come back when an archive
    // cannot be read or when another archive replaces the one a working volume belongs to, so
    // later tests compare with it again.
    for(const char* name : {"originX", "originY", "mosaicWidth", "mosaicHeight", "wv_originX", "wv_originY",
                            "wv_mosaicWidth", "wv_mosaicHeight"})
    {
      QCOMPARE(labelText(w, name), QString("xxx.xx"));
    }
    QCOMPARE(labelText(w, "label_22"), QString("(Horz. x Vert)"));
    QDoubleSpinBox* spin = child<QDoubleSpinBox>(w, "resizeImageSB");
    QCOMPARE(spin->decimals(), 3);
    QCOMPARE(spin->minimum(), 0.0);
    QCOMPARE(spin->maximum(), 1000.0);
    QCOMPARE(spin->singleStep(), 5.0);
    QCOMPARE(spin->suffix(), QString(" %"));
  }

  // init() has cleared the settings, so what shows here are the built-in defaults. Of the three
  // path fields only the archive is marked while empty: the output folder and the log file stay
  // unmarked.
  void firstStartShowsTheDefaults()
  {
    Panodesk w;
    for(const char* name : {"dvxFile", "outputDir", "logFile", "filePrefix", "imageCommentLE"})
    {
      QCOMPARE(edit(w, name)->text(), QString());
    }
    QCOMPARE(edit(w, "sliceStartLE")->text(), QString("0"));
    QCOMPARE(edit(w, "sliceEndLE")->text(), QString("100"));
    QCOMPARE(edit(w, "roiOriginX")->text(), QString("0.0"));
    QCOMPARE(edit(w, "roiOriginY")->text(), QString("0.0"));
    QCOMPARE(edit(w, "roiWidth")->text(), QString("300.0"));
    QCOMPARE(edit(w, "roiHeight")->text(), QString("300.0"));
    QVERIFY(!child<QCheckBox>(w, "verboseCB")->isChecked());
    QVERIFY(!child<QCheckBox>(w, "useVOI")->isChecked());
    QVERIFY(!child<QCheckBox>(w, "resizeImageCB")->isChecked());
    QCOMPARE(child<QDoubleSpinBox>(w, "resizeImageSB")->value(), 100.0);
    QCOMPARE(edit(w, "dvxFile")->styleSheet(), QString(kMarked));
    QCOMPARE(edit(w, "outputDir")->styleSheet(), QString());
    QCOMPARE(edit(w, "logFile")->styleSheet(), QString());
    // Qt opens a literal "~/" in the working folder of the process.
    QCOMPARE(w.getOpenDialogLastDirectory(), QDir::homePath());
    QCOMPARE(child<QProgressBar>(w, "progressBar")->value(), 0);
    QVERIFY(isIdle(w));
  }

  // An empty stored slice or width counts as nothing stored and gives the default, 0, 100 or
  // 300.0. Any other text comes back as it was, even "ten" for a slice or a log file in a folder
  // that does not exist: restoring does not judge values.
  void storedValuesAreRestored_data()
  {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty start slice") << "sliceStartLE" << "" << "0";
    QTest::newRow("start slice not a number") << "sliceStartLE" << "ten" << "ten";
    QTest::newRow("empty end slice") << "sliceEndLE" << "" << "100";
    QTest::newRow("empty width") << "roiWidth" << "" << "300.0";
    QTest::newRow("blanks kept") << "filePrefix" << "  run_ " << "  run_ ";
    QTest::newRow("log file") << "logFile" << "/no/such/x.log" << "/no/such/x.log";
  }
  void storedValuesAreRestored()
  {
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    // Stored before the window exists, since the constructor is what restores it. The row's key
    // serves twice, as settings key and as the object name of the field.
    QSettings().setValue(key, stored);
    Panodesk w;
    QCOMPARE(edit(w, key.toLatin1().constData())->text(), shown);
  }

  // Writes a text of its own into each field, closes the window with no run under way and opens a
  // second one. The inner block destroys the first window before the second reads the settings.
  void settingsRoundTripThroughAnIdleClose()
  {
    VLNTest::TempDir dir;
    QStringList texts = {"dvxFile", "outputDir", "logFile", "filePrefix", "imageCommentLE", "sliceStartLE",
                         "sliceEndLE", "roiOriginX", "roiOriginY", "roiWidth", "roiHeight"};
    {
      Panodesk w;
      int i = 0;
      for(const QString& name : texts)
      {
        // The number makes each text unique, so two fields stored under each other's keys would be
        // noticed, and the blanks at both ends show that nothing is trimmed. roiHeight is the
        // eleventh name, counted from 0, hence " roiHeight value 10 " further down.
        edit(w, name.toLatin1().constData())->setText(QString(" %1 value %2 ").arg(name).arg(i++));
      }
      // The output folder gets a real path in place of the made-up text, and the comparison after
      // the restart makes the same exception for it.
      edit(w, "outputDir")->setText(q(dir.path()));
      child<QCheckBox>(w, "verboseCB")->setChecked(true);
      child<QCheckBox>(w, "useVOI")->setChecked(true);
      child<QCheckBox>(w, "resizeImageCB")->setChecked(true);
      child<QDoubleSpinBox>(w, "resizeImageSB")->setValue(40.0);
      QVERIFY(w.close());
    }
    QSettings s;
    // Eleven text fields and the two check boxes verboseCB and useVOI make 13 keys. The resize box
    // and its percentage are not stored, so the second window shows them at unchecked and 100
    // although the first was closed with checked and 40.
    QCOMPARE(s.allKeys().size(), 13);
    QCOMPARE(s.value("outputDir").toString(), q(dir.path()));
    QCOMPARE(s.value("roiHeight").toString(), QString(" roiHeight value 10 "));
    QCOMPARE(s.value("verboseCB").toBool(), true);
    Panodesk again;
    int i = 0;
    for(const QString& name : texts)
    {
      const QString want = name == "outputDir" ? q(dir.path()) : QString(" %1 value %2 ").arg(name).arg(i);
      ++i;
      QCOMPARE(edit(again, name.toLatin1().constData())->text(), want);
    }
    QVERIFY(child<QCheckBox>(again, "verboseCB")->isChecked());
    QVERIFY(child<QCheckBox>(again, "useVOI")->isChecked());
    QVERIFY(!child<QCheckBox>(again, "resizeImageCB")->isChecked());
    QCOMPARE(child<QDoubleSpinBox>(again, "resizeImageSB")->value(), 100.0);
  }

  // The stored archive is read at start-up; the slice fields are restored after it.
  void storedArchiveIsReadBeforeTheSliceFields()
  {
    VLNTest::TempDir dir;
    const auto truth = makeArchive(dir.file("a.dvx"), 5, 3);
    // The archive holds slices 5 to 7, yet the slice fields are expected at 0 and 100. No slice is
    // stored, so the restore that follows the read puts the defaults over the 5 and 7 that the
    // read had filled in.
    QSettings().setValue("dvxFile", q(dir.file("a.dvx")));
    Panodesk w;
    QCOMPARE(child<QComboBox>(w, "dataRecordCombo")->currentText(), QString("Zeiss Image"));
    QCOMPARE(labelText(w, "originX"), QString("1000"));
    // The expected label is built from the archive's own truth, pixels times microns per pixel,
    // with the six significant digits that the labels use.
    QCOMPARE(labelText(w, "mosaicWidth"), QString::number(double(truth.mosaicWidth * truth.scaleX), 'g', 6));
    QCOMPARE(edit(w, "sliceStartLE")->text(), QString("0"));
    QCOMPARE(edit(w, "sliceEndLE")->text(), QString("100"));
    QCOMPARE(edit(w, "roiWidth")->text(), QString("300.0"));
    QCOMPARE(edit(w, "dvxFile")->styleSheet(), QString());
  }

  // A drop fills more than the archive field: it derives the log file, the output folder and the
  // prefix from the archive's name, creates the folder, and reads the record, the slice range and
  // the mosaic of the first slice.
  void dropOfAnArchiveFillsTheForm()
  {
    VLNTest::TempDir dir;
    // The name has two dots on purpose. The derived names stop at the first one, so "run.old.dvx"
    // gives "run_Panoprint.log" and "run_Mosaic_", not "run.old_...".
    const std::string archive = dir.file("run.old.dvx");
    makeArchive(archive, 5, 3);
    // Slice 5 is the first one, whose frame the Mosaic Info shows: 1334.5678 - 1234.5678 gives the
    // width 100, and 1044 - 20 the height 1024. The odd origin is there to show the rounding to
    // 1234.57.
    QVERIFY(setSliceFrame(archive, 5, 1234.5678f, 20.0f, 1334.5678f, 1044.0f, 0.5f));
    Panodesk w;
    const auto accepted = dropFile(w, q(archive));
    QVERIFY(accepted.first);
    QVERIFY(accepted.second);
    QCOMPARE(edit(w, "dvxFile")->text(), q(archive));
    QCOMPARE(edit(w, "logFile")->text(), q(dir.file("run_Panoprint.log")));
    QCOMPARE(edit(w, "outputDir")->text(), q(dir.file("Exported_Mosaics/")));
    QVERIFY(QFileInfo(q(dir.file("Exported_Mosaics"))).isDir());
    QCOMPARE(edit(w, "outputDir")->styleSheet(), QString());
    QCOMPARE(edit(w, "filePrefix")->text(), QString("run_Mosaic_"));
    QCOMPARE(w.getOpenDialogLastDirectory(), q(dir.path()));
    QComboBox* records = child<QComboBox>(w, "dataRecordCombo");
    QCOMPARE(records->count(), 1);
    QCOMPARE(records->currentText(), QString("Zeiss Image"));
    QCOMPARE(edit(w, "sliceStartLE")->text(), QString("5"));
    QCOMPARE(edit(w, "sliceEndLE")->text(), QString("7"));
    // Six significant digits, trailing zeros dropped.
    QCOMPARE(labelText(w, "originX"), QString("1234.57"));
    QCOMPARE(labelText(w, "originY"), QString("20"));
    QCOMPARE(labelText(w, "mosaicWidth"), QString("100"));
    QCOMPARE(labelText(w, "mosaicHeight"), QString("1024"));
    QCOMPARE(labelText(w, "framesX"), QString("3"));
    QCOMPARE(labelText(w, "framesY"), QString("2"));
    QCOMPARE(edit(w, "roiOriginX")->text(), QString("1234.57"));
    QCOMPARE(edit(w, "roiHeight")->text(), QString("1024"));

    // With the region of interest in use, a read leaves its four fields alone.
    child<QCheckBox>(w, "useVOI")->setChecked(true);
    // The 7 can only stay if the next read leaves the region fields alone, as the new frame is
    // 1234567 microns wide. The same path is dropped a second time, so this also shows that a drop
    // reads the archive anew even when the field's text does not change.
    edit(w, "roiWidth")->setText("7");
    QVERIFY(setSliceFrame(archive, 5, 0.0f, 0.0f, 1234567.0f, 50.0f, 1.0f));
    dropFile(w, q(archive));
    QCOMPARE(labelText(w, "mosaicWidth"), QString("1.23457e+06"));
    QCOMPARE(edit(w, "roiWidth")->text(), QString("7"));
  }

  // Mosaic Info shows the size the export gives the slice, from its size in microns by
  // the one pixel rule, whatever pixel size the slice stores (the microscope's before
  // tile alignment, twice the stored pixels in a 50 % archive; one short after an
  // alignment that truncated it); the default region, handed over as read, is the whole
  // mosaic to the pixel, also where six digits cannot show the origin.
  void defaultRegionIsTheWholeMosaic_data()
  {
    // The numbers follow from size divided by scale. 307.84 / 0.37 is 832 pixels and 159.84 / 0.37
    // is 432, so the first row stores one pixel less each way. At 0.74 the same microns are 416 x
    // 216 pixels, half of the 832 x 432 stored. In the third row six digits turn the origin
    // 98765.4321 into 98765.4.
    QTest::addColumn<float>("scale");
    QTest::addColumn<int>("tileWidth");
    QTest::addColumn<int>("tileHeight");
    QTest::addColumn<double>("originX");
    QTest::addColumn<double>("originY");
    QTest::addColumn<int>("storedWidth"); // "ImageWidth" / "ImageHeight" as stored
    QTest::addColumn<int>("storedHeight");
    QTest::addColumn<QString>("width"); // Mosaic Info
    QTest::addColumn<QString>("height");
    QTest::newRow("0.37 um/px, one row and column short") << 0.37f << 320 << 240 << 1234.567 << 876.321 << 831
                                                          << 431 << "307.84" << "159.84";
    QTest::newRow("50 % archive before tile alignment") << 0.74f << 160 << 120 << 1234.567 << 876.321 << 832
                                                        << 432 << "307.84" << "159.84";
    QTest::newRow("stage origin past six digits") << 0.37f << 320 << 240 << 98765.4321 << 54321.0987 << 832
                                                  << 432 << "307.84" << "159.84";
  }
  void defaultRegionIsTheWholeMosaic()
  {
    QFETCH(float, scale);
    QFETCH(int, tileWidth);
    QFETCH(int, tileHeight);
    QFETCH(double, originX);
    QFETCH(double, originY);
    QFETCH(int, storedWidth);
    QFETCH(int, storedHeight);
    QFETCH(QString, width);
    QFETCH(QString, height);
    VLNTest::TempDir dir;
    const std::string archive = dir.file("a.h5");
    const auto truth =
      VLNTest::writeSyntheticArchive(archive, oneSlice(scale, originX, originY, tileWidth, tileHeight));
    {
      // The block ends the surgery object before the window opens the same archive. Only the
      // stored pixel sizes are changed here: truth still describes the mosaic that the export has
      // to produce.
      ArchiveSurgery s(archive);
      QVERIFY(s.setInt("/Data/1", "ImageWidth", storedWidth));
      QVERIFY(s.setInt("/Data/1", "ImageHeight", storedHeight));
    }
    Panodesk w;
    fillExport(w, archive, dir.path(), 1, 1);
    QCOMPARE(labelText(w, "mosaicWidth"), width);
    QCOMPARE(labelText(w, "mosaicHeight"), height);
    QCOMPARE(edit(w, "roiWidth")->text(), width);
    QCOMPARE(edit(w, "roiHeight")->text(), height);
    // The fields as the read left them, taken as the region.
    child<QCheckBox>(w, "useVOI")->setChecked(true);
    // The region is switched on without touching its fields, so the export works from exactly what
    // the read put there. Any typing in between would make the region a typed one, which is the
    // case tested at the end.
    button(w, "exportBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 60000);
    QCOMPARE(status(w), QString("Export Complete"));
    const TiffImage img = readTiff(dir.file("s1.tif"));
    QVERIFY(img.ok);
    // A size taken from the stored 831 would be one pixel short here, and one taken from the
    // doubled 832 of the 50 % archive twice too wide.
    QCOMPARE(int(img.width), truth.mosaicWidth);
    QCOMPARE(int(img.height), truth.mosaicHeight);
    // The right size alone would not reveal a region that starts a pixel off, so the pixels are
    // compared as well and not one may differ.
    QCOMPARE(int(PanoprintTest::differingPixels(img.pixels, truth.slice(1).texture)), 0);
    // A typed value is taken as typed.
    edit(w, "roiWidth")->setText(QString::number(100 * double(scale), 'g', 6));
    // At 0.37 microns per pixel the typed width is 37, at 0.74 it is 74, and both are 100 pixels.
    // The second export overwrites the s1.tif of the first one, and only its width is read.
    button(w, "exportBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 60000);
    QCOMPARE(int(readTiff(dir.file("s1.tif")).width), 100);
  }

  // A path that cannot be read leaves none of the numbers of the archive read before it.
  void mosaicInfoIsClearedByAPathThatCannotBeRead_data()
  {
    // The three kinds fail at different depths: no file at all, a file that is no archive, and an
    // archive that opens but whose first slice cannot be read.
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << "missing";
    QTest::newRow("text file named .h5") << "text";
    QTest::newRow("first slice unreadable") << "no first slice";
  }
  void mosaicInfoIsClearedByAPathThatCannotBeRead()
  {
    QFETCH(QString, kind);
    VLNTest::TempDir dir;
    makeArchive(dir.file("good.dvx"), 5, 3);
    const std::string bad = dir.file("bad.h5");
    if(kind == "text")
    {
      QFile text(q(bad));
      QVERIFY(text.open(QIODevice::WriteOnly));
      text.write("not an archive\n");
    }
    else if(kind == "no first slice")
    {
      // The archive still claims slices 5 to 7 after the link is removed, so the read gets as far
      // as asking for /Data/5 before it fails. That is the latest of the three failures and the
      // one most likely to leave half-filled labels.
      makeArchive(bad, 5, 3);
      ArchiveSurgery s(bad);
      QVERIFY(s.removeLink("/Data/5"));
    }
    Panodesk w;
    // A good archive is read first and its numbers are checked, since placeholders after the bad
    // path would prove nothing if no number had ever been shown.
    edit(w, "dvxFile")->setText(q(dir.file("good.dvx")));
    QCOMPARE(labelText(w, "originX"), QString("1000"));
    QCOMPARE(labelText(w, "framesX"), QString("3"));
    edit(w, "dvxFile")->setText(q(bad));
    for(const char* name : {"originX", "originY", "mosaicWidth", "mosaicHeight"})
    {
      QCOMPARE(labelText(w, name), QString("xxx.xx"));
    }
    // The tile counts fall back to 0, where the micron values fall back to "xxx.xx".
    QCOMPARE(labelText(w, "framesX"), QString("0"));
    QCOMPARE(labelText(w, "framesY"), QString("0"));
    // A good archive again fills them again.
    edit(w, "dvxFile")->setText(q(dir.file("good.dvx")));
    QCOMPARE(labelText(w, "framesY"), QString("2"));
  }

  // An archive whose model has no slice dimension stops the read after the records.
  void archiveWithoutSliceDimensionStopsTheRead()
  {
    VLNTest::TempDir dir;
    const std::string archive = dir.file("flat.dvx");
    {
      // A model with one data record and no dimension at all. The file is closed within the block,
      // before the window opens it.
      IDataModelPtr model = DVXDataModel::New(0.4f, "DVX", "Data");
      model->addDataRecord(DVXDataRecord::New(0, "Zeiss Image", "Zeiss Image"));
      IDataFile::Pointer file = H5DVXDataFile::CreateFileWithModel(archive, model);
      QVERIFY(file);
      file->closeFile(false);
    }
    // Dialogs are scripted and recorded while this object lives, so a message box neither waits
    // for a user nor goes unnoticed. It is created before the window and thereby outlives it.
    VLNTest::ScopedDialogs dialogs;
    Panodesk w;
    LogCapture log(dir.file("intake.log"));
    QVERIFY(dropFile(w, q(archive)).second);
    const std::string text = log.text();
    // The record is listed although the read stopped, because the records come before the slice
    // dimension. The start slice keeps its default 0 and the mosaic labels stay unfilled.
    QCOMPARE(child<QComboBox>(w, "dataRecordCombo")->currentText(), QString("Zeiss Image"));
    QCOMPARE(edit(w, "sliceStartLE")->text(), QString("0"));
    QCOMPARE(labelText(w, "originX"), QString("xxx.xx"));
    QVERIFY2(text.find("has no slice dimension") != std::string::npos, text.c_str());
    // The user dropped it: the window says why, once.
    const QString why = "The archive has no slice dimension: " + q(archive);
    QCOMPARE(status(w), why);
    QCOMPARE(int(dialogs->callsOf("critical").size()), 1);
    QCOMPARE(dialogs->callsOf("critical")[0].text, why);
  }

  // An archive the user names (typed and confirmed with Tab or Enter, dropped,
  // chosen) that cannot be read: the status bar and a box say why, as the
  // archive library or the read puts it; the same text confirmed again asks
  // nothing more; a good archive afterwards clears the message.
  void anArchiveThatCannotBeReadSaysWhy_data()
  {
    // Ten rows: two for the missing file and eight for the other kinds. A missing file has no drop
    // or dialog row because those ways do not take it: a drop of it is refused, and the file
    // dialog only marks the field. The mark tells of a path without a file, so the two kinds that
    // do exist leave the field unmarked.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("why");
    QTest::addColumn<bool>("marked");
    for(const char* way : {"Tab", "Enter"})
    {
      QTest::newRow(qPrintable(QString("missing, %1").arg(way)))
        << "missing" << way << "The file does not exist: %1" << true;
    }
    for(const char* way : {"Tab", "Enter", "drop", "dialog"})
    {
      QTest::newRow(qPrintable(QString("not an archive, %1").arg(way)))
        << "text" << way << "The file is not an archive: %1" << false;
      QTest::newRow(qPrintable(QString("first slice unreadable, %1").arg(way)))
        << "no first slice" << way << "Could not read the slice info from the DVX file for dataset '/Data/5': %1" << false;
    }
  }
  void anArchiveThatCannotBeReadSaysWhy()
  {
    QFETCH(QString, kind);
    QFETCH(QString, way);
    QFETCH(QString, why);
    QFETCH(bool, marked);
    VLNTest::TempDir dir;
    makeArchive(dir.file("good.dvx"), 5, 3);
    const QString bad = q(dir.file("bad.dvx"));
    if(kind == "text")
    {
      QFile text(bad);
      QVERIFY(text.open(QIODevice::WriteOnly));
      text.write("not an archive\n");
    }
    else if(kind == "no first slice")
    {
      makeArchive(bad.toStdString(), 5, 3);
      ArchiveSurgery s(bad.toStdString());
      QVERIFY(s.removeLink("/Data/5"));
    }
    VLNTest::ScopedDialogs dialogs;
    Panodesk w;
    // Key presses and focus changes need an active window, so this test shows and activates it.
    // Tests that merely set text and click do without.
    w.show();
    QApplication::setActiveWindow(&w);
    QLineEdit* field = edit(w, "dvxFile");
    // Confirms the field in the way of the row. Tab works through the loss of focus, so the field
    // must have the focus beforehand and must have lost it afterwards. For the drop and dialog
    // rows this falls to Return, which matters when the good archive is typed at the end.
    const auto confirm = [&]() {
      if(way == "Tab")
      {
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Tab);
        QVERIFY(!field->hasFocus());
      }
      else
      {
        QTest::keyClick(field, Qt::Key_Return);
      }
    };
    // Types the path key by key, so the field passes through each unfinished beginning of it
    // before it is confirmed. The test then counts a single box: the beginnings must not raise any
    // of their own.
    const auto type = [&](const QString& path) {
      field->setFocus();
      field->clear();
      QTest::keyClicks(field, path);
      confirm();
    };
    if(way == "drop")
    {
      QVERIFY(dropFile(w, bad).second);
    }
    else if(way == "dialog")
    {
      // The answer has to be in place before the click, as the dialog asks for it during the
      // click.
      dialogs->pathAnswers = {bad};
      button(w, "dvxFileBtn")->click();
    }
    else
    {
      type(bad);
    }
    QCOMPARE(status(w), why.arg(bad));
    auto boxes = dialogs->callsOf("critical");
    QCOMPARE(int(boxes.size()), 1);
    QCOMPARE(boxes[0].title, QString("Panodesk Error"));
    QCOMPARE(boxes[0].text, why.arg(bad));
    QCOMPARE(field->styleSheet(), marked ? QString(kMarked) : QString());
    // Confirmed again unchanged: no second box.
    if(way == "Tab" || way == "Enter")
    {
      confirm();
    }
    else
    {
      // Return after a drop or a dialog confirms a text that has already been reported, so it must
      // stay as quiet as a second Tab does.
      QTest::keyClick(field, Qt::Key_Return);
    }
    QCOMPARE(int(dialogs->callsOf("critical").size()), 1);

    // The good archive clears both the message and the mark. The number of boxes stays at one,
    // which shows that recovering is silent.
    type(q(dir.file("good.dvx")));
    QCOMPARE(status(w), QString());
    QCOMPARE(field->styleSheet(), QString());
    QCOMPARE(labelText(w, "framesX"), QString("3"));
    QCOMPARE(int(dialogs->callsOf("critical").size()), 1);
  }

  // Once a good archive is read, no message of an earlier failure stays in the
  // status bar, however the archive came in.
  void aGoodArchiveClearsAnEarlierError_data()
  {
    // Each of the three errors is paired with each way in, nine rows. The errors come from
    // different places: a refused launch, a failed read, and a run that ended without starting its
    // export.
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("way");
    for(const char* error : {"launch", "unreadable archive", "export not started"})
    {
      for(const char* way : {"typed", "drop", "dialog"})
      {
        QTest::newRow(qPrintable(QString("%1, %2").arg(error, way))) << error << way;
      }
    }
  }
  void aGoodArchiveClearsAnEarlierError()
  {
    QFETCH(QString, error);
    QFETCH(QString, way);
    VLNTest::TempDir dir;
    makeArchive(dir.file("good.h5"), 1, 2);
    VLNTest::ScopedDialogs dialogs;
    Panodesk w;
    if(error == "launch")
    {
      // Nothing has been filled in, so the click is refused for the missing archive and leaves its
      // message behind.
      button(w, "exportBtn")->click();
      QCOMPARE(status(w), QString("Export Error: DVX File must be specified"));
    }
    else if(error == "unreadable archive")
    {
      const QString text = q(dir.file("text.dvx"));
      QFile f(text);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("no\n");
      f.close();
      QVERIFY(dropFile(w, text).second);
      QCOMPARE(status(w), "The file is not an archive: " + text);
    }
    else
    {
      QDir(q(dir.path())).mkdir("out");
      // Here the archive is missing but the form is otherwise complete, so the message comes from
      // the run itself. Its wording is tested in exportEndState; here it only has to be there.
      fillExport(w, dir.file("none.h5"), dir.file("out"), 1, 2);
      button(w, "exportBtn")->click();
      QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 60000);
      QVERIFY(!status(w).isEmpty());
    }
    const QString good = q(dir.file("good.h5"));
    if(way == "typed")
    {
      edit(w, "dvxFile")->clear();
      // No Tab or Enter follows: the archive is read as soon as the typed path is complete, and
      // the old message has to go at that moment.
      QTest::keyClicks(edit(w, "dvxFile"), good);
    }
    else if(way == "drop")
    {
      QVERIFY(dropFile(w, good).second);
    }
    else
    {
      dialogs->pathAnswers = {good};
      button(w, "dvxFileBtn")->click();
    }
    // Shows that the archive was read before the message is looked at. After the first two errors
    // the field still held the default 100, so the 2 can only come from the archive.
    QCOMPARE(edit(w, "sliceEndLE")->text(), QString("2"));
    QCOMPARE(status(w), QString());
  }

  // The marks of the output folder and of the log file follow the disk when a run
  // starts and ends: a folder made meanwhile, a log file the run wrote. The log file
  // is optional: an empty field is never marked.
  void outputMarksFollowTheDiskAcrossAnExport()
  {
    VLNTest::TempDir dir;
    VLNTest::ScopedDialogs dialogs;
    makeArchive(dir.file("a.h5"), 1, 2);
    Panodesk w;
    // The folder "later" does not exist yet, which marks two fields at once: the output folder
    // itself, and the log file, which lies in it.
    fillExport(w, dir.file("a.h5"), dir.file("later"), 1, 2);
    QCOMPARE(edit(w, "outputDir")->styleSheet(), QString(kMarked));
    QCOMPARE(edit(w, "logFile")->styleSheet(), QString(kMarked));
    edit(w, "logFile")->clear();
    QCOMPARE(edit(w, "logFile")->styleSheet(), QString());
    edit(w, "logFile")->setText(q(dir.file("later/export.log")));
    QCOMPARE(edit(w, "logFile")->styleSheet(), QString(kMarked));
    // Made outside the window, after the field was typed.
    QVERIFY(QDir(q(dir.path())).mkdir("later"));
    button(w, "exportBtn")->click();
    // Checked right after the click, before the event loop has run. The window was not told of the
    // new folder, so the mark can only have gone because starting the export looked at the disk
    // again.
    QCOMPARE(edit(w, "outputDir")->styleSheet(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 60000);
    QCOMPARE(QDir(q(dir.file("later"))).entryList({"*.tif"}, QDir::Files, QDir::Name), QStringList({"s1.tif", "s2.tif"}));
    QCOMPARE(edit(w, "outputDir")->styleSheet(), QString());
    QCOMPARE(edit(w, "logFile")->styleSheet(), QString());
    // Without a log file the next export's end leaves the empty field unmarked.
    edit(w, "logFile")->clear();
    // A second run with the log field empty. The look at the disk at its end must not take an
    // empty path for one that cannot be written.
    button(w, "exportBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 60000);
    QCOMPARE(edit(w, "logFile")->styleSheet(), QString());
    QVERIFY(dialogs->callsOf("critical").empty());
  }

  void dropsThatFillNothing_data()
  {
    // The enter is accepted for any existing plain file and the suffix is judged only at the drop.
    // "RUN.DVX" therefore gets past the enter and is still not taken, as the suffix has to be
    // lower case, while a folder or a missing file fails at the enter despite the suffix .dvx.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enterAccepted");
    QTest::newRow("upper-case suffix") << "RUN.DVX" << true;
    QTest::newRow("text file") << "notes.txt" << true;
    QTest::newRow("folder") << "folder.dvx" << false;
    QTest::newRow("missing file") << "gone.dvx" << false;
  }
  void dropsThatFillNothing()
  {
    QFETCH(QString, name);
    QFETCH(bool, enterAccepted);
    VLNTest::TempDir dir;
    makeArchive(dir.file("RUN.DVX"), 1, 1);
    // notes.txt is a byte for byte copy of a good archive, so its name is the only ground for
    // refusing it.
    QFile::copy(q(dir.file("RUN.DVX")), q(dir.file("notes.txt")));
    QDir(q(dir.path())).mkdir("folder.dvx");
    Panodesk w;
    // The helper sends the drop even after a refused enter, so both handlers are tested on their
    // own.
    const auto accepted = dropFile(w, q(dir.file(name.toStdString())));
    QCOMPARE(accepted.first, enterAccepted);
    QVERIFY(!accepted.second);
    QCOMPARE(edit(w, "dvxFile")->text(), QString());
    QCOMPARE(edit(w, "logFile")->text(), QString());
    QCOMPARE(child<QComboBox>(w, "dataRecordCombo")->count(), 0);
    // The folder is remembered even though nothing was taken, also for the missing file, so the
    // next file dialog opens where the drop came from.
    QCOMPARE(w.getOpenDialogLastDirectory(), q(dir.path()));
  }

  void onlyTheFirstUrlCounts()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("b.dvx"), 1, 1);
    Panodesk w;
    // notes.txt is never created here, so the first address fails. The good archive behind it must
    // not be used in its place. The empty list at the end tests that the first address is not read
    // when there is none.
    const auto accepted =
      dragAndDrop(w, {QUrl::fromLocalFile(q(dir.file("notes.txt"))), QUrl::fromLocalFile(q(dir.file("b.dvx")))});
    QVERIFY(!accepted.first);
    QCOMPARE(edit(w, "dvxFile")->text(), QString());
    QVERIFY(!dragAndDrop(w, {}).first);
  }

  void exportLaunchChecks_data()
  {
    // "a" and "o" are mere names, as each row is refused for what the fields say. For a slice that
    // is no whole number the expected status is empty and only the box speaks; the other rows have
    // both, with the status line prefixed by "Export Error: ".
    QTest::addColumn<QString>("dvx");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("width"); // with the region in use; "" leaves it off
    QTest::newRow("no archive") << "" << "o" << "1" << "2" << "Export Error: DVX File must be specified"
                                << "DVX File must be specified." << "";
    // A region value that is no number must not become 0 and cost every slice.
    const QString notAWidth = "The volume of interest's width (--width) %1 is not a finite number above 0.";
    // Beyond plain text the values cover zero, a negative number, infinity and 1e39. The last is
    // finite as a double but exceeds the largest float, about 3.4e38, and so would become infinite
    // as a float.
    for(const char* width : {"hello", "0", "-4", "inf", "1e39"})
    {
      QTest::newRow(qPrintable(QString("region width %1").arg(width)))
        << "a" << "o" << "1" << "2" << "Export Error: " + notAWidth.arg(width) << notAWidth.arg(width) << width;
    }
    QTest::newRow("no output folder") << "a" << "" << "1" << "2"
                                      << "Export Error: Output Directory must be specified"
                                      << "Output Directory must be specified." << "";
    QTest::newRow("empty start") << "a" << "o" << "" << "2" << ""
                                 << "Only Numbers should be used in the Slice Start Text Field" << "";
    QTest::newRow("fractional start") << "a" << "o" << "1.5" << "2" << ""
                                      << "Only Numbers should be used in the Slice Start Text Field" << "";
    QTest::newRow("end not a number") << "a" << "o" << "1" << "x2" << ""
                                      << "Only Numbers should be used in the Slice End Text Field" << "";
    QTest::newRow("start after end") << "a" << "o" << "3" << "1"
                                     << "Export Error: the Start Slice is greater than the End Slice"
                                     << "The Start Slice (3) must not be greater than the End Slice (1)." << "";
  }
  void exportLaunchChecks()
  {
    QFETCH(QString, dvx);
    QFETCH(QString, out);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, statusText);
    QFETCH(QString, box);
    QFETCH(QString, width);
    VLNTest::ScopedDialogs dialogs;
    Panodesk w;
    // Puts a message in place first, so that an empty status in the slice rows means it was
    // cleared and not that none was ever shown.
    w.statusBar()->showMessage("before");
    edit(w, "dvxFile")->setText(dvx);
    edit(w, "outputDir")->setText(out);
    edit(w, "sliceStartLE")->setText(first);
    edit(w, "sliceEndLE")->setText(last);
    if(!width.isEmpty())
    {
      child<QCheckBox>(w, "useVOI")->setChecked(true);
      edit(w, "roiWidth")->setText(width);
    }
    button(w, "exportBtn")->click();
    QCOMPARE(status(w), statusText);
    const auto boxes = dialogs->callsOf("critical");
    QCOMPARE(int(boxes.size()), 1);
    QCOMPARE(boxes[0].title, QString("Panodesk Error"));
    QCOMPARE(boxes[0].text, box);
    QVERIFY(!w.getExportThread());
    QVERIFY(isIdle(w));
    // A refused text is left in the field for the user to correct and is not put back to a
    // default.
    QCOMPARE(edit(w, "sliceStartLE")->text(), first);
  }

  void launchHandsTheFormToTheThread_data()
  {
    // The output prefix is the folder, a slash and the prefix, joined without a look at the
    // folder's end. A folder given with its own separator therefore gets two, as in "out//run_",
    // and an empty prefix leaves the slash last.
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("expected");
    // Folders in the test's own folder (%1), which exist.
    QTest::newRow("folder and prefix") << "%1/out" << "run_" << "%1/out/run_";
    QTest::newRow("folder ending in a separator") << "%1/out/" << "run_" << "%1/out//run_";
    QTest::newRow("empty prefix") << "%1/out" << "" << "%1/out/";
  }
  void launchHandsTheFormToTheThread()
  {
    QFETCH(QString, out);
    QFETCH(QString, prefix);
    QFETCH(QString, expected);
    VLNTest::TempDir dir;
    VLNTest::ScopedDialogs dialogs; // the run ends with errors
    makeArchive(dir.file("a.h5"), 1, 2);
    QDir(q(dir.path())).mkdir("out");
    out = out.arg(q(dir.path()));
    expected = expected.arg(q(dir.path()));
    Panodesk w;
    // The range 5 to 10 lies outside the archive's slices 1 and 2. The run starts and receives the
    // whole form but exports nothing, so the test can also check how such a run ends.
    fillExport(w, dir.file("a.h5"), dir.path(), 5, 10);
    edit(w, "outputDir")->setText(out);
    edit(w, "filePrefix")->setText(prefix);
    edit(w, "imageCommentLE")->setText(" note ");
    child<QCheckBox>(w, "verboseCB")->setChecked(true);
    child<QCheckBox>(w, "useVOI")->setChecked(true);
    edit(w, "roiOriginX")->setText("12.5");
    edit(w, "roiOriginY")->setText("-3");
    edit(w, "roiWidth")->setText("300.0");
    edit(w, "roiHeight")->setText("40");
    child<QCheckBox>(w, "resizeImageCB")->setChecked(true);
    child<QDoubleSpinBox>(w, "resizeImageSB")->setValue(50.0);
    button(w, "exportBtn")->click();
    // Holding the shared pointer keeps the thread object alive for the comparison after the run,
    // where the window must still hand out the same one.
    std::shared_ptr<VLNMosaicExportQThread> t = w.getExportThread();
    QVERIFY(t);
    QCOMPARE(button(w, "exportBtn")->text(), QString("Cancel"));
    QVERIFY(!edit(w, "dvxFile")->isEnabled());
    QVERIFY(!child<QDoubleSpinBox>(w, "resizeImageSB")->isEnabled());
    // The other run's button stays enabled during an export. Clicking it is answered with a
    // message, as oneRunAtATimeAndNoDropsMeanwhile shows, rather than prevented.
    QVERIFY(button(w, "calcWorkingVolume")->isEnabled());
    QCOMPARE(t->_inputFile, q(dir.file("a.h5")));
    QCOMPARE(t->_outputPrefix, expected);
    QCOMPARE(t->_imageDescription, QString(" note "));
    QCOMPARE(t->_dataRecordName, QString("Zeiss Image"));
    // The form does name a log file, but the thread's own field for it stays empty.
    QCOMPARE(t->_logFile, QString());
    QCOMPARE(t->_sliceStart, 5);
    QCOMPARE(t->_sliceEnd, 10);
    QVERIFY(t->_verbose);
    QCOMPARE(t->_useVOI, 1);
    QCOMPARE(t->_padding, 0.25f);
    QVERIFY(t->_resizeImage);
    // The box holds a percentage and the thread a factor, so 50 becomes 0.5.
    QCOMPARE(t->_resizeFactor, 0.5f);
    QCOMPARE(t->_mosaicOrigin[0], 12.5f);
    QCOMPARE(t->_mosaicOrigin[1], -3.0f);
    QCOMPARE(t->_mosaicMicronDims[0], 300.0f);
    QCOMPARE(t->_mosaicMicronDims[1], 40.0f);
    // The archive holds slices 1 and 2 only: none of the range is exported.
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 20000);
    // Neighbouring slices are drawn together into a range, "5-10" instead of six numbers. The box
    // repeats this line and then gives one reason per slice below a blank line, beginning with
    // slice 5.
    QCOMPARE(status(w), QString("Export finished with errors: slice(s) 5-10 not exported (see log)"));
    QCOMPARE(int(dialogs->callsOf("critical").size()), 1);
    QVERIFY(dialogs->callsOf("critical")[0].text.startsWith(status(w) + "\n\nSlice 5 is not in the archive\n"));
    QProgressBar* bar = child<QProgressBar>(w, "progressBar");
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->minimum(), 0);
    QVERIFY(!bar->isEnabled());
    QVERIFY(!DVXLogger::instance()->isFileOpen());
    QCOMPARE(w.getExportThread(), t);
  }

  void resizeAtZeroGivesFactorZero()
  {
    VLNTest::TempDir dir;
    VLNTest::ScopedDialogs dialogs; // the archive is missing
    Panodesk w;
    fillExport(w, dir.file("none.h5"), dir.path(), 1, 2);
    // The factor is handed over even though the resize box is unchecked, and 0 % must arrive as 0
    // and not be replaced by a default. The region is off as well, which the thread gets as 0.
    child<QDoubleSpinBox>(w, "resizeImageSB")->setValue(0.0);
    button(w, "exportBtn")->click();
    QCOMPARE(w.getExportThread()->_resizeFactor, 0.0f);
    QCOMPARE(w.getExportThread()->_useVOI, 0);
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 20000);
  }

  // The end of an export tells whether every slice was written, naming those that were
  // not in the status bar and a box (which also names those written without a turn); a
  // run that could not start says why in the status bar and a box; "(see log)" only when
  // there is a log.
  void exportEndState_data()
  {
    // Each row gives a fault, the files that must exist afterwards, the status line, the box with
    // "" for none, and the beginnings of the reasons in the box. Status line and box differ where
    // slice 3 was written without slice 2's turn: only the box mentions it, because the slice was
    // exported.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("statusText"); // %1: the test's folder
    QTest::addColumn<QString>("boxText");
    // Below the ending, one line per slice it names, as the exporter logged why: each
    // line begins with its entry here.
    QTest::addColumn<QStringList>("reasons");
    const QStringList missing = {"Slice 2 is not in the archive",
                                 "Slice 3 exported without the turn of slice 2 (its rotation cannot be used)"};
    QStringList outside;
    // The texts stop at the opening bracket, since the mosaic's own numbers follow there and the
    // test compares beginnings only.
    for(int slice = 1; slice <= 3; ++slice)
    {
      outside << QString("Slice %1 not exported: the region 5000, 5000 (40 x 30 microns) lies outside slice %1's "
                         "mosaic (")
                   .arg(slice);
    }
    QTest::newRow("all written") << "" << QStringList({"s1.tif", "s2.tif", "s3.tif"}) << "Export Complete" << ""
                                 << QStringList();
    QTest::newRow("slice missing") << "slice missing" << QStringList({"s1.tif", "s3.tif"})
                                   << "Export finished with errors: slice(s) 2 not exported (see log)"
                                   << "Export finished with errors: slice(s) 2 not exported, slice(s) 3 exported "
                                      "without the turn of a slice before them (see log)"
                                   << missing;
    QTest::newRow("slice missing, no log file")
      << "slice missing, no log" << QStringList({"s1.tif", "s3.tif"})
      << "Export finished with errors: slice(s) 2 not exported"
      << "Export finished with errors: slice(s) 2 not exported, slice(s) 3 exported without the turn of a slice "
         "before them"
      << missing;
    QTest::newRow("no archive") << "no archive" << QStringList()
                                << "Export Error: The file does not exist: %1/none.h5"
                                << "The export could not start.\nThe file does not exist: %1/none.h5" << QStringList();
    QTest::newRow("no archive, no log file")
      << "no archive, no log" << QStringList() << "Export Error: The file does not exist: %1/none.h5"
      << "The export could not start.\nThe file does not exist: %1/none.h5" << QStringList();
    QTest::newRow("no output folder") << "no folder" << QStringList()
                                      << "Export Error: The output folder does not exist: %1/gone"
                                      << "The export could not start.\nThe output folder does not exist: %1/gone"
                                      << QStringList();
    // No all-black files for a region that misses every slice's mosaic.
    QTest::newRow("region outside the mosaics")
      << "region outside" << QStringList() << "Export finished with errors: slice(s) 1-3 not exported (see log)"
      << "Export finished with errors: slice(s) 1-3 not exported (see log)" << outside;
  }
  void exportEndState()
  {
    QFETCH(QString, fault);
    QFETCH(QStringList, files);
    QFETCH(QString, statusText);
    QFETCH(QString, boxText);
    QFETCH(QStringList, reasons);
    VLNTest::TempDir dir;
    VLNTest::ScopedDialogs dialogs;
    makeArchive(dir.file("a.h5"), 1, 3);
    if(fault.startsWith("slice missing"))
    {
      // Only the link of slice 2 goes. Slices 1 and 3 stay exportable, but slice 3 loses the turn
      // of the slice before it, which the composition in slice order needs.
      ArchiveSurgery s(dir.file("a.h5"));
      QVERIFY(s.removeLink("/Data/2"));
    }
    QDir(q(dir.path())).mkdir("out");
    Panodesk w;
    // Faults are matched by their beginning and by the ending "no log", so one row can combine
    // both: "no archive, no log" asks for the missing none.h5 and clears the log field.
    fillExport(w, dir.file(fault.startsWith("no archive") ? "none.h5" : "a.h5"), dir.file("out"), 1, 3);
    const bool logged = !fault.endsWith("no log");
    if(!logged)
    {
      edit(w, "logFile")->clear();
    }
    if(fault == "no folder")
    {
      edit(w, "outputDir")->setText(q(dir.file("gone")));
    }
    if(fault == "region outside")
    {
      // The mosaics of this archive start at x = 1000 microns and are at most 3 x 64 x 0.5 = 96
      // microns wide, so a region starting at 5000 touches none of them. The values are entered
      // after fillExport, whose read of the archive would overwrite them.
      child<QCheckBox>(w, "useVOI")->setChecked(true);
      edit(w, "roiOriginX")->setText("5000");
      edit(w, "roiOriginY")->setText("5000");
      edit(w, "roiWidth")->setText("40");
      edit(w, "roiHeight")->setText("30");
    }
    QProgressBar* bar = child<QProgressBar>(w, "progressBar");
    button(w, "exportBtn")->click();
    // The bar takes the slice range as its own during the click. No event has been handled by
    // then, so the end of the run cannot have reset it yet, even for a run that fails at once.
    QCOMPARE(bar->minimum(), 1);
    QCOMPARE(bar->maximum(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 60000);
    QCOMPARE(status(w), statusText.arg(q(dir.path())));
    const auto boxes = dialogs->callsOf("critical");
    if(boxText.isEmpty())
    {
      QCOMPARE(int(boxes.size()), 0);
    }
    else
    {
      QCOMPARE(int(boxes.size()), 1);
      QCOMPARE(boxes[0].title, QString("Panodesk Error"));
      const QString ending = boxText.arg(q(dir.path()));
      if(reasons.isEmpty())
      {
        QCOMPARE(boxes[0].text, ending);
      }
      else
      {
        // The ending and the reasons are separated by a blank line, so the reasons begin two
        // characters after the ending. Their number has to match too, which would catch a slice
        // named twice.
        QVERIFY2(boxes[0].text.startsWith(ending + "\n\n"), qPrintable(boxes[0].text));
        const QStringList lines = boxes[0].text.mid(ending.size() + 2).split('\n');
        QCOMPARE(lines.size(), reasons.size());
        for(int i = 0; i < lines.size(); ++i)
        {
          QVERIFY2(lines[i].startsWith(reasons[i]), qPrintable(lines[i]));
        }
      }
    }
    QCOMPARE(QDir(q(dir.file("out"))).entryList({"*.tif"}, QDir::Files, QDir::Name), files);
    QVERIFY(!DVXLogger::instance()->isFileOpen());
    if(logged)
    {
      // The log file was truncated when the run opened it.
      QVERIFY(!VLNTest::readFile(dir.file("out/export.log")).empty());
    }
  }

  // Each slice's content is the slice before turned about a centre of its own, its true
  // rotation stored: every exported slice shows slice 1's content in place, which only
  // the composition in slice order gives.
  void turnedSlicesFollowTheComposedRotations()
  {
    using namespace PanoprintTest;
    VLNTest::TempDir dir;
    const std::string archive = dir.file("stack.h5");
    const auto t = VLNTest::writeSyntheticArchive(archive, turnedStackLayout());
    // Nine significant digits are enough to bring any float back unchanged. Six, as the labels
    // use, could shift the region by a fraction of a pixel and spoil the exact comparison with
    // slice 1.
    auto text = [](double v) { return QString::number(v, 'g', 9); };
    Panodesk w;
    fillExport(w, archive, dir.path(), 1, 7);
    child<QCheckBox>(w, "useVOI")->setChecked(true);
    // The cut is defined in pixels of the mosaic. The fields want microns on the stage, so each
    // offset is multiplied by the pixel size and added to the mosaic's origin; width and height
    // need the multiplication only.
    edit(w, "roiOriginX")->setText(text(t.originX + kStackCutX * double(t.scaleX)));
    edit(w, "roiOriginY")->setText(text(t.originY + kStackCutY * double(t.scaleY)));
    edit(w, "roiWidth")->setText(text(kStackCutW * double(t.scaleX)));
    edit(w, "roiHeight")->setText(text(kStackCutH * double(t.scaleY)));
    button(w, "exportBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 60000);
    QCOMPARE(status(w), QString("Export Complete"));
    const TiffImage first = readTiff(dir.file("s1.tif"));
    QVERIFY(first.ok);
    // Slice 1 has to equal a plain cut from its texture, pixel for pixel. Only then is it a sound
    // reference for the slices after it.
    QCOMPARE(first.pixels, PanoprintTest::block(t.slice(1).texture, t.mosaicWidth, kStackCutX, kStackCutY,
                                                kStackCutW, kStackCutH));
    for(int slice = 2; slice <= 7; ++slice)
    {
      // Turning resamples the pixels, so the later slices are compared by how far their content
      // lies from slice 1, not by equality. Less than a tenth of a pixel is allowed, and a
      // negative result fails as well.
      const double shift = largestShift(readTiff(dir.file("s" + std::to_string(slice) + ".tif")), first);
      QVERIFY2(shift >= 0.0 && shift < 0.1,
               qPrintable(QString("slice %1 lies %2 px off slice 1").arg(slice).arg(shift)));
    }
  }

  void cancelStopsAfterTheSliceInProgress()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 8);
    Panodesk w;
    fillExport(w, dir.file("a.h5"), dir.path(), 1, 8);
    button(w, "exportBtn")->click();
    button(w, "exportBtn")->click(); // Cancel, before the event loop ran once
    // The cancelling click returns only when the thread has ended, so the idle form can be checked
    // at once without waiting. A cancelled export also gives up its thread, whereas after a run
    // that ended by itself the window still returns it.
    QVERIFY(!w.getExportThread());
    QVERIFY(isIdle(w));
    QVERIFY(!DVXLogger::instance()->isFileOpen());
    // The slice in progress is finished, the rest never started (which slice was in
    // progress when the click came is the worker's business).
    const int written = QDir(q(dir.path())).entryList({"*.tif"}, QDir::Files).size();
    QVERIFY2(written >= 1 && written < 8, qPrintable(QString::number(written)));
    // Counted are the slices tried; the rest was cancelled, not failed.
    QCOMPARE(status(w), QString("Export cancelled after slice %1: %1 of %1 slice(s) tried were exported, "
                                "%2 slice(s) cancelled")
                          .arg(written)
                          .arg(8 - written));
    QVERIFY(!child<QProgressBar>(w, "progressBar")->isEnabled());
  }

  void closingDuringAnExportWaitsAndStoresNothing()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 8);
    QSettings().setValue("filePrefix", "stored");
    {
      Panodesk w;
      fillExport(w, dir.file("a.h5"), dir.path(), 1, 8);
      edit(w, "filePrefix")->setText("new_");
      button(w, "exportBtn")->click();
      // The close is accepted, but only after the slice in progress is finished and the thread is
      // gone, so that no worker is left to report to a destroyed window. That is why the files can
      // be counted on the next lines.
      QVERIFY(w.close());
      QVERIFY(!w.getExportThread());
      QCOMPARE(button(w, "exportBtn")->text(), QString("Export"));
      const int written = QDir(q(dir.path())).entryList({"new_*.tif"}, QDir::Files).size();
      QVERIFY2(written >= 1 && written < 8, qPrintable(QString::number(written)));
    }
    // An idle close would have stored "new_" and the end slice 8. Here the earlier value is still
    // there and the end slice has no entry at all, so nothing was written, not even in part.
    QCOMPARE(QSettings().value("filePrefix").toString(), QString("stored"));
    QCOMPARE(QSettings().value("sliceEndLE").toString(), QString());
  }

  void workingVolumeFillsTheLabelsAndTransfers()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 3);
    QVERIFY(setThreeKnownFrames(dir.file("a.h5")));
    Panodesk w;
    fillExport(w, dir.file("a.h5"), dir.path(), 1, 3);
    // Before any run there is no volume to transfer: the region fields keep the mosaic.
    VLNTest::ScopedDialogs dialogs;
    // Remembered to prove that the refused transfer changes nothing: the read has filled the
    // region with the first slice's mosaic, and that is what must remain.
    const QString mosaicX = edit(w, "roiOriginX")->text();
    button(w, "transferSettings")->click();
    const QString noVolume = "No working volume has been calculated for " + q(dir.file("a.h5")) + ": press Calculate first.";
    QCOMPARE(status(w), "Transfer Error: " + noVolume);
    QCOMPARE(int(dialogs->callsOf("critical").size()), 1);
    QCOMPARE(dialogs->callsOf("critical")[0].text, noVolume);
    QCOMPARE(edit(w, "roiOriginX")->text(), mosaicX);
    QProgressBar* bar = child<QProgressBar>(w, "wv_progressBar");
    button(w, "calcWorkingVolume")->click();
    QCOMPARE(button(w, "calcWorkingVolume")->text(), QString("Cancel"));
    QCOMPARE(bar->minimum(), 1);
    QCOMPARE(bar->maximum(), 3);
    QVERIFY(!edit(w, "dvxFile")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 20000);
    QCOMPARE(status(w), QString("Calculation of Working Volume Complete"));
    // The volume is what the three frames have in common. Its left edge is the greatest of 0, 10
    // and 20, its top the greatest of 0, 5 and 0, its right edge the least of 100, 120 and 90, its
    // bottom the least of 80, 90 and 70. That makes 70 x 65 microns, or 140 x 130 pixels at 0.5.
    QCOMPARE(labelText(w, "wv_originX"), QString("20"));
    QCOMPARE(labelText(w, "wv_originY"), QString("5"));
    QCOMPARE(labelText(w, "wv_mosaicWidth"), QString("70"));
    QCOMPARE(labelText(w, "wv_mosaicHeight"), QString("65"));
    QCOMPARE(labelText(w, "wv_pixelWidth"), QString("140"));
    QCOMPARE(labelText(w, "wv_pixelHeight"), QString("130"));
    QCOMPARE(bar->value(), 0);
    QVERIFY(!bar->isEnabled());
    QVERIFY(!DVXLogger::instance()->isFileOpen());
    button(w, "transferSettings")->click();
    QCOMPARE(edit(w, "roiOriginX")->text(), QString("20"));
    QCOMPARE(edit(w, "roiOriginY")->text(), QString("5"));
    QCOMPARE(edit(w, "roiWidth")->text(), QString("70"));
    QCOMPARE(edit(w, "roiHeight")->text(), QString("65"));
    // A transfer fills the four fields but does not switch the region on; that stays the user's
    // decision.
    QVERIFY(!child<QCheckBox>(w, "useVOI")->isChecked());

    // A slice missing from the archive is left out and named at the end; the labels
    // show the volume of the others, (20, 0)-(90, 70).
    {
      ArchiveSurgery s(dir.file("a.h5"));
      QVERIFY(s.removeLink("/Data/2"));
    }
    button(w, "calcWorkingVolume")->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 20000);
    QCOMPARE(status(w), QString("Working Volume finished with errors: slice(s) 2 left out"));
    // Only slice 2 had its top at 5. Without it the top is 0, so the height grows to 70 microns or
    // 140 pixels, while slice 3 still sets the left edge and the right edge.
    QCOMPARE(labelText(w, "wv_originY"), QString("0"));
    QCOMPARE(labelText(w, "wv_mosaicHeight"), QString("70"));
    QCOMPARE(labelText(w, "wv_pixelHeight"), QString("140"));

    // A failed run says so and leaves the six labels as they were.
    setSliceFrame(dir.file("a.h5"), 3, 5000, 5000, 5100, 5100, 0.5f);
    // Slice 3 now lies at 5000 to 5100 and slice 1 at 0 to 100, so they share no area and there is
    // no volume to show. The labels expected below are those of the run before.
    button(w, "calcWorkingVolume")->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 20000);
    QCOMPARE(status(w), QString("Calculation of Working Volume Failed (see log)"));
    QCOMPARE(labelText(w, "wv_mosaicHeight"), QString("70"));
    QCOMPARE(labelText(w, "wv_pixelHeight"), QString("140"));
  }

  void workingVolumeLaunchChecks_data()
  {
    QTest::addColumn<QString>("dvx");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("box");
    // The missing archive is reported in the same words as for an export, "Export Error" included.
    QTest::newRow("no archive") << "" << "1" << "2" << "Export Error: DVX File must be specified"
                                << "DVX File must be specified.";
    QTest::newRow("start") << "a" << "one" << "2" << ""
                           << "Only Numbers should be used in the Slice Start Text Field";
    QTest::newRow("end") << "a" << "1" << "" << "" << "Only Numbers should be used in the Slice End Text Field";
  }
  void workingVolumeLaunchChecks()
  {
    QFETCH(QString, dvx);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, statusText);
    QFETCH(QString, box);
    VLNTest::ScopedDialogs dialogs;
    Panodesk w;
    // The output folder is left empty and the bad slices are still what gets reported, so a
    // working volume does not ask for a folder first.
    edit(w, "dvxFile")->setText(dvx);
    edit(w, "sliceStartLE")->setText(first);
    edit(w, "sliceEndLE")->setText(last);
    button(w, "calcWorkingVolume")->click();
    QCOMPARE(status(w), statusText);
    QCOMPARE(int(dialogs->callsOf("critical").size()), 1);
    QCOMPARE(dialogs->callsOf("critical")[0].text, box);
    QVERIFY(!w.getWorkingVolumeThread());
    QVERIFY(isIdle(w));
  }

  // One run at a time, and no drop is taken while one is under way.
  void oneRunAtATimeAndNoDropsMeanwhile()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 6);
    makeArchive(dir.file("other.dvx"), 20, 1);
    Panodesk w;
    fillExport(w, dir.file("a.h5"), dir.path(), 1, 6);
    button(w, "exportBtn")->click();
    // No event has been handled since the export was started, so the window still counts it as
    // running, however far the worker has come. The refusal is therefore certain and not a matter
    // of timing.
    button(w, "calcWorkingVolume")->click();
    QCOMPARE(status(w), QString("Working Volume Error: an export is running"));
    QVERIFY(!w.getWorkingVolumeThread());
    QCOMPARE(button(w, "calcWorkingVolume")->text(), QString("Calculate"));
    const auto dropped = dropFile(w, q(dir.file("other.dvx")));
    QVERIFY(!dropped.first);
    QVERIFY(!dropped.second);
    // A drop normally replaces the archive and the slice range. Both must be unchanged here, as
    // the running export was started from them.
    QCOMPARE(edit(w, "dvxFile")->text(), q(dir.file("a.h5")));
    QCOMPARE(edit(w, "sliceStartLE")->text(), QString("1"));
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 60000);

    // The same in the other direction: the calculation is under way, and now the export and the
    // drop are refused. The last drop, after the run has ended, is taken and brings slice 20.
    button(w, "calcWorkingVolume")->click();
    button(w, "exportBtn")->click();
    QCOMPARE(status(w), QString("Export Error: a working volume calculation is running"));
    QCOMPARE(button(w, "exportBtn")->text(), QString("Export"));
    QVERIFY(!dropFile(w, q(dir.file("other.dvx"))).second);
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 20000);
    QVERIFY(dropFile(w, q(dir.file("other.dvx"))).second);
    QCOMPARE(edit(w, "sliceStartLE")->text(), QString("20"));
  }

  void cancelOfAWorkingVolumeWaitsForItsEnd()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 3);
    Panodesk w;
    fillExport(w, dir.file("a.h5"), dir.path(), 1, 3);
    button(w, "calcWorkingVolume")->click();
    button(w, "calcWorkingVolume")->click();
    QVERIFY(isIdle(w));
    // Unlike a cancelled export, the calculation runs to its end and reports itself complete, and
    // its thread stays available, finished. The second click waits for that, so no event loop is
    // needed before these checks.
    QVERIFY(w.getWorkingVolumeThread()->isFinished());
    QCOMPARE(status(w), QString("Calculation of Working Volume Complete"));
    QVERIFY(!DVXLogger::instance()->isFileOpen());
  }

  void dialogsStartWhereTheLastArchiveWas()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.dvx"), 1, 1);
    VLNTest::ScopedDialogs dialogs;
    Panodesk w;
    // Cancelled dialogs change nothing.
    button(w, "logFileBtn")->click();
    button(w, "outputDirBtn")->click();
    button(w, "dvxFileBtn")->click();
    // The calls are recorded in the order of the clicks: log file, output folder, archive. They
    // start from the home folder because no archive has been chosen yet, and the log dialog adds
    // the proposed name Exporter.log.
    QCOMPARE(dialogs->calls[0].directory, QDir::homePath() + "/Exporter.log");
    QCOMPARE(dialogs->calls[0].title, QString("Save Log File As ..."));
    QCOMPARE(dialogs->calls[0].filter, QString("Log Files (*.log)"));
    QCOMPARE(dialogs->calls[1].title, QString("Select Mosaic Export Directory"));
    QCOMPARE(dialogs->calls[1].directory, QDir::homePath() + "/");
    QCOMPARE(dialogs->calls[2].title, QString("Open File"));
    QCOMPARE(dialogs->calls[2].directory, QDir::homePath());
    QCOMPARE(dialogs->calls[2].filter, QString("DVX (*.dvx)"));
    QCOMPARE(edit(w, "logFile")->text(), QString());
    QCOMPARE(edit(w, "outputDir")->text(), QString());

    // A chosen archive that does not exist only marks the field.
    dialogs->pathAnswers = {q(dir.file("gone.dvx"))};
    button(w, "dvxFileBtn")->click();
    // The text stays as it was, empty here, so a path that does not exist never gets into the
    // field by way of the dialog.
    QCOMPARE(edit(w, "dvxFile")->text(), QString());
    QCOMPARE(edit(w, "dvxFile")->styleSheet(), QString(kMarked));

    dialogs->pathAnswers = {q(dir.file("a.dvx")), q(dir.file("out.log")), q(dir.file("out"))};
    // The answers are used up one per dialog, so the clicks must follow the order of the list:
    // archive, log file, folder. The archive comes first also because its folder becomes the
    // starting point of the log dialog after it.
    button(w, "dvxFileBtn")->click();
    QCOMPARE(edit(w, "dvxFile")->text(), q(dir.file("a.dvx")));
    QCOMPARE(edit(w, "dvxFile")->styleSheet(), QString());
    QCOMPARE(edit(w, "sliceStartLE")->text(), QString("1"));
    QCOMPARE(w.getOpenDialogLastDirectory(), q(dir.path()));
    button(w, "logFileBtn")->click();
    QCOMPARE(dialogs->calls.back().directory, q(dir.file("Exporter.log")));
    QCOMPARE(edit(w, "logFile")->text(), q(dir.file("out.log")));
    // Not written yet, in a folder that exists: the file the run will make, not marked.
    QCOMPARE(edit(w, "logFile")->styleSheet(), QString());
    button(w, "outputDirBtn")->click();
    QCOMPARE(edit(w, "outputDir")->text(), q(dir.file("out")));
    // The folder that holds the chosen one exists, the chosen one not yet.
    QCOMPARE(edit(w, "outputDir")->styleSheet(), QString());
    edit(w, "outputDir")->setText(q(dir.file("missing/out2")));
    QCOMPARE(edit(w, "outputDir")->styleSheet(), QString(kMarked));
    edit(w, "outputDir")->setText(q(dir.path()));
    QCOMPARE(edit(w, "outputDir")->styleSheet(), QString());
  }

  // A slice or region value that no run can use says why when the field is left
  // (Tab), in the words of the Panoprint command line for the region, at the field
  // (marked) and in the status bar instead of an earlier run's ending; no box. A
  // usable value left afterwards takes both back.
  void aValueThatCannotBeUsedSaysWhyWhenLeft_data()
  {
    // The region rows expect the wording of the command line, option name included, while the
    // slice rows use the form's own. An empty origin is shown as "" in quotes, since the sentence
    // would otherwise have a gap where the value belongs.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("why"); // the status text, or its beginning when it ends in "..."
    QTest::addColumn<QString>("fixed");
    QTest::newRow("start slice abc") << "sliceStartLE" << "abc"
                                     << "Only Numbers should be used in the Slice Start Text Field" << "1";
    QTest::newRow("end slice 2.5") << "sliceEndLE" << "2.5" << "Only Numbers should be used in the Slice End Text Field"
                                   << "3";
    QTest::newRow("end before start") << "sliceEndLE" << "0"
                                      << "The slice range is empty: the start slice 1 is after the end slice 0." << "3";
    const QString width = "The volume of interest's width (--width) %1 is not a finite number above 0.";
    QTest::newRow("width hello") << "roiWidth" << "hello" << width.arg("hello") << "40";
    QTest::newRow("width 0") << "roiWidth" << "0" << width.arg("0") << "40";
    QTest::newRow("height -2.5") << "roiHeight" << "-2.5"
                                 << "The volume of interest's height (--height) -2.5 is not a finite number above 0."
                                 << "30";
    QTest::newRow("origin x nan") << "roiOriginX" << "nan"
                                  << "The volume of interest's origin x (--originx) nan is not a finite number." << "-3";
    QTest::newRow("origin y empty") << "roiOriginY" << ""
                                    << "The volume of interest's origin y (--originy) \"\" is not a finite number." << "2";
    // Finite and above 0, but more than the first slice's 3 tiles can fill: every
    // slice of the run would fail on it.
    QTest::newRow("width 1e9") << "roiWidth" << "1e9"
                               << "Slice 1: no mosaic: the region's width 1.25e+09 um is more than its 3 tiles of "
                                  "64 pixels at 0.5 um per pixel can fill, padding included (..."
                               << "40";
  }
  void aValueThatCannotBeUsedSaysWhyWhenLeft()
  {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, why);
    QFETCH(QString, fixed);
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 3);
    VLNTest::ScopedDialogs dialogs;
    Panodesk w;
    w.show();
    QApplication::setActiveWindow(&w);
    // Reading the archive sets the slices to 1 and 3, the other half of the pair in each slice
    // row: the end slice 0 is refused because the start is 1. The region check box stays off, and
    // the region fields are judged on leaving all the same.
    edit(w, "dvxFile")->setText(q(dir.file("a.h5")));
    QCOMPARE(edit(w, "sliceEndLE")->text(), QString("3"));
    // Stands for the ending of an earlier run. It has to give way to the complaint and must not
    // come back when the value is mended.
    w.statusBar()->showMessage("Export Complete");
    QLineEdit* e = edit(w, qPrintable(field));
    const auto leaveWith = [&](const QString& text) { leave(w, e, text); };
    leaveWith(typed);
    QCOMPARE(e->text(), typed);
    if(why.endsWith("..."))
    {
      // Only the beginning is compared for the width of 1e9. The message speaks of 1.25e+09
      // because it includes the padding of a quarter, 1e9 x 1.25, while three tiles of 64 pixels
      // at 0.5 microns reach 96 microns at most.
      QVERIFY2(status(w).startsWith(why.left(why.size() - 3)), qPrintable(status(w)));
    }
    else
    {
      QCOMPARE(status(w), why);
    }
    QCOMPARE(e->styleSheet(), QString(kMarked));
    // Leaving a field is no request to run anything, so it raises no box, in contrast to a refused
    // launch.
    QCOMPARE(int(dialogs->callsOf("critical").size()), 0);
    leaveWith(fixed);
    QCOMPARE(status(w), QString());
    QCOMPARE(e->styleSheet(), QString());
  }

  // What the status bar says about a field, when it is left or when an export is
  // refused for it, goes once the field is mended; it stays while another field is
  // left. Archive a.h5 of slices 1 to 3, an output folder "out".
  void aMessageAboutAFieldGoesWhenTheFieldIsMended_data()
  {
    // The last column tells whether the message has to go. It stays when an unrelated field is
    // left, or when the new value is as bad as the old one, such as another missing folder or the
    // archive under the spelling "out/../a.h5".
    QTest::addColumn<QString>("refused"); // how the message came: "left" or "export"
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("bad");
    QTest::addColumn<QString>("why"); // %1: the test's folder
    QTest::addColumn<QString>("mendedField");
    QTest::addColumn<QString>("mended"); // %1: the test's folder
    QTest::addColumn<bool>("goes");
    const QString range = "Export Error: the Start Slice is greater than the End Slice";
    QTest::newRow("start after end at export, start mended")
      << "export" << "sliceStartLE" << "4" << range << "sliceStartLE" << "1" << true;
    QTest::newRow("start after end at export, end mended")
      << "export" << "sliceEndLE" << "0" << range << "sliceEndLE" << "3" << true;
    QTest::newRow("start after end at export, a region field left")
      << "export" << "sliceStartLE" << "4" << range << "roiWidth" << "40" << false;
    // A range is a matter of two fields, so mending the other one counts: with the start at 4, an
    // end of 5 makes the range valid again. That the archive ends at slice 3 plays no part in this
    // check.
    QTest::newRow("start after end left, end mended")
      << "left" << "sliceStartLE" << "4" << "The slice range is empty: the start slice 4 is after the end slice 3."
      << "sliceEndLE" << "5" << true;
    QTest::newRow("region width 0 at export")
      << "export" << "roiWidth" << "0"
      << "Export Error: The volume of interest's width (--width) 0 is not a finite number above 0."
      << "roiWidth" << "40" << true;
    QTest::newRow("no output folder given")
      << "export" << "outputDir" << "" << "Export Error: Output Directory must be specified"
      << "outputDir" << "%1/out" << true;
    QTest::newRow("output folder missing")
      << "export" << "outputDir" << "%1/gone" << "Export Error: The output folder does not exist: %1/gone"
      << "outputDir" << "%1/out" << true;
    QTest::newRow("output folder still missing")
      << "export" << "outputDir" << "%1/gone" << "Export Error: The output folder does not exist: %1/gone"
      << "outputDir" << "%1/gone2" << false;
    const QString noFolder = "Export Error: the log file '%1/gone/x.log' cannot be written (No such file or "
                             "directory); name a file in a folder that can be written";
    QTest::newRow("log file in a folder that does not exist")
      << "export" << "logFile" << "%1/gone/x.log" << noFolder << "logFile" << "%1/out/x.log" << true;
    QTest::newRow("log file still in a folder that does not exist")
      << "export" << "logFile" << "%1/gone/x.log" << noFolder << "logFile" << "%1/gone2/x.log" << false;
    const QString archive = "Export Error: the log file '%1/a.h5' is the same file as the archive '%1/a.h5'; "
                            "writing the log there would destroy it; name another log file";
    QTest::newRow("log file that is the archive")
      << "export" << "logFile" << "%1/a.h5" << archive << "logFile" << "%1/out/x.log" << true;
    QTest::newRow("log file that is still the archive")
      << "export" << "logFile" << "%1/a.h5" << archive << "logFile" << "%1/out/../a.h5" << false;
  }
  void aMessageAboutAFieldGoesWhenTheFieldIsMended()
  {
    QFETCH(QString, refused);
    QFETCH(QString, field);
    QFETCH(QString, bad);
    QFETCH(QString, why);
    QFETCH(QString, mendedField);
    QFETCH(QString, mended);
    QFETCH(bool, goes);
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 3);
    QDir(q(dir.path())).mkdir("out");
    VLNTest::ScopedDialogs dialogs;
    Panodesk w;
    w.show();
    QApplication::setActiveWindow(&w);
    fillExport(w, dir.file("a.h5"), dir.file("out"), 1, 3);
    if(field.startsWith("roi") || mendedField.startsWith("roi"))
    {
      // An export looks at the region only when it is in use, so the rows on a region field switch
      // it on to get the refusal or to have the field matter.
      child<QCheckBox>(w, "useVOI")->setChecked(true);
    }
    const QString folder = q(dir.path());
    // In the "left" rows this step alone produces the message. In the "export" rows leaving the
    // field may already say something, and the refused export then replaces it with the words
    // compared below.
    leave(w, edit(w, qPrintable(field)), bad.arg(folder));
    if(refused == "export")
    {
      button(w, "exportBtn")->click();
      // A refused launch is idle at once, while a run that gets as far as its thread needs the
      // event loop to report its failure. Waiting covers both.
      QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 60000);
    }
    QCOMPARE(status(w), why.arg(folder));
    leave(w, edit(w, qPrintable(mendedField)), mended.arg(folder));
    if(goes)
    {
      QCOMPARE(status(w), QString());
    }
    else
    {
      // The field left after the bad one (Tab went there) may say it again in its words.
      QVERIFY2(!status(w).isEmpty(), "a message about a field that is still bad went");
    }
  }

  // The log file field is marked only where no file can be written: a new file in a
  // folder that exists is what a log file usually is.
  void theLogFileIsMarkedOnlyWhereNoFileCanBeWritten_data()
  {
    // What counts is whether a file could be written at the path, not whether there is one: a new
    // name in an existing folder passes, while a name in a missing folder and a path that is
    // itself a folder are marked.
    QTest::addColumn<QString>("log"); // %1: the test's folder
    QTest::addColumn<bool>("marked");
    QTest::newRow("none") << "" << false;
    QTest::newRow("a new file in a folder that exists") << "%1/new.log" << false;
    QTest::newRow("a file that exists") << "%1/old.log" << false;
    QTest::newRow("a file in a folder that does not exist") << "%1/gone/new.log" << true;
    QTest::newRow("a folder") << "%1" << true;
  }
  void theLogFileIsMarkedOnlyWhereNoFileCanBeWritten()
  {
    QFETCH(QString, log);
    QFETCH(bool, marked);
    VLNTest::TempDir dir;
    QFile old(q(dir.file("old.log")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    VLNTest::ScopedDialogs dialogs;
    Panodesk w;
    w.show();
    leave(w, edit(w, "logFile"), log.arg(q(dir.path())));
    QCOMPARE(edit(w, "logFile")->styleSheet(), marked ? QString(kMarked) : QString());
    // The check must find out whether the file can be written without leaving one behind.
    QVERIFY(!QFile::exists(q(dir.file("new.log"))));
  }

  // A log file that is a file of the run (the archive, an image of the export, by a
  // link too) or lies in a folder that does not exist refuses the export or the
  // working volume before anything is opened: the status bar and one box say why,
  // no run starts, and the archive, the images and the folder are as they were.
  void aLogFileTheRunCannotUseRefusesIt_data()
  {
    // The same file has to be recognised under another spelling of its path and through a symbolic
    // link, so comparing the texts of the paths would not be enough. The image rule is tested for
    // the export only, the run that writes images.
    QTest::addColumn<QString>("run"); // "export" or "working volume"
    QTest::addColumn<QString>("log"); // %1: the test's folder
    QTest::addColumn<QString>("why"); // %1: the test's folder, %L: the log file
    const QString archive = "the log file '%L' is the same file as the archive '%1/a.h5'; writing the log there "
                            "would destroy it; name another log file";
    const QString noFolder = "the log file '%L' cannot be written (No such file or directory); name a file in a "
                             "folder that can be written";
    QTest::newRow("export, the archive") << "export" << "%1/a.h5" << archive;
    QTest::newRow("export, the archive by another spelling") << "export" << "%1/out/../a.h5" << archive;
    QTest::newRow("export, an image by a symbolic link")
      << "export" << "%1/image.log"
      << "the log file '%L' is the same file as the image of slice 2 '%1/out/s2.tif'; writing the log there would "
         "destroy it; name another log file";
    QTest::newRow("export, a folder that does not exist") << "export" << "%1/gone/x.log" << noFolder;
    QTest::newRow("working volume, the archive") << "working volume" << "%1/a.h5" << archive;
    QTest::newRow("working volume, a folder that does not exist") << "working volume" << "%1/gone/x.log" << noFolder;
  }
  void aLogFileTheRunCannotUseRefusesIt()
  {
    QFETCH(QString, run);
    QFETCH(QString, log);
    QFETCH(QString, why);
    VLNTest::TempDir dir;
    const QString folder = q(dir.path());
    makeArchive(dir.file("a.h5"), 1, 3);
    QVERIFY(QDir(folder).mkdir("out"));
    QFile image(folder + "/out/s2.tif");
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write("an image exported before");
    image.close();
    // image.log looks like an ordinary log file but leads to the image that the export would write
    // for slice 2. Opening it as a log would empty that image.
    QVERIFY(QFile::link(folder + "/out/s2.tif", folder + "/image.log"));
    const std::string archiveBefore = VLNTest::readFile(dir.file("a.h5"));
    // System entries are listed too, which includes broken links, and hidden ones as well, so any
    // file the refused run might leave in either folder shows up in the comparison at the end.
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden);
    const QStringList outBefore = QDir(folder + "/out").entryList(QDir::AllEntries | QDir::System | QDir::Hidden);
    VLNTest::ScopedDialogs dialogs;
    Panodesk w;
    fillExport(w, dir.file("a.h5"), dir.file("out"), 1, 3);
    edit(w, "logFile")->setText(log.arg(folder));
    // arg() only knows numbered places, so %L is put in with replace. The log path is completed
    // with the folder beforehand, and a copy of the text is changed because replace works in
    // place.
    const QString reason = QString(why).replace("%L", log.arg(folder)).replace("%1", folder);
    if(run == "export")
    {
      button(w, "exportBtn")->click();
      QCOMPARE(status(w), "Export Error: " + reason);
      QVERIFY(!w.getExportThread());
    }
    else
    {
      button(w, "calcWorkingVolume")->click();
      QCOMPARE(status(w), "Working Volume Error: " + reason);
      QVERIFY(!w.getWorkingVolumeThread());
    }
    const auto boxes = dialogs->callsOf("critical");
    QCOMPARE(int(boxes.size()), 1);
    QCOMPARE(boxes[0].title, QString("Panodesk Error"));
    QCOMPARE(boxes[0].text, "Error: " + reason);
    QVERIFY(isIdle(w));
    QVERIFY(!DVXLogger::instance()->isFileOpen());
    // The contents are compared byte for byte, not just the names: a log opened on one of these
    // files would leave it in the listing but with other bytes.
    QVERIFY(VLNTest::readFile(dir.file("a.h5")) == archiveBefore);
    QVERIFY(VLNTest::readFile(dir.file("out/s2.tif")) == "an image exported before");
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden), before);
    QCOMPARE(QDir(folder + "/out").entryList(QDir::AllEntries | QDir::System | QDir::Hidden), outBefore);
  }

  // The Working Volume tab shows the volume of the archive it was calculated for:
  // another archive clears it, and a transfer then is refused with the reason instead
  // of giving the new archive's fields the old one's volume.
  void workingVolumeBelongsToItsArchive()
  {
    VLNTest::TempDir dir;
    makeArchive(dir.file("a.h5"), 1, 3);
    QVERIFY(setThreeKnownFrames(dir.file("a.h5")));
    makeArchive(dir.file("b.h5"), 1, 2);
    VLNTest::ScopedDialogs dialogs;
    Panodesk w;
    fillExport(w, dir.file("a.h5"), dir.path(), 1, 3);
    button(w, "calcWorkingVolume")->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 20000);
    QCOMPARE(labelText(w, "wv_mosaicWidth"), QString("70"));
    // The same archive read again keeps it.
    edit(w, "dvxFile")->setText(q(dir.file("a.h5")));
    // What decides is the archive's path and not the fact that the field was set again, so a
    // second look at the same archive costs no calculated volume.
    QCOMPARE(labelText(w, "wv_mosaicWidth"), QString("70"));

    QVERIFY(dropFile(w, q(dir.file("b.h5"))).second);
    for(const char* name : {"wv_originX", "wv_originY", "wv_mosaicWidth", "wv_mosaicHeight"})
    {
      QCOMPARE(labelText(w, name), QString("xxx.xx"));
    }
    QCOMPARE(labelText(w, "wv_pixelWidth"), QString("0"));
    QCOMPARE(labelText(w, "wv_pixelHeight"), QString("0"));
    // The drop has filled the region with b.h5's own mosaic. Kept here to show that the refused
    // transfer leaves it alone and does not bring in the 70 microns of a.h5.
    const QString bWidth = edit(w, "roiWidth")->text();
    QCOMPARE(bWidth, labelText(w, "mosaicWidth"));
    button(w, "transferSettings")->click();
    const QString why = "No working volume has been calculated for " + q(dir.file("b.h5")) + ": press Calculate first.";
    QCOMPARE(status(w), "Transfer Error: " + why);
    QCOMPARE(int(dialogs->callsOf("critical").size()), 1);
    QCOMPARE(dialogs->callsOf("critical")[0].text, why);
    QCOMPARE(edit(w, "roiWidth")->text(), bWidth);

    // Back on the first archive, its volume has to be calculated again.
    edit(w, "dvxFile")->setText(q(dir.file("a.h5")));
    // The volume was dropped for good when the other archive came in. Nothing is kept per archive,
    // so returning to the first one does not bring it back.
    QCOMPARE(labelText(w, "wv_mosaicWidth"), QString("xxx.xx"));
    edit(w, "sliceEndLE")->setText("3");
    button(w, "calcWorkingVolume")->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(w), 20000);
    button(w, "transferSettings")->click();
    QCOMPARE(edit(w, "roiWidth")->text(), QString("70"));
    // Still the one box from the refusal: the transfer after the new calculation went through
    // without a message.
    QCOMPARE(int(dialogs->callsOf("critical").size()), 1);
  }

  // A status line longer than the window is wide is shown whole at the window's
  // default size: wrapped over the lines it needs, the bar grown to hold them, the
  // form still above it and the window still on a 1280 x 800 screen; the whole text is
  // also the tool tip.
  void aLongStatusLineIsShownWhole()
  {
    VLNTest::TempDir dir;
    VLNTest::ScopedDialogs dialogs;
    Panodesk w;
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QSize before = w.size();
    QLineEdit* field = edit(w, "dvxFile");
    // The path does not have to exist. Its length and the temporary folder in front of it make the
    // message too long for one line of the default window, and it holds no blanks, so it can only
    // be wrapped inside the path.
    const QString path = q(dir.file("a/rather/long/folder/of/experiments/from/the/polishing/run/pd/nc"));
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClicks(field, path);
    QTest::keyClick(field, Qt::Key_Tab);
    const QString text = "The file does not exist: " + path;
    QCOMPARE(status(w), text);
    QVLNStatusLine* line = w.statusBar()->findChild<QVLNStatusLine*>();
    QVERIFY(line != nullptr);
    // The line is laid out anew after the message has been set, so the checks on its size wait for
    // it. The text and the tool tip are there at once.
    QTRY_VERIFY(line->lineCount(line->width()) > 1);
    QCOMPARE(line->text(), text);
    QCOMPARE(line->toolTip(), text);
    QVERIFY(line->isVisible());
    // Every line of the wrapped text lies inside the line's own rectangle.
    const QFontMetrics metrics(line->font());
    QTRY_VERIFY(line->height() >= line->lineCount(line->width()) * metrics.lineSpacing());
    QVERIFY(line->lineCount(line->width()) <= QVLNStatusLine::MostLines);
    // Wraps the same text once more with the font's own metrics, as a check independent of
    // lineCount. The height of 10000 is only there so as not to limit the result; the width
    // decides the number of lines.
    const QRect wrapped = metrics.boundingRect(QRect(0, 0, line->width() - 6, 10000), Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
    // (The bounding rectangle counts a pixel more than the lines' spacing.)
    QVERIFY2(wrapped.height() <= line->height() + 1,
             qPrintable(QString("%1 > %2").arg(wrapped.height()).arg(line->height())));
    QVERIFY(line->geometry().right() <= w.statusBar()->width());
    // The form keeps its place above the bar, and the window fits the screen.
    QWidget* tabs = child<QTabWidget>(w, "tabWidget");
    QTRY_VERIFY(w.statusBar()->rect().contains(line->geometry()));
    // The lower edge of the tabs, converted to window coordinates, may touch the top of the bar
    // but not go below it. A bar that grew over the form would fail here.
    QVERIFY(tabs->mapTo(&w, QPoint(0, tabs->height())).y() <= w.statusBar()->geometry().top());
    // The window may grow in height to make room but not in width, and it has to stay within 760
    // pixels, which leaves 40 of the screen's 800.
    QVERIFY(w.width() == before.width());
    QVERIFY(w.height() <= 800 - 40);
    // A short text takes one line again.
    w.statusBar()->showMessage("Export Complete");
    QCOMPARE(line->lineCount(line->width()), 1);
    // The bar has to shrink as well as grow. The line count follows from the text at once, the
    // height only after the next layout, hence the waiting check.
    QTRY_VERIFY(line->height() < 2 * metrics.lineSpacing());
  }

  void aboutBoxNamesTheProgram()
  {
    VLNTest::ScopedDialogs dialogs;
    QString title;
    // Takes the place of running the modal box: it reads the title from the dialog and returns a
    // result at once, so the click comes back. The title is copied out because the dialog need not
    // exist any longer once the click has returned.
    dialogs->onExec = [&](QDialog* d) {
      title = d->windowTitle();
      return int(QDialog::Accepted);
    };
    Panodesk w;
    button(w, "aboutBtn")->click();
    QCOMPARE(title, QString("About Panodesk"));
  }
};

// Supplies the main function that runs the slots above. The test class is declared in this source
// file and not in a header, so the code moc generates for it has to be included after it, by the
// line below.
VLN_QTEST_MAIN(PanodeskWindowTest)
#include "PanodeskWindowTest.moc"
