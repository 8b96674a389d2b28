// Opening generated archives and loading their slices: what an open shows,
// the one-tile region, region images against the mosaic engine's bytes,
// stepping, the ROI options, the zooms that re-place the moving image, and
// the exact lines of the opens that fail.
#include "HoverPoints.h"
#include "Layerdesk.h"
#include "LayerdeskTestSupport.h"
#include "QRecentFileList.h"
#include "QVLNFixedSliceBox.h"
#include "QVLNMovingSliceBox.h"
#include "VLNCompositionRenderer.h"

#include "DVX/DVXTestUtil.h"
#include "QtSupport/QVLNApplication.h"
#include "Support/ArchiveHolder.h"
#include "Support/Archives/SyntheticArchive.h"
#include "Support/Qt/QtTestMain.h"
#include "Support/Qt/ScriptedDialogs.h"
#include "Support/TempDir.h"
#include "VLN/Panoprint/Panoprint.h"
#include "VLN/SliceModel/VLNMosaic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QUrl>
#include <QtTest>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace LayerdeskTest;

namespace
{
// A regular expression for the time stamp that starts a printed line, such as "[2024:01:31
// 09:05:07] ", with the blank after the bracket. It is joined to the pattern given to hasLine, so
// it must stay a pattern and not become plain text.
const QString Stamp = QStringLiteral("\\[\\d{4}:\\d\\d:\\d\\d \\d\\d:\\d\\d:\\d\\d\\] ");

// Four slices 5..8 of 3 x 2 tiles of 64 x 48 pixels at 0.5 microns per pixel.
VLNTest::SyntheticArchiveSpec fourSlices()
{
  VLNTest::SyntheticArchiveSpec spec;
  spec.slices = 4;
  spec.firstSlice = 5;
  spec.nx = 3;
  spec.ny = 2;
  return spec;
}

void setField(QWidget* panel, const char* name, double value)
{
  // Nine significant digits are enough to bring any float back unchanged, so a field filled from a
  // float reads back as that same float. The text alone applies nothing: a test clicks the update
  // button or loads a slice afterwards. The name must be that of an existing line edit, since the
  // result of findChild is used unchecked.
  panel->findChild<QLineEdit*>(name)->setText(QString::number(value, 'g', 9));
}

QPushButton* button(QWidget* panel, const char* name)
{
  return panel->findChild<QPushButton*>(name);
}

// The one-tile size of a slice of the truth, as the window computes it.
void oneTile(const VLNTest::SyntheticArchiveTruth& t, float& width, float& height)
{
  width = static_cast<float>(t.mosaicWidth) * t.scaleX / static_cast<float>(t.nx);
  height = static_cast<float>(t.mosaicHeight) * t.scaleY / static_cast<float>(t.ny);
}

bool hasLine(const std::string& text, const QString& pattern)
{
  // The pattern must fill a whole line: it has to begin at the start of the text or after a line
  // break and end at one. A dot does not match a line break, so ".*" stays within its line.
  // Callers must escape literal text that holds characters such as "+", "^" or a path's dots.
  return QRegularExpression("(^|\\n)" + pattern + "\\n").match(QString::fromStdString(text)).hasMatch();
}
} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data first fills the rows for
// which the slot of the same name is then run once each. Tests build their own archives and
// windows, but the recent file list is one instance for the whole process, so entries from earlier
// tests are still in it unless a test empties it.
class ArchiveTest : public QObject
{
  Q_OBJECT

private slots:
  // Qt Test calls this slot once before the first test function, so the application is set up
  // before the first window is built.
  void initTestCase() { QVLN::setUpApplication(*qApp, "Layerdesk"); }

  void openShowsTheArchiveAndItsFirstTwoSlices()
  {
    // The archive and the scripted dialogs are declared before the window, because locals are
    // destroyed in reverse order: the window goes first, while its file and the dialog answers
    // still exist. The other tests keep the same order.
    GeneratedArchive archive(fourSlices());
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    openThroughDialog(window, *dialogs, archive.qpath());
    QVERIFY(window.archive());
    QCOMPARE(window.archivePath(), archive.qpath());
    QCOMPARE(window.findChild<QLabel*>("dvxFileName")->text(), QString("run.dvx"));
    QCOMPARE(window.findChild<QLabel*>("sliceStartLE")->text(), QString("5"));
    QCOMPARE(window.findChild<QLabel*>("sliceEndLE")->text(), QString("8"));
    auto* origin = window.findChild<QSpinBox*>("originSlice");
    QCOMPARE(origin->minimum(), 5);
    QCOMPARE(origin->maximum(), 8);
    QCOMPARE(origin->value(), 5);
    auto* records = window.findChild<QComboBox*>("dataRecordCombo");
    QCOMPARE(records->count(), 1);
    QCOMPARE(records->currentText(), QString("Zeiss Image"));
    QVERIFY(QRecentFileList::instance()->fileList().contains(archive.qpath()));

    QVLNFixedSliceBox* fixed = fixedPanel(window);
    QVLNMovingSliceBox* moving = movingPanel(window);
    QCOMPARE(fixed->getCurrentSlice(), 5);
    QCOMPARE(moving->getCurrentSlice(), 6);
    QCOMPARE(fixed->slice->minimum(), 5);
    QCOMPARE(moving->slice->maximum(), 8);
    QCOMPARE(fixed->sliceInfo->sliceNumber, 5);
    QCOMPARE(moving->sliceInfo->sliceNumber, 6);
    float w = 0, h = 0;
    oneTile(archive.truth, w, h);
    // Both pointers are cast to the base class because a braced list in a range-for needs one
    // element type. The two panels must report the same region, as the generated slices share one
    // origin and one tile size.
    for(QVLNSliceBox* panel : {static_cast<QVLNSliceBox*>(fixed), static_cast<QVLNSliceBox*>(moving)})
    {
      float x0, y0, rw, rh;
      panel->getRoiOrigin(x0, y0);
      panel->getRoiSize(rw, rh);
      QCOMPARE(x0, archive.truth.originX);
      QCOMPARE(y0, archive.truth.originY);
      QCOMPARE(rw, w);
      QCOMPARE(rh, h);
    }
    // Both images on the canvas, one pixel per mosaic pixel of the region,
    // the moving one over the fixed one (same region origin).
    VLNCompositionRenderer* view = canvas(window);
    // A part of a pixel at the region's edge is cut off, not rounded: a width of 32.25 microns at
    // 0.5 microns per pixel is 64.5 pixels and gives 64.
    const QSize region(int(std::trunc(w / archive.truth.scaleX)), int(std::trunc(h / archive.truth.scaleY)));
    QCOMPARE(view->getFixedImage().size(), region);
    QCOMPARE(view->getMovingImage().size(), region);
    QCOMPARE(view->size(), region);
    QCOMPARE(view->getMovingImagePos(), QPointF(0, 0));
    // The centre of rotation (stored 0, 0) is placed from the fixed region's
    // origin; the canvas turns about it, while its marker, off the canvas, is
    // held on the nearest edge.
    const QPointF centre(static_cast<float>(double((0.0f - archive.truth.originX) / archive.truth.scaleX)),
                         static_cast<float>(double((0.0f - archive.truth.originY) / archive.truth.scaleY)));
    // The centre is stored in microns and becomes a canvas position by subtracting the region's
    // origin and dividing by the scale. With an origin of 100 microns and a scale of 0.5, a stored
    // 0 lands at -200 pixels, off the canvas to the left.
    QCOMPARE(view->getCtrlPoints().at(0), centre);
    QCOMPARE(view->getHoverPoints()->getPoints().at(0), QPointF(0, 0));
    QCOMPARE(moving->findChild<QLineEdit*>("centerOfRotX")->text().toDouble(), 0.0);
  }

  void regionImageEqualsTheMosaicBytes_data()
  {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("shift");
    // None of these widths is a multiple of four. QImage pads each row of an 8-bit image to four
    // bytes, so 33 pixels take 36 bytes and 54 or 55 take 56, while the mosaic's rows are packed.
    // Copying the buffer in one piece would skew every row after the first, and these widths would
    // show it.
    for(int width : {1, 2, 3, 33, 54, 55})
    {
      // Shifts of a quarter and half a pixel put the region's origin inside a pixel. The region
      // must keep its full pixel count there, neither gaining nor losing a column or row.
      for(double shift : {0.0, 0.25, 0.5})
      {
        // Even widths get a height of 41 and odd ones 40, so the two sides never have the same
        // parity and a swap of width and height cannot pass. Six widths with three shifts make 18
        // rows.
        QTest::newRow(qPrintable(QString("%1 px, shifted %2 px").arg(width).arg(shift)))
            << width << (width % 2 == 0 ? 41 : 40) << shift;
      }
    }
  }
  void regionImageEqualsTheMosaicBytes()
  {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, shift);
    // Static, so the archive is generated once and shared by all the rows. That works only because
    // this test reads the archive and stores nothing into it.
    static GeneratedArchive archive(fourSlices(), "odd.dvx");
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    openThroughDialog(window, *dialogs, archive.qpath());
    QVLNFixedSliceBox* fixed = fixedPanel(window);
    const double s = archive.truth.scaleX;
    // The region starts 7 pixels right of and 3 pixels below the slice's origin, plus the shift.
    // At 0.5 microns per pixel and a shift of 0.25 that is 3.625 and 1.625 microns. The sum is
    // made in double and narrowed once. The X scale serves for Y too, which holds while the
    // archive has one scale for both axes.
    const float x0 = static_cast<float>(archive.truth.originX + 7 * s + shift * s);
    const float y0 = static_cast<float>(archive.truth.originY + 3 * s + shift * s);
    setField(fixed, "roiOriginX", x0);
    setField(fixed, "roiOriginY", y0);
    setField(fixed, "roiWidth", width * s);
    setField(fixed, "roiHeight", height * s);
    button(fixed, "updateROIButton")->click();

    // The same region is now requested from the mosaic engine directly, with the same floats that
    // went into the fields. The window's picture can then be compared with the engine's bytes
    // instead of with a stored reference image.
    auto properties = std::make_shared<VLNMosaicExportProperties>();
    properties->sliceNumber = 5;
    const float origin[2] = {x0, y0};
    const float size[2] = {static_cast<float>(width * s), static_cast<float>(height * s)};
    properties->setVOI(origin, size);
    properties->dataRecordName = "Zeiss Image";
    // The export goes through the archive handle the window already holds, so both pictures come
    // from the same open file.
    std::shared_ptr<VLNMosaic> mosaic = Panoprint::ExportMosaic(properties, window.archive());
    QVERIFY(mosaic);
    // The size must be exact before any pixel is compared, because the loops and the packed index
    // below are built from the requested width and height.
    QCOMPARE(mosaic->imagePixelSize[0], width);
    QCOMPARE(mosaic->imagePixelSize[1], height);

    const QImage region = Layerdesk::regionImage(*mosaic);
    QCOMPARE(region.format(), QImage::Format_Indexed8);
    QCOMPARE(region.size(), QSize(width, height));
    QCOMPARE(region.colorCount(), 256);
    for(int i = 0; i < 256; ++i)
    {
      // The palette maps each index to the grey of the same value at full opacity, so a mosaic
      // byte can be stored as the index and still be shown as that grey.
      QCOMPARE(region.color(i), qRgba(i, i, i, 255));
    }
    // An image taken back from a pixmap need not be 8-bit any more, so it is compared by grey
    // value and not by index. qGray weighs the channels as (11r + 16g + 5b) / 32, which gives
    // exactly i when all three are i.
    const QImage shown = canvas(window)->getFixedImage().toImage();
    QCOMPARE(shown.size(), QSize(width, height));
    const uint8_t* bytes = mosaic->getImageBuffer();
    for(int y = 0; y < height; ++y)
    {
      for(int x = 0; x < width; ++x)
      {
        // The engine's rows follow each other without padding: at a width of 33, pixel (3, 2) is
        // byte 2 * 33 + 3 = 69. The casts make the product in size_t instead of int.
        const int expected = bytes[size_t(y) * size_t(width) + size_t(x)];
        QCOMPARE(region.pixelIndex(x, y), expected);
        QCOMPARE(qGray(shown.pixel(x, y)), expected);
      }
    }
  }

  void regionImageOfNoPixelsIsNull()
  {
    // A mosaic that was only constructed has no pixels to show, and the result must be a null
    // image that callers can test with isNull. regionImage is static, so no window is needed here.
    VLNMosaic empty;
    QVERIFY(Layerdesk::regionImage(empty).isNull());
  }

  void aRefusedOpenKeepsTheArchiveShownHeld_data()
  {
    // The first column picks the branch that prepares the refusal. The second is the text that
    // must stand right before the refused path, both in the status bar and in the message box.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("reason");
    QTest::newRow("held by another program") << QString("held") << QString("The archive is in use by another program: ");
    QTest::newRow("a text file named like an archive") << QString("text") << QString("The file is not an archive: ");
    QTest::newRow("a recent file removed since") << QString("removed") << QString("The file does not exist: ");
    QTest::newRow("missing, chosen") << QString("missing") << QString("The file does not exist: ");
    QTest::newRow("a text file chosen through All Files") << QString("notes") << QString("The file is not an archive: ");
  }
  void aRefusedOpenKeepsTheArchiveShownHeld()
  {
    QFETCH(QString, refusal);
    QFETCH(QString, reason);
    GeneratedArchive shown(fourSlices(), "shown.dvx");
    GeneratedArchive other(fourSlices(), "other.dvx");
    const float originU = shown.truth.sliceCentreU;
    {
      // The inner scope ends the window's life, and with it its hold on the archive, before the
      // stored values are read back and another program opens the file for writing.
      VLNTest::ScopedDialogs dialogs;
      Layerdesk window;
      openThroughDialog(window, *dialogs, shown.qpath());
      // Kept to compare with the window's handle after the refusal. Comparing handles and not just
      // paths shows that the window kept the open archive instead of closing it and opening it
      // again.
      const IDataFile::Pointer held = window.archive();
      QVERIFY(held);

      // Declared outside the branches so that the other program goes on holding its archive
      // through the attempted open and all the checks that follow. Inside its branch the holder
      // would be gone before them.
      std::unique_ptr<VLNTest::ArchiveHolder> holder;
      std::string printed;
      QString refused = other.qpath();
      if(refusal == "held")
      {
        holder = std::make_unique<VLNTest::ArchiveHolder>(other.path);
        // If the other program did not get hold of the file, the open below would succeed or fail
        // for a different reason, so this is checked first, with the holder's own output as the
        // message.
        QVERIFY2(holder->holds(), holder->said().c_str());
        printed = logged([&] { openThroughDialog(window, *dialogs, other.qpath()); });
      }
      else if(refusal == "text")
      {
        // This overwrites the generated archive with text but keeps its .dvx name, so the refusal
        // has to come from the content and not from the file's extension.
        DVXTest::writeFile(other.path, "a text file named like an archive\n");
        printed = logged([&] { openThroughDialog(window, *dialogs, other.qpath()); });
      }
      else if(refusal == "missing")
      {
        QFile::remove(other.qpath());
        printed = logged([&] { openThroughDialog(window, *dialogs, other.qpath()); });
      }
      else if(refusal == "notes")
      {
        refused = QString::fromStdString(other.dir.file("notes.txt"));
        DVXTest::writeFile(refused.toStdString(), "notes\n");
        printed = logged([&] { openThroughDialog(window, *dialogs, refused); });
      }
      else
      {
        // The path is listed while the file still exists and the file is removed afterwards. The
        // window is already open, so finding the item below also shows that its menu follows
        // changes of the list.
        QRecentFileList::instance()->addFile(other.qpath());
        QFile::remove(other.qpath());
        QAction* item = nullptr;
        for(QAction* a : window.findChild<QMenu*>("menu_RecentFiles")->actions())
        {
          // The full path is in the action's data; its text is a shorter form made of folder and
          // file name. If no action matches, item stays null and the check below stops the test
          // before it is triggered.
          item = a->data().toString() == other.qpath() ? a : item;
        }
        QVERIFY(item != nullptr);
        printed = logged([&] { item->trigger(); });
      }
      // The path goes into a regular expression, so it is escaped; otherwise the dot in
      // "other.dvx" would match any character.
      QVERIFY2(hasLine(printed, Stamp + "Error opening DVX File: " + QRegularExpression::escape(refused)),
               printed.c_str());

      // The window still holds, and shows, the archive it held before.
      QCOMPARE(window.archive(), held);
      QCOMPARE(window.archivePath(), shown.qpath());
      QCOMPARE(window.findChild<QLabel*>("dvxFileName")->text(), QString("shown.dvx"));
      QCOMPARE(movingPanel(window)->sliceInfo->sliceNumber, 6);
      QVERIFY(!canvas(window)->getMovingImage().isNull());
      // A refused open must not add its path to the recent files. The "removed" row is exempt
      // because the test itself put the path there.
      QVERIFY(!QRecentFileList::instance()->fileList().contains(refused) || refusal == "removed");

      // The window says so, with the reason, in its status bar and in a box.
      QCOMPARE(window.statusBar()->currentMessage(), "Open Error: " + reason + refused);
      const auto boxes = dialogs->callsOf("critical");
      QCOMPARE(boxes.size(), size_t(1));
      QCOMPARE(boxes[0].title, QString("Layerdesk Error"));
      QVERIFY2(boxes[0].text.contains(reason + refused), qPrintable(boxes[0].text));
      QVERIFY2(boxes[0].text.contains("The archive open before stays open: " + shown.qpath()), qPrintable(boxes[0].text));

      // Still held: another program is refused while the window shows it.
      const VLNTest::ProcessResult second = VLNTest::openInAnotherProgram(shown.path, "ro");
      // Even a read-only open from another program is turned away, which the helper reports as
      // status 3 together with the reason. After the window is gone the same helper must return 0,
      // at the end of this test.
      QCOMPARE(second.status, 3);
      QVERIFY2(second.output.find("] The archive is in use by another program: " + shown.path + "\n") != std::string::npos,
               second.output.c_str());

      // And a store on it still works.
      drag(canvas(window), QPointF(20, 20), QPointF(23, 22));
      // The drag just above moves the image 3 pixels right and 2 down, and this click writes the
      // resulting position into the archive. It works only if the refused open left both the
      // handle and the loaded moving slice in place.
      const std::string stored = logged([&] { movingPanel(window)->storeAlignedButton->click(); });
      QVERIFY2(stored.find("Error") == std::string::npos, stored.c_str());
      QCOMPARE(window.statusBar()->currentMessage(), QString("Aligned position of slice 6 stored"));
    }
    // At zoom 1 a canvas pixel is an image pixel, so the drag by (3, 2) must move the stored
    // centre by 3 * 0.5 = 1.5 microns in U and 2 * 0.5 = 1 micron in V.
    QCOMPARE(readFloatAttribute(shown.path, "/Data/6", "ImageCoordinateU"), originU + 3 * shown.truth.scaleX);
    QCOMPARE(readFloatAttribute(shown.path, "/Data/6", "ImageCoordinateV"),
             shown.truth.sliceCentreV + 2 * shown.truth.scaleY);
    QCOMPARE(VLNTest::openInAnotherProgram(shown.path, "rw").status, 0);
  }

  void aLoadOrOpenThatStopsAtASliceSaysWhy()
  {
    GeneratedArchive first(fourSlices());
    // Without this attribute slice 7 cannot be read, while slices 5 and 6, the only two an open
    // loads, stay intact. The attribute is removed before the window takes hold of the file.
    deleteAttribute(first.path, "/Data/7", "ImageCoordinateU");
    VLNTest::SyntheticArchiveSpec spec = fourSlices();
    // With slice 7 alone in the archive, the fixed panel has its slice but the moving panel's next
    // one, slice 8, does not exist. This is how an open can succeed for the archive and still stop
    // at a slice.
    spec.slices = 1;
    spec.firstSlice = 7;
    GeneratedArchive single(spec, "single.dvx");
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    openThroughDialog(window, *dialogs, first.qpath());
    // The unreadable slice 7 leaves no message here, because the open did not have to load it.
    QCOMPARE(window.statusBar()->currentMessage(), QString());
    // A slice that cannot be loaded: the status bar says which, no box.
    fixedPanel(window)->slice->setValue(7);
    logged([&] { fixedPanel(window)->loadSliceButton->click(); });
    QCOMPARE(window.statusBar()->currentMessage(),
             QString("Load Error: Could not read the slice info from the DVX file for dataset '/Data/7'"));
    QVERIFY(dialogs->callsOf("critical").empty());
    // An open that stops at its moving slice: the status bar and a box.
    logged([&] { openThroughDialog(window, *dialogs, single.qpath()); });
    const QString why = "Could not read the slice info from the DVX file for dataset '/Data/8'";
    QCOMPARE(window.statusBar()->currentMessage(), "Open Error: " + why);
    const auto boxes = dialogs->callsOf("critical");
    // The count covers everything since the dialogs object was made, so one box means that the
    // failed load before added none and the open added exactly one.
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].title, QString("Layerdesk Error"));
    QCOMPARE(boxes[0].text, "The archive " + single.qpath() + " is open, but its slices cannot be shown:\n" + why);
    // A complete open clears the report.
    openThroughDialog(window, *dialogs, first.qpath());
    QCOMPARE(window.statusBar()->currentMessage(), QString());
  }

  void aSingleSliceArchiveStopsAtTheMovingSlice()
  {
    GeneratedArchive first(fourSlices());
    VLNTest::SyntheticArchiveSpec spec = fourSlices();
    spec.slices = 1;
    spec.firstSlice = 7;
    GeneratedArchive single(spec, "single.dvx");
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    openThroughDialog(window, *dialogs, first.qpath());
    // The first archive was opened completely, so both panels and the canvas hold its slices when
    // this open stops halfway. The checks below need that state to show that the old slices are
    // cleared.
    const std::string printed = logged([&] { openThroughDialog(window, *dialogs, single.qpath()); });
    // The reader's own lines first, then the window's line, last.
    QVERIFY2(QRegularExpression("\\n" + Stamp + "Error: - Could not read the slice info from the DVX file for dataset '/Data/8'\\n$")
                 .match(QString::fromStdString(printed))
                 .hasMatch(),
             printed.c_str());
    QVERIFY(printed.find("from data set /Data/8") != std::string::npos);
    // The closing quote is part of the search text: it matches a complaint about the dataset
    // '/Data/7' itself. None may appear, since slice 7 is readable and only slice 8 fails.
    QVERIFY(printed.find("/Data/7'") == std::string::npos);
    QVERIFY(window.archive());
    QCOMPARE(window.findChild<QLabel*>("dvxFileName")->text(), QString("single.dvx"));
    QCOMPARE(fixedPanel(window)->getCurrentSlice(), 7);
    // The moving panel was to load slice 8, but its box shows 7, the only number in this archive's
    // range.
    QCOMPARE(movingPanel(window)->getCurrentSlice(), 7);
    // Nothing of either archive's slices is left to be written into this one.
    QVERIFY(!fixedPanel(window)->sliceInfo);
    // Both panels are emptied, including the fixed one whose slice 7 could be read. With no slice
    // held and no image shown, a drag or store has nothing from the first archive to put into this
    // one.
    QVERIFY(!movingPanel(window)->sliceInfo);
    QVERIFY(canvas(window)->getFixedImage().isNull());
    QVERIFY(canvas(window)->getMovingImage().isNull());
    QVERIFY(!QRecentFileList::instance()->fileList().contains(single.qpath()));
    // The file name label and archive() already belong to the new file, but archivePath() and the
    // recent list follow complete opens only. Code that needs to know which file is held must not
    // rely on archivePath() after such a stop.
    QCOMPARE(window.archivePath(), first.qpath());
  }

  void theRecordListIsTheOpenArchivesOnly()
  {
    GeneratedArchive a(fourSlices(), "a.dvx");
    VLNTest::SyntheticArchiveSpec spec = fourSlices();
    // A different record name makes leftovers visible: if the list were added to and not replaced,
    // it would hold two entries. The fixed image at the end shows that the slices were loaded with
    // the new record.
    spec.recordName = "Other Image";
    GeneratedArchive b(spec, "b.dvx");
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    openThroughDialog(window, *dialogs, a.qpath());
    openThroughDialog(window, *dialogs, b.qpath());
    auto* records = window.findChild<QComboBox*>("dataRecordCombo");
    QCOMPARE(records->count(), 1);
    QCOMPARE(records->currentText(), QString("Other Image"));
    QVERIFY(!canvas(window)->getFixedImage().isNull());
  }

  void previousAndNextStepBothPanelsInsideTheRange()
  {
    GeneratedArchive archive(fourSlices());
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    openThroughDialog(window, *dialogs, archive.qpath());
    auto* previous = window.findChild<QPushButton*>("previousSlice");
    auto* next = window.findChild<QPushButton*>("nextSlice");
    // Reads the slices actually loaded and not the numbers in the boxes. It dereferences both
    // sliceInfo members, so it may be called only while both panels hold a slice.
    const auto shown = [&]() {
      return QPair<int, int>(fixedPanel(window)->sliceInfo->sliceNumber, movingPanel(window)->sliceInfo->sliceNumber);
    };
    // The open shows slices 5 and 6. One step back leaves the fixed panel at the lower end, 5, and
    // takes the moving panel from 6 to 5, so the distance between the panels is not kept at the
    // ends of the range.
    previous->click();
    QCOMPARE(shown(), qMakePair(5, 5));
    next->click();
    next->click();
    QCOMPARE(shown(), qMakePair(7, 7));
    // From 7 and 7 the first click reaches 8 and 8, and the second has nowhere to go. It must
    // leave both slices loaded and not ask for slice 9.
    next->click();
    next->click();
    QCOMPARE(shown(), qMakePair(8, 8));
    QCOMPARE(canvas(window)->getMovingImagePos(), QPointF(0, 0));
  }

  // A load that fails leaves no slice it did not load on show: the panel's
  // box names the slice asked for, its Mosaic Info and its side of the canvas
  // show no slice, and the status bar says why; the other panel keeps what it
  // loaded. The archive lacks slice 3 (its folder was gone at import) and holds
  // a slice 5 whose facts cannot be read.
  void aLoadThatFailsShowsNoSliceItDidNotLoad_data()
  {
    // A box column gives the number the panel's spin box must show and a held column the slice it
    // must really hold. They differ exactly where a load failed, and the status column is empty
    // where the last step loaded both panels.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("fixedBox");
    QTest::addColumn<int>("fixedHeld");   // -1: none
    QTest::addColumn<int>("movingBox");
    QTest::addColumn<int>("movingHeld");  // -1: none
    QTest::addColumn<QString>("status");
    QTest::newRow("Next Slice onto the missing slice")
        << QString("next") << 2 << 2 << 3 << -1 << QString("Load Error: Slice 3 is not in the archive");
    // The open shows 1 and 2. The first step gives 2 and the missing 3, the second gives the
    // missing 3 and 4. The failure thus moves from the moving panel to the fixed one, and the
    // moving panel must recover by itself.
    QTest::newRow("Next Slice twice: past the gap")
        << QString("next next") << 3 << -1 << 4 << 4 << QString("Load Error: Slice 3 is not in the archive");
    QTest::newRow("fixed panel loads the missing slice")
        << QString("fixed3") << 3 << -1 << 2 << 2 << QString("Load Error: Slice 3 is not in the archive");
    QTest::newRow("moving panel loads a slice that cannot be read")
        << QString("moving5") << 1 << 1 << 5 << -1
        << QString("Load Error: Could not read the slice info from the DVX file for dataset '/Data/5'");
    // The first step empties the moving panel at slice 3; the step back loads 1 and 2. Both panels
    // must hold slices again and the earlier error must be gone from the status bar.
    QTest::newRow("back from the gap: both loaded again")
        << QString("next previous") << 1 << 1 << 2 << 2 << QString();
  }
  void aLoadThatFailsShowsNoSliceItDidNotLoad()
  {
    QFETCH(QString, steps);
    QFETCH(int, fixedBox);
    QFETCH(int, fixedHeld);
    QFETCH(int, movingBox);
    QFETCH(int, movingHeld);
    QFETCH(QString, status);
    VLNTest::SyntheticArchiveSpec spec = fourSlices();
    spec.slices = 5;
    spec.firstSlice = 1;
    spec.scale = 0.37f;
    GeneratedArchive archive(spec);
    // The two changes cause different failures: a slice whose group is gone is reported as not in
    // the archive, while a group without one of its attributes is reported as slice info that
    // could not be read.
    removeObject(archive.path, "/Data/3");
    deleteAttribute(archive.path, "/Data/5", "ImageCoordinateU");
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    // What a panel shows before it ever held a slice.
    const QString noSlice = fixedPanel(window)->findChild<QLabel*>("originX")->text();
    // Taken from the fresh window before any open, so a panel that lost its slice is compared with
    // the real blank state and not with a text written into the test.
    const QString noTiles = fixedPanel(window)->findChild<QLabel*>("framesX")->text();
    openThroughDialog(window, *dialogs, archive.qpath());
    QVERIFY(window.archive());
    QVERIFY(canvas(window)->getMovingImage().size().isValid());
    // Each word of the steps column is one action on the window's own controls, done in order. The
    // status bar is read only after the last, so it reflects the final step.
    for(const QString& step : steps.split(' '))
    {
      logged([&] {
        if(step == "next")
        {
          window.findChild<QPushButton*>("nextSlice")->click();
        }
        else if(step == "previous")
        {
          window.findChild<QPushButton*>("previousSlice")->click();
        }
        else if(step == "fixed3")
        {
          fixedPanel(window)->slice->setValue(3);
          fixedPanel(window)->loadSliceButton->click();
        }
        else if(step == "moving5")
        {
          movingPanel(window)->slice->setValue(5);
          movingPanel(window)->loadSliceButton->click();
        }
      });
    }
    QCOMPARE(window.statusBar()->currentMessage(), status);
    QVERIFY(dialogs->callsOf("critical").empty());
    VLNCompositionRenderer* view = canvas(window);
    // A failing check inside a lambda returns from the lambda only. The failure is still recorded,
    // and the other panel is checked as well. The caller says which side of the canvas belongs to
    // the panel.
    const auto check = [&](QVLNSliceBox* panel, int box, int held, bool fixed) {
      QCOMPARE(panel->getCurrentSlice(), box);
      const QPixmap& image = fixed ? view->getFixedImage() : view->getMovingImage();
      auto* originX = panel->findChild<QLabel*>("originX");
      auto* framesX = panel->findChild<QLabel*>("framesX");
      if(held < 0)
      {
        QVERIFY(!panel->sliceInfo);
        QVERIFY(image.isNull());
        QCOMPARE(originX->text(), noSlice);
        QCOMPARE(framesX->text(), noTiles);
        return;
      }
      QVERIFY(panel->sliceInfo);
      QCOMPARE(panel->sliceInfo->sliceNumber, held);
      QVERIFY(!image.isNull());
      float origin[2];
      panel->sliceInfo->getImageOrigin(origin);
      QCOMPARE(originX->text(), QVLNSliceBox::numberText(origin[0]));
      // The spec asks for three tiles across, so this number comes from the archive and cannot be
      // mistaken for the blank text.
      QCOMPARE(framesX->text(), QString("3"));
    };
    check(fixedPanel(window), fixedBox, fixedHeld, true);
    check(movingPanel(window), movingBox, movingHeld, false);
    if(movingHeld < 0)
    {
      // No marker of the centre of rotation of a slice that is not held, and
      // nothing to drag.
      QVERIFY(view->getHoverPoints() == nullptr);
      QCOMPARE(movingPanel(window)->findChild<QLineEdit*>("asAlignedX")->text(), QString());
      QCOMPARE(movingPanel(window)->findChild<QLineEdit*>("centerOfRotX")->text(), QString());
      // A drag that would move a loaded image by 10 pixels must do nothing here: with no moving
      // image the canvas reports no drag, and the aligned position stays empty, so there is no
      // value to store.
      drag(view, QPointF(20, 20), QPointF(30, 20));
      QVERIFY(!view->movingImageDragged());
      QCOMPARE(movingPanel(window)->findChild<QLineEdit*>("asAlignedX")->text(), QString());
    }
  }

  // "Recent Files" lists the archive opened last at the top, also one opened
  // before (it is listed once); the settings keep the list oldest first, as
  // they always have, and the next start shows the same menu.
  void recentFilesListTheArchiveOpenedLastFirst()
  {
    QRecentFileList* list = QRecentFileList::instance();
    QTemporaryDir blank;
    QSettings empty(blank.filePath("empty.ini"), QSettings::IniFormat);
    // Tests that ran before have filled the shared list. Reading it from settings without any
    // entry empties it, which the exact comparisons below depend on.
    list->readList(empty);
    VLNTest::SyntheticArchiveSpec spec = fourSlices();
    // Two slices are the fewest that let both panels load, and only a complete open enters the
    // recent list.
    spec.slices = 2;
    std::vector<std::unique_ptr<GeneratedArchive>> archives;
    QStringList paths;
    for(int i = 0; i < 7; ++i)
    {
      archives.push_back(std::make_unique<GeneratedArchive>(spec, "run" + std::to_string(i) + ".dvx"));
      paths << archives.back()->qpath();
    }
    const auto menuOf = [](Layerdesk& w) {
      QStringList shown;
      for(QAction* a : w.findChild<QMenu*>("menu_RecentFiles")->actions())
      {
        shown << a->data().toString();
      }
      return shown;
    };
    {
      VLNTest::ScopedDialogs dialogs;
      Layerdesk window;
      for(const QString& path : paths)
      {
        openThroughDialog(window, *dialogs, path);
      }
      // The fifth of seven opened again.
      openThroughDialog(window, *dialogs, paths[4]);
      QCOMPARE(window.archivePath(), paths[4]);
      // Opening 0 to 6 in turn gives 6, 5, 4, 3, 2, 1, 0 from the top. Opening number 4 again
      // moves it from its place to the top without a second entry, which leaves 4, 6, 5, 3, 2, 1,
      // 0.
      const QStringList expected = {paths[4], paths[6], paths[5], paths[3], paths[2], paths[1], paths[0]};
      QCOMPARE(menuOf(window), expected);
      QCOMPARE(window.findChild<QMenu*>("menu_RecentFiles")->actions().first()->text(),
               QRecentFileList::parentAndFileName(paths[4]));
      window.close();
    }
    // As main stores it at the end and reads it at the next start.
    {
      // The settings get the reverse of the menu: the oldest path comes first and the one opened
      // last, number 4, at the end. Whoever changes the order on one side has to change the
      // reading on the other side too.
      std::unique_ptr<QSettings> settings = Layerdesk::openSettings();
      list->writeList(*settings);
      QCOMPARE(settings->value("RecentFiles/recentFileList").toStringList(),
               QStringList({paths[0], paths[1], paths[2], paths[3], paths[5], paths[6], paths[4]}));
    }
    // The list in memory is emptied before the stored one is read. Otherwise the second window
    // could show the right menu without anything having come from the settings.
    list->readList(empty);
    {
      std::unique_ptr<QSettings> settings = Layerdesk::openSettings();
      list->readList(*settings);
      Layerdesk next;
      QCOMPARE(menuOf(next), QStringList({paths[4], paths[6], paths[5], paths[3], paths[2], paths[1], paths[0]}));
      // These are the application's own settings and not the temporary file, so the group is
      // removed again, and the list is emptied below, to leave nothing for later tests or runs.
      settings->remove("RecentFiles");
    }
    list->readList(empty);
  }

  void constantRoiSizeKeepsTheSizeAndTakesTheNewOrigin()
  {
    VLNTest::SyntheticArchiveSpec spec = fourSlices();
    GeneratedArchive archive(spec);
    // Slice 7 lies 20 microns further right.
    writeFloatAttribute(archive.path, "/Data/7", "ImageCoordinateU", archive.truth.sliceCentreU + 20.0f);
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    openThroughDialog(window, *dialogs, archive.qpath());
    QVLNFixedSliceBox* fixed = fixedPanel(window);
    // The width is only typed, not applied. The load below must take it from the field when the
    // constant size box is ticked, in place of the one-tile width it would set otherwise.
    setField(fixed, "roiWidth", 10);
    window.findChild<QCheckBox*>("constantRoiSize")->setChecked(true);
    fixed->slice->setValue(7);
    fixed->loadSliceButton->click();
    float x, y, w, h;
    fixed->getRoiOrigin(x, y);
    fixed->getRoiSize(w, h);
    QCOMPARE(x, archive.truth.originX + 20.0f);
    QCOMPARE(y, archive.truth.originY);
    QCOMPARE(w, 10.0f);
    // 10 microns at 0.5 microns per pixel make 20 pixels. The fixed region now starts 20 microns,
    // or 40 pixels, further right, so the moving image that stayed where it was must lie at -40 on
    // the canvas.
    QCOMPARE(canvas(window)->getFixedImage().width(), 20);
    // The moving image is placed against the new fixed origin.
    QCOMPARE(canvas(window)->getMovingImagePos(), QPointF(-40, 0));
  }

  void originSliceSetsBothRoiOrigins()
  {
    GeneratedArchive archive(fourSlices());
    // Slice 7 is neither of the two slices shown after the open, so an origin that is 6 microns
    // off can only have come from the origin slice setting.
    writeFloatAttribute(archive.path, "/Data/7", "ImageCoordinateV", archive.truth.sliceCentreV + 6.0f);
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    openThroughDialog(window, *dialogs, archive.qpath());
    auto* use = window.findChild<QCheckBox*>("useSliceAsOrigin");
    auto* origin = window.findChild<QSpinBox*>("originSlice");
    origin->setValue(7); // not ticked: nothing happens
    float x, y;
    fixedPanel(window)->getRoiOrigin(x, y);
    QCOMPARE(y, archive.truth.originY);
    use->setChecked(true);
    for(QVLNSliceBox* panel : {static_cast<QVLNSliceBox*>(fixedPanel(window)), static_cast<QVLNSliceBox*>(movingPanel(window))})
    {
      panel->getRoiOrigin(x, y);
      QCOMPARE(x, archive.truth.originX);
      QCOMPARE(y, archive.truth.originY + 6.0f);
    }
    origin->setValue(5); // ticked: both follow
    movingPanel(window)->getRoiOrigin(x, y);
    QCOMPARE(y, archive.truth.originY);
    // Moved back to slice 7 so that the origins differ from the panels' own. If clearing the box
    // restored those, the Y origin would lose its 6 microns and the check below would fail.
    origin->setValue(7);
    // Cleared: exported again with the origins they have.
    use->setChecked(false);
    fixedPanel(window)->getRoiOrigin(x, y);
    QCOMPARE(y, archive.truth.originY + 6.0f);
  }

  void anOpenWhileOriginSliceIsTickedLoadsAsUsual()
  {
    GeneratedArchive archive(fourSlices());
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    // The box is ticked before any archive is open, when there is no slice to take an origin from.
    // The open that follows must set the new slice range without trying to read a slice that does
    // not exist.
    window.findChild<QCheckBox*>("useSliceAsOrigin")->setChecked(true);
    const std::string printed = logged([&] { openThroughDialog(window, *dialogs, archive.qpath()); });
    QVERIFY2(printed.find("Could not read") == std::string::npos, printed.c_str());
    QCOMPARE(fixedPanel(window)->sliceInfo->sliceNumber, 5);
    QCOMPARE(movingPanel(window)->sliceInfo->sliceNumber, 6);
  }

  void recentItemAndDropOpenTheArchive()
  {
    // The first window serves only to get the archive into the recent list, which outlives it. No
    // scripted dialogs are needed after that, as neither the menu item nor a drop asks for a file.
    GeneratedArchive archive(fourSlices(), "recent.dvx");
    {
      VLNTest::ScopedDialogs dialogs;
      Layerdesk window;
      openThroughDialog(window, *dialogs, archive.qpath());
    }
    Layerdesk window;
    QAction* item = nullptr;
    for(QAction* a : window.findChild<QMenu*>("menu_RecentFiles")->actions())
    {
      if(a->data().toString() == archive.qpath())
      {
        item = a;
      }
    }
    QVERIFY(item != nullptr);
    item->trigger();
    QVERIFY(window.archive());
    QCOMPARE(movingPanel(window)->sliceInfo->sliceNumber, 6);

    // This window opens the archive while the one above still holds it. Within one program that
    // has to work, unlike an open from another program, which is refused.
    Layerdesk dropped;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(archive.qpath())});
    // sendEvent delivers the event at once, so its result can be checked on the next line. The
    // event keeps only a pointer to the mime data, which must therefore outlive both the enter and
    // the drop.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dropped, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dropped, &drop);
    QVERIFY(dropped.archive());
    QCOMPARE(dropped.lastDirectory(), QString::fromStdString(archive.dir.path()));
    QCOMPARE(dropped.archivePath(), archive.qpath());
  }

  // The Open dialog starts in the folder of the archive opened last, however it
  // was opened; a file that opens no archive does not move it.
  void theOpenDialogStartsBesideTheArchiveOpenedLast()
  {
    GeneratedArchive first(fourSlices(), "first.dvx");
    GeneratedArchive second(fourSlices(), "second.h5");
    VLNTest::SyntheticArchiveSpec spec = fourSlices();
    spec.slices = 1;
    GeneratedArchive single(spec, "single.hdf5");
    VLNTest::TempDir elsewhere;
    const QString text = QString::fromStdString(elsewhere.file("notes.dvx"));
    {
      QFile f(text);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("not an archive\n");
    }
    const auto folder = [](const GeneratedArchive& a) { return QString::fromStdString(a.dir.path()); };
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    // Triggers the Open action with an empty answer, which counts as cancelled, and returns the
    // folder the dialog was started in. As nothing is opened, it can be called between the steps
    // without changing what it measures.
    const auto nextStart = [&]() {
      dialogs->pathAnswers.push_back(QString()); // cancelled
      window.findChild<QAction*>("actionOpen")->trigger();
      return dialogs->callsOf("open").back().directory;
    };
    // Before any archive is opened in this window there is no folder to go by, and the dialog
    // starts in the home folder.
    QCOMPARE(nextStart(), QDir::homePath());
    openThroughDialog(window, *dialogs, first.qpath());
    QCOMPARE(nextStart(), folder(first));
    // Not an archive: nothing was opened.
    logged([&] { openThroughDialog(window, *dialogs, text); });
    QCOMPARE(nextStart(), folder(first));
    // Opened, though its slices cannot be shown.
    logged([&] { openThroughDialog(window, *dialogs, single.qpath()); });
    QVERIFY(window.archive());
    // Here the folder follows the archive although its moving slice could not be loaded. What
    // counts is that the archive was opened, a weaker condition than the one for archivePath() and
    // the recent list.
    QCOMPARE(nextStart(), folder(single));
    QRecentFileList::instance()->addFile(second.qpath());
    for(QAction* a : window.findChild<QMenu*>("menu_RecentFiles")->actions())
    {
      if(a->data().toString() == second.qpath())
      {
        a->trigger();
      }
    }
    QCOMPARE(window.archivePath(), second.qpath());
    QCOMPARE(nextStart(), folder(second));
  }

  void slicesThatMakeNoRegionAreRefused_data()
  {
    // The value is a double so that one column can carry both tile counts and scales. "opened"
    // says whether the window takes the path as its archive, and "line" is a regular expression,
    // so literal text with special characters is escaped in it.
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("line");
    // The archive opens; the mosaic engine refuses the slice's grid and no image is shown.
    QTest::newRow("no tiles across") << QString("/Data/5") << QString("ImageCountU") << 0.0 << true
                                     << QRegularExpression::escape("Slice 5 cannot be used: its \"ImageCountU\" is 0");
    QTest::newRow("tiles down negative") << QString("/Data/5") << QString("ImageCountV") << -2.0 << true
                                         << QRegularExpression::escape("Slice 5 cannot be used: its \"ImageCountV\" is -2");
    QTest::newRow("zero scale") << QString("/Data/6") << QString("ScaleFactorForWidth") << 0.0 << false
                                << QString("Error: Slice 6 has a scale of 0 x 0.5 microns per pixel; no region image is made of it");
    QTest::newRow("negative scale") << QString("/Data/5") << QString("ScaleFactorForHeight") << -0.5 << false
                                    << QString("Error: Slice 5 has a scale of 0.5 x -0.5 microns per pixel; no region image is made of it");
    QTest::newRow("region over 2^31 bytes") << QString("/Data/6") << QString("ScaleWidth") << 1e9 << false
                                            << QString("Error: The region of .* microns of slice 6 would be .* pixels, more than 2\\^31 bytes; no region image is made");
  }
  void slicesThatMakeNoRegionAreRefused()
  {
    QFETCH(QString, group);
    QFETCH(QString, attribute);
    QFETCH(double, value);
    QFETCH(bool, opened);
    QFETCH(QString, line);
    GeneratedArchive archive(fourSlices());
    // The prefix decides the stored type: names starting with "Scale" are written as floats, all
    // others as integers. A new row with a float attribute of another name needs its own case
    // here.
    if(attribute.startsWith("Scale"))
    {
      writeFloatAttribute(archive.path, group.toStdString(), attribute.toStdString(), static_cast<float>(value));
    }
    else
    {
      writeIntAttribute(archive.path, group.toStdString(), attribute.toStdString(), static_cast<int>(value));
    }
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    const std::string printed = logged([&] { openThroughDialog(window, *dialogs, archive.qpath()); });
    QCOMPARE(window.archivePath() == archive.qpath(), opened);
    if(opened)
    {
      // A tile count of 0 or less counts as one tile: the whole slice along that axis.
      float w, h;
      fixedPanel(window)->getRoiSize(w, h);
      if(attribute == "ImageCountU")
      {
        QCOMPARE(w, static_cast<float>(archive.truth.mosaicWidth) * archive.truth.scaleX);
      }
      else
      {
        QCOMPARE(h, static_cast<float>(archive.truth.mosaicHeight) * archive.truth.scaleY);
      }
      QVERIFY(canvas(window)->getFixedImage().isNull());
      // The trailing ".*" accepts whatever the engine adds after its statement on the same line.
      // The window's own refusals in the other branch have to match to the end of the line.
      QVERIFY2(hasLine(printed, Stamp + line + ".*"), printed.c_str());
    }
    else
    {
      QVERIFY2(hasLine(printed, Stamp + line), printed.c_str());
      // Both panels must be empty, whichever of the two slices was the unusable one.
      QVERIFY(!fixedPanel(window)->sliceInfo);
      QVERIFY(!movingPanel(window)->sliceInfo);
    }
  }

  // A slice value past what a specimen on a stage can mean is refused by the mosaic
  // engine's slice check in its words, with the value: no image is shown of it, so there
  // is nothing to drag and nothing is written back; the archive stays as it was.
  void aSliceValueOffAnyStageShowsNoImage_data()
  {
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("line");
    // A float cannot hold 1e30 exactly. Printed with nine digits, the nearest one is
    // 1.00000002e+30, which is why the expected text differs from the number written here.
    QTest::newRow("pixel size 1e30") << QString("ScaleFactorForWidth") << 1.0e30f
                                     << QString("Slice 5 cannot be used: its \"ScaleFactorForWidth\" is 1.00000002e+30 "
                                                "(outside 1e-05 to 10000 um per pixel)");
    QTest::newRow("centre -1e30") << QString("ImageCoordinateU") << -1.0e30f
                                  << QString("Slice 5 cannot be used: its \"ImageCoordinateU\" is -1.00000002e+30 "
                                             "(outside -10000000 to 10000000 um)");
    QTest::newRow("turn 1e30") << QString("RotationAngleRadians") << 1.0e30f
                               << QString("Slice 5 cannot be used: its \"RotationAngleRadians\" is 1.00000002e+30 "
                                          "(outside -3.14159265 to 3.14159265 radians)");
  }
  void aSliceValueOffAnyStageShowsNoImage()
  {
    QFETCH(QString, attribute);
    QFETCH(float, value);
    QFETCH(QString, line);
    GeneratedArchive archive(fourSlices());
    writeFloatAttribute(archive.path, "/Data/5", attribute.toStdString(), value);
    // The whole file is read before the window opens it and again after the window is gone, so
    // that a change made while closing is noticed as well.
    QFile file(archive.qpath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    {
      VLNTest::ScopedDialogs dialogs;
      Layerdesk window;
      const std::string printed = logged([&] { openThroughDialog(window, *dialogs, archive.qpath()); });
      // The archive counts as opened despite the refused slice, so the missing image is not the
      // result of a failed open.
      QCOMPARE(window.archivePath(), archive.qpath());
      QVERIFY(canvas(window)->getFixedImage().isNull());
      QVERIFY2(hasLine(printed, Stamp + QRegularExpression::escape(line)), printed.c_str());
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == before);
  }

  // A typed region too large for an image is refused with its line, and the
  // canvas keeps the region it showed.
  void aTypedRegionTooLargeMakesNoImage()
  {
    GeneratedArchive archive(fourSlices());
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    openThroughDialog(window, *dialogs, archive.qpath());
    const QImage before = canvas(window)->getFixedImage().toImage();
    QVERIFY(!before.isNull());
    setField(fixedPanel(window), "roiWidth", 1e9);
    const std::string printed = logged([&] { fixedPanel(window)->updateROIButton->click(); });
    // At 0.5 microns per pixel, 1e9 microns are 2e9 pixels. A single row would stay just below
    // 2^31 = 2147483648 bytes, but the region has many rows. The plus and the caret are escaped
    // because this is a pattern.
    QVERIFY2(hasLine(printed, Stamp + "Error: The region of 1e\\+09 x .* microns of slice 5 would be .* pixels, more than 2\\^31 bytes; no region image is made"),
             printed.c_str());
    QCOMPARE(canvas(window)->getFixedImage().toImage(), before);
    // This is a plain text comparison, so the plus stands unescaped here, unlike in the pattern
    // above.
    QVERIFY(window.statusBar()->currentMessage().startsWith("ROI Error: The region of 1e+09 x "));
    QVERIFY(fixedPanel(window)->sliceInfo);
  }

  // An ROI the canvas cannot show (no number, a size of no pixel, one past what
  // the slice's tiles fill, an origin that is no finite number) is refused in
  // the status bar with the reason: both sides of the canvas keep what they
  // showed, and the panel shows again the ROI of its region.
  void roiValuesTheCanvasCannotShowAreRefused_data()
  {
    // One flag picks the panel, so each refusal can be checked on either side. Every reason ends
    // with the same words about the region that is kept, and the numbers in it are the typed ones.
    QTest::addColumn<bool>("moving");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("why"); // the status text after "ROI Error: "
    const QString kept = "; the canvas keeps the region it showed";
    QTest::newRow("width 0") << false << "roiWidth" << "0"
                             << "Slice 5: no mosaic: the region's width 0 um is not a finite number above 0" + kept;
    // 0.25 microns at 0.5 microns per pixel is half a pixel: a positive size, yet one that yields
    // no row at all, so a check for zero alone would let it through.
    QTest::newRow("height below a pixel") << false << "roiHeight" << "0.25"
                                          << "Slice 5: no mosaic: the region's height 0.25 um is less than one pixel at 0.5 um per pixel" + kept;
    QTest::newRow("negative width, moving") << true << "roiWidth" << "-10"
                                            << "Slice 6: no mosaic: the region's width -10 um is not a finite number above 0" + kept;
    QTest::newRow("width letters") << false << "roiWidth" << "abc"
                                   << "The fixed slice's ROI width \"abc\" is not a number" + kept;
    QTest::newRow("height empty, moving") << true << "roiHeight" << ""
                                          << "The moving slice's ROI height \"\" is not a number" + kept;
    QTest::newRow("origin not finite") << false << "roiOriginX" << "inf"
                                       << "The fixed slice's ROI origin x inf is not a finite number" + kept;
  }
  void roiValuesTheCanvasCannotShowAreRefused()
  {
    QFETCH(bool, moving);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, why);
    GeneratedArchive archive(fourSlices());
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    openThroughDialog(window, *dialogs, archive.qpath());
    QVLNSliceBox* panel = moving ? static_cast<QVLNSliceBox*>(movingPanel(window)) : fixedPanel(window);
    const QImage fixedBefore = canvas(window)->getFixedImage().toImage();
    const QImage movingBefore = canvas(window)->getMovingImage().toImage();
    QVERIFY(!fixedBefore.isNull() && !movingBefore.isNull());
    const QPointF placedBefore = canvas(window)->getMovingImagePos();
    auto* edit = panel->findChild<QLineEdit*>(field);
    const QString shown = edit->text();
    float x = 0, y = 0, w = 0, h = 0;
    panel->getRoiOrigin(x, y);
    panel->getRoiSize(w, h);
    // The text is set directly because setField takes a number and could not enter letters or an
    // empty field.
    edit->setText(typed);
    logged([&] { panel->updateROIButton->click(); });
    QCOMPARE(window.statusBar()->currentMessage(), "ROI Error: " + why);
    QCOMPARE(canvas(window)->getFixedImage().toImage(), fixedBefore);
    QCOMPARE(canvas(window)->getMovingImage().toImage(), movingBefore);
    QCOMPARE(canvas(window)->getMovingImagePos(), placedBefore);
    QCOMPARE(edit->text(), shown);
    float x2 = 0, y2 = 0, w2 = 0, h2 = 0;
    panel->getRoiOrigin(x2, y2);
    panel->getRoiSize(w2, h2);
    // Compared as one list, so a refusal that restored the typed field but left another part of
    // the ROI changed would fail too.
    QCOMPARE(QList<float>({x2, y2, w2, h2}), QList<float>({x, y, w, h}));
    // A usable ROI shown next takes the refusal from the status bar.
    edit->setText(field.startsWith("roiOrigin") ? QString::number(double(x), 'g', 9) : "20");
    // The valid entry is either the origin the panel had before or a size of 20 microns, which is
    // 40 pixels. Showing it must clear the error, or the status bar would describe a refusal that
    // no longer applies.
    panel->updateROIButton->click();
    QCOMPARE(window.statusBar()->currentMessage(), QString());
    QVERIFY(!canvas(window)->getFixedImage().isNull());
  }

  // Microns become canvas pixels by one rule: the moving image sits at the
  // whole pixel its origin falls in (computed in double from the stored
  // floats), the canvas reports that pixel back, so a grab that does not move
  // the image leaves the registered origin where the slice lies; the centre
  // of rotation shows as stored, 0 as 0, at every zoom.
  void theMovingSliceSitsAtTheWholePixelItsOriginFallsIn_data()
  {
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("originX");
    QTest::addColumn<double>("originY");
    // Large coordinates leave a float few digits for fractions: near 98765 its steps are 1/128
    // micron, about 0.06 pixel at a scale of 0.1234. The last pair adds a negative origin and one
    // of exactly zero.
    const double origins[][2] = {{1234.567, 876.321}, {98765.4321, 54321.0987}, {-5000.25, 0.0}};
    // 0.37 and 0.1234 have no exact binary form, so their products and quotients carry rounding
    // errors, while 0.5 is exact and 1.0 makes microns and pixels the same number.
    for(double scale : {0.37, 0.1234, 0.5, 1.0})
    {
      for(const auto& o : origins)
      {
        QTest::newRow(qPrintable(QString("%1 um/px at (%2, %3)").arg(scale).arg(o[0], 0, 'f').arg(o[1], 0, 'f')))
            << scale << o[0] << o[1];
      }
    }
  }
  void theMovingSliceSitsAtTheWholePixelItsOriginFallsIn()
  {
    QFETCH(double, scale);
    QFETCH(double, originX);
    QFETCH(double, originY);
    VLNTest::SyntheticArchiveSpec spec = fourSlices();
    spec.scale = static_cast<float>(scale);
    spec.originX = originX;
    spec.originY = originY;
    GeneratedArchive archive(spec);
    // Taken from the archive's truth and not from the test row, because the expected positions
    // must use the scale as the float that was stored.
    const float s = archive.truth.scaleX;
    // Slices 6 and 7 lie 7 pixels right of and 5 pixels above slice 5, as
    // far as stored floats can say; slice 7 turns about a centre of its own.
    const int kx = 7, ky = -5;
    // At a scale of 0.37 the offsets are 7 * 0.37 = 2.59 and -5 * 0.37 = -1.85 microns. Y grows
    // downwards on the canvas, so the negative value means above.
    for(const char* group : {"/Data/6", "/Data/7"})
    {
      writeFloatAttribute(archive.path, group, "ImageCoordinateU", archive.truth.sliceCentreU + kx * s);
      writeFloatAttribute(archive.path, group, "ImageCoordinateV", archive.truth.sliceCentreV + ky * s);
    }
    const float centre[2] = {archive.truth.originX + 12.34f, archive.truth.originY + 5.678f};
    writeFloatAttribute(archive.path, "/Data/7", "CenterOfRotationX", centre[0]);
    writeFloatAttribute(archive.path, "/Data/7", "CenterOfRotationY", centre[1]);

    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    // One of the zoom entries below fits the image into the scroll area, which needs a window that
    // is on screen and has its real size.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    openThroughDialog(window, *dialogs, archive.qpath());
    QVLNMovingSliceBox* moving = movingPanel(window);
    VLNCompositionRenderer* view = canvas(window);
    auto* zoom = window.findChild<QComboBox*>("zoomCBox");
    // Slice 6 is already loaded by the open. Slice 7 is loaded while the zoom is still at the last
    // entry of the first round, so placing a newly loaded slice is covered at a zoom other than
    // 100 % as well.
    for(int slice : {6, 7})
    {
      if(slice == 7)
      {
        moving->slice->setValue(7);
        moving->loadSliceButton->click();
      }
      float mx, my, fx, fy;
      moving->getRoiOrigin(mx, my);
      fixedPanel(window)->getRoiOrigin(fx, fy);
      const QString shownCentre[2] = {slice == 6 ? QString("0") : QVLNSliceBox::numberText(centre[0]),
                                      slice == 6 ? QString("0") : QVLNSliceBox::numberText(centre[1])};
      // 400 % last: there the image is grabbed.
      for(int item : {4, 1, 9, 7})
      {
        // Entry 9 fits the image into the window and so gives a zoom that is not a round number.
        // The entries jump up and down, so an error that builds up from one zoom change to the
        // next would show.
        zoom->setCurrentIndex(item);
        const double z = view->zoomFactor;
        const QString where = QString("slice %1 at zoom %2").arg(slice).arg(z);
        // At the whole pixel (kx, ky) times the zoom, up to the float the canvas
        // keeps it in: far less than the part of a pixel that would place it
        // elsewhere.
        const QPointF placed = view->getMovingImagePos() / z;
        QVERIFY2(std::fabs(placed.x() - kx) < 1e-4 && std::fabs(placed.y() - ky) < 1e-4,
                 qPrintable(QString("%1: placed at %2, %3 image pixels").arg(where).arg(placed.x(), 0, 'g', 17).arg(placed.y(), 0, 'g', 17)));
        QCOMPARE(moving->findChild<QLineEdit*>("centerOfRotX")->text(), shownCentre[0]);
        QCOMPARE(moving->findChild<QLineEdit*>("centerOfRotY")->text(), shownCentre[1]);
        if(item != 7)
        {
          continue;
        }
        // Grabbed and let go where it is.
        const QPointF grip = view->getMovingImagePos() + QPointF(3, 3);
        // Made after the zoom change, so it records only what the grab causes. The grip is 3
        // canvas pixels inside the image, which at 400 % is still within its first image pixel,
        // and it must not find its way into the reported offset.
        QSignalSpy offsets(view, &VLNCompositionRenderer::updateOffsets);
        drag(view, grip, grip);
        QVERIFY2(!offsets.isEmpty(), qPrintable(where));
        QCOMPARE(offsets.last().at(0).toInt(), kx);
        QCOMPARE(offsets.last().at(1).toInt(), ky);
        float ax, ay;
        moving->getAsAligned(ax, ay);
        // The aligned origin is the fixed origin plus whole pixels times the scale, added in
        // double and narrowed once at the end. For a scale of 0.5 that is 3.5 microns right of the
        // fixed origin and 2.5 above it.
        QCOMPARE(ax, static_cast<float>(static_cast<double>(fx) + kx * static_cast<double>(s)));
        QCOMPARE(ay, static_cast<float>(static_cast<double>(fy) + ky * static_cast<double>(s)));
        // Within the float error of the stored positions: less than 1/50 pixel.
        QVERIFY2(std::fabs(static_cast<double>(ax) - mx) < 0.02 * s, qPrintable(where));
        QVERIFY2(std::fabs(static_cast<double>(ay) - my) < 0.02 * s, qPrintable(where));
      }
    }
  }

  void zoomChangesPlaceTheMovingImageAnew()
  {
    GeneratedArchive archive(fourSlices());
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    openThroughDialog(window, *dialogs, archive.qpath());
    QVLNMovingSliceBox* moving = movingPanel(window);
    // 5 microns at 0.5 microns per pixel are 10 image pixels, so the moving image is at 10 on the
    // canvas at 100 %.
    setField(moving, "roiOriginX", archive.truth.originX + 5.0);
    moving->updateROIButton->click();
    VLNCompositionRenderer* view = canvas(window);
    QCOMPARE(view->getMovingImagePos(), QPointF(10, 0));
    auto* zoom = window.findChild<QComboBox*>("zoomCBox");
    zoom->setCurrentIndex(6); // 200%
    QCOMPARE(view->zoomFactor, 2.0);
    QCOMPARE(view->getMovingImagePos(), QPointF(20, 0));
    QCOMPARE(view->size(), view->getFixedImage().size() * 2);
    // The position is again the 10 image pixels times the zoom, 10 * 0.5 = 5, and not a value left
    // from the 20 of the step before. The moving panel must hold the same zoom as the canvas.
    zoom->setCurrentIndex(3); // 50%
    QCOMPARE(view->getMovingImagePos(), QPointF(5, 0));
    QCOMPARE(moving->zoomFactor, 0.5);
  }

  void fitInWindowFitsTheFixedImageIntoTheScrollArea()
  {
    GeneratedArchive archive(fourSlices());
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The form's size, though the test screen is smaller.
    window.resize(955, 819);
    openThroughDialog(window, *dialogs, archive.qpath());
    const QSize area = window.findChild<QScrollArea*>("scrollArea")->viewport()->size();
    const QSize fixed = canvas(window)->getFixedImage().size();
    // The smaller of the two ratios is the largest zoom at which both sides fit. An area of 600 x
    // 500 and an image of 64 x 48 give 9.375 and about 10.42; 9.375 makes 600 x 450, while the
    // other would be too wide.
    const double expected = std::min(double(area.width()) / fixed.width(), double(area.height()) / fixed.height());
    // Makes sure the image is smaller than the area, so that the fit has to enlarge it and a zoom
    // left at 100 % cannot pass.
    QVERIFY(expected > 1.0);
    window.findChild<QComboBox*>("zoomCBox")->setCurrentIndex(9);
    QCOMPARE(canvas(window)->zoomFactor, expected);
    QCOMPARE(movingPanel(window)->zoomFactor, expected);
    const QSize shown = canvas(window)->size();
    QVERIFY(shown.width() <= area.width() && shown.height() <= area.height());
    // The canvas has a whole number of pixels, so rounding down may leave the fitted side one
    // pixel short of the area. More than that would mean the zoom was too small.
    QVERIFY(shown.width() == area.width() || shown.height() == area.height() ||
            shown.width() >= area.width() - 1 || shown.height() >= area.height() - 1);
  }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a source
// file and not in a header; without it the class's meta-object code would be missing at link time.
VLN_QTEST_MAIN(ArchiveTest)
#include "ArchiveTest.moc"
