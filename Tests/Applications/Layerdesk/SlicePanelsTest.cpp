// The two slice panels: their forms, what setSliceInfo shows, the ROI text
// slots, the registered origin and the centre of rotation the canvas
// reports, and the rotation shown in degrees.
#include "LayerdeskTestSupport.h"
#include "QVLNFixedSliceBox.h"
#include "QVLNMovingSliceBox.h"

#include "DVX/DVXTestUtil.h"
#include "Support/Qt/QtTestMain.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

using namespace LayerdeskTest;

namespace
{
// A slice of 200 x 100 pixels at 2 microns per pixel, mosaic origin (10, 5),
// 4 x 2 tiles, turned by angle radians about (7, 8).
VLNSliceInfo::Pointer slice(int number, const QString& angle = "0")
{
  // The image coordinates are the centre of the mosaic, so the origin follows from them: 210 - 400
  // / 2 = 10 and 105 - 200 / 2 = 5. The extents agree with the pixels, 200 x 2 = 400 and 100 x 2 =
  // 200; a change to one of these values has to keep the others in step.
  return sliceRecord(number, {{"ImageCoordinateU", "210"},
                              {"ImageCoordinateV", "105"},
                              {"ScaleWidth", "400"},
                              {"ScaleHeight", "200"},
                              {"ScaleFactorForWidth", "2"},
                              {"ScaleFactorForHeight", "2"},
                              {"ImageWidth", "200"},
                              {"ImageHeight", "100"},
                              {"ImageCountU", "4"},
                              {"ImageCountV", "2"},
                              {"ImageCountRaw", "8"},
                              {"CenterOfRotationX", "7"},
                              {"CenterOfRotationY", "8"},
                              {"RotationAngleRadians", angle.toStdString()}});
}

// Looks for a label first and then for a line edit, so one call serves both read-only and editable
// fields. The name must belong to one of the two kinds, since the second result is used without a
// null test.
QString text(QWidget& panel, const char* name)
{
  if(auto* label = panel.findChild<QLabel*>(name))
  {
    return label->text();
  }
  return panel.findChild<QLineEdit*>(name)->text();
}

// Hands the panel a record with its region of interest, origin first and then size, both in
// microns.
void give(QVLNSliceBox& panel, VLNSliceInfo::Pointer record, float ox, float oy, float w, float h)
{
  float origin[2] = {ox, oy};
  float size[2] = {w, h};
  panel.setSliceInfo(record, origin, size);
}
} // namespace

// The class has no data members and each test builds its own panels, so the tests can run singly
// and in a different order. Qt Test calls a slot ending in _data for the rows of the test whose
// name it extends.
class SlicePanelsTest : public QObject
{
  Q_OBJECT

private slots:
  void formsAsDrawn_data()
  {
    // The panel is part of the row because both forms use the same object names for different
    // things: label_11 is the mosaic heading in the fixed panel and "Origin:" in the moving one.
    QTest::addColumn<bool>("moving");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::newRow("fixed slice label") << false << QString("label_2") << QString("Slice:");
    QTest::newRow("fixed mosaic heading") << false << QString("label_11") << QString("Mosaic Info (Microns)");
    QTest::newRow("fixed tiles") << false << QString("label_4") << QString("Tiles:");
    QTest::newRow("fixed roi heading") << false << QString("label_9") << QString("ROI (Microns)");
    QTest::newRow("fixed roi height") << false << QString("label_21") << QString("Height");
    QTest::newRow("moving mosaic heading") << true << QString("label_13") << QString("Mosaic Info (Microns)");
    QTest::newRow("moving mosaic origin") << true << QString("label_11") << QString("Origin:");
    QTest::newRow("moving horz") << true << QString("label_16") << QString("Horz.");
    QTest::newRow("moving registered origin") << true << QString("label_8") << QString("Registered Origin:");
    QTest::newRow("moving y") << true << QString("label_28") << QString("  Y:");
    QTest::newRow("moving centre") << true << QString("label_24") << QString("Center of Rotation:");
    QTest::newRow("moving rotation") << true << QString("label") << QString("Rotation Degrees:");
    // The placeholders are what a form holds before a slice is given to it.
    QTest::newRow("origin placeholder") << true << QString("originX") << QString("xxx.xx");
    QTest::newRow("tiles placeholder") << false << QString("framesY") << QString("x");
  }
  void formsAsDrawn()
  {
    QFETCH(bool, moving);
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QVLNFixedSliceBox fixed;
    QVLNMovingSliceBox movingBox;
    // Both operands are cast to the common base, since the conditional operator finds no common
    // type for two sibling classes.
    QGroupBox& panel = moving ? static_cast<QGroupBox&>(movingBox) : static_cast<QGroupBox&>(fixed);
    auto* label = panel.findChild<QLabel*>(name);
    QVERIFY(label != nullptr);
    QCOMPARE(label->text(), caption);
    // The window title is a property apart from the group box's own title, which has to stay empty
    // so that no caption is drawn on the frame.
    QCOMPARE(panel.windowTitle(), QString("Frame"));
    QCOMPARE(panel.title(), QString());
    QCOMPARE(panel.maximumWidth(), 385);
  }

  void widgetsTheWindowConnects()
  {
    QVLNFixedSliceBox fixed;
    QVLNMovingSliceBox moving;
    QCOMPARE(fixed.loadSliceButton->text(), QString("Load New Slice"));
    QCOMPARE(fixed.updateROIButton->text(), QString("Update ROI"));
    // These are the limits and the value of the form itself, before setSliceBoundaries replaces
    // them.
    QCOMPARE(fixed.slice->maximum(), 50);
    QCOMPARE(fixed.slice->value(), 25);
    QCOMPARE(moving.slice->maximum(), 99);
    // Five decimals decide the text the rotation test expects, such as -5.72958, and the limits
    // admit one full turn either way.
    QCOMPARE(moving.rotationSB->decimals(), 5);
    QCOMPARE(moving.rotationSB->minimum(), -360.0);
    QCOMPARE(moving.rotationSB->maximum(), 360.0);
    QCOMPARE(moving.rotationSB->singleStep(), 0.01);
    QCOMPARE(moving.storeAlignedButton->text(), QString("Store Aligned Position"));
    QCOMPARE(moving.storeAlignedButton->objectName(), QString("storeAlignedButton"));
    QCOMPARE(moving.zoomFactor, 1.0);
  }

  void setSliceInfoShowsTheSliceWithoutRunningTheTextSlots()
  {
    for(int moving = 0; moving < 2; ++moving)
    {
      QVLNFixedSliceBox fixedBox;
      QVLNMovingSliceBox movingBox;
      QVLNSliceBox& panel = moving ? static_cast<QVLNSliceBox&>(movingBox) : fixedBox;
      // Starting at slice 3 makes the later check for 12 show that the slice number came from the
      // record.
      panel.setSliceBoundaries(1, 40, 3);
      // The spy watches the moving panel on both passes, but that panel is given a slice on the
      // second pass alone. There the angle of 0.1 changes the spin box, so a count of 0 shows that
      // the change was made without its signal.
      QSignalSpy turned(movingBox.rotationSB, QOverload<double>::of(&QDoubleSpinBox::valueChanged));
      std::string printed;
      {
        // The inner block ends the capture before the checks, so a failed comparison can still
        // report to the real output.
        DVXTest::CaptureCout out;
        give(panel, slice(12, "0.1"), 30.5f, 40.25f, 100, 50);
        printed = out.text();
      }
      QCOMPARE(printed, std::string()); // no trace line of a text slot
      QCOMPARE(turned.count(), 0);
      QCOMPARE(panel.getCurrentSlice(), 12);
      QCOMPARE(text(panel, "originX"), QString("10"));
      QCOMPARE(text(panel, "originY"), QString("5"));
      QCOMPARE(text(panel, "mosaicWidth"), QString("400"));
      QCOMPARE(text(panel, "mosaicHeight"), QString("200"));
      QCOMPARE(text(panel, "framesX"), QString("4"));
      QCOMPARE(text(panel, "framesY"), QString("2"));
      QCOMPARE(text(panel, "roiOriginX"), QString("30.5"));
      QCOMPARE(text(panel, "roiOriginY"), QString("40.25"));
      QCOMPARE(text(panel, "roiWidth"), QString("100"));
      float x0, y0, x1, y1;
      // getROI answers two corners, not origin and size: y1 is 40.25 + 50 = 90.25.
      panel.getROI(x0, y0, x1, y1);
      QCOMPARE(x0, 30.5f);
      QCOMPARE(y1, 90.25f);
    }
  }

  void degreesAreMinusRadiansTimes180OverPi_data()
  {
    QTest::addColumn<QString>("radians");
    QTest::addColumn<QString>("shown");
    // 0.1 x 180 / pi is 5.729578, shown with five decimals and the opposite sign. The row for 0
    // also guards the sign: a plain negation would give minus zero.
    QTest::newRow("+0.1") << QString("0.1") << QString("-5.72958");
    QTest::newRow("-0.5") << QString("-0.5") << QString("28.64789");
    QTest::newRow("0") << QString("0") << QString("0.00000");
    QTest::newRow("-0.001") << QString("-0.001") << QString("0.05730");
  }
  void degreesAreMinusRadiansTimes180OverPi()
  {
    QFETCH(QString, radians);
    QFETCH(QString, shown);
    QVLNMovingSliceBox moving;
    give(moving, slice(2, radians), 0, 0, 10, 10);
    QCOMPARE(moving.rotationSB->text(), shown);
    float cx, cy, degrees;
    moving.getRotationValues(cx, cy, degrees);
    QCOMPARE(cx, 7.0f);
    QCOMPARE(cy, 8.0f);
    // Adding 0.0 turns a minus zero into plain zero. The value is compared unrounded: for -0.001
    // radians the panel must answer about 0.0572958, and the 0.05730 of the spin box would lie
    // outside the tolerance QCOMPARE allows for floats.
    QCOMPARE(degrees, static_cast<float>(-radians.toDouble() * 180.0 / 3.141592653589793 + 0.0));
    QCOMPARE(text(moving, "centerOfRotX"), QString("7"));
  }

  void roiTextSlots_data()
  {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<float>("expected");
    // Four fields with four texts each make 16 rows. An empty text and "12a" must leave the value
    // alone, so a number is not taken from the front of a text; an exponent and a negative number
    // are accepted, even for a width or height.
    const char* fields[] = {"roiOriginX", "roiOriginY", "roiWidth", "roiHeight"};
    for(const char* f : fields)
    {
      QTest::newRow(qPrintable(QString("%1 cleared").arg(f))) << QString(f) << QString("") << -1.0f;
      QTest::newRow(qPrintable(QString("%1 12a").arg(f))) << QString(f) << QString("12a") << -1.0f;
      QTest::newRow(qPrintable(QString("%1 1e3").arg(f))) << QString(f) << QString("1e3") << 1000.0f;
      QTest::newRow(qPrintable(QString("%1 -2.5").arg(f))) << QString(f) << QString("-2.5") << -2.5f;
    }
  }
  void roiTextSlots()
  {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(float, expected);
    // -1 stands for "unchanged": each component starts at its own value.
    const float start[4] = {1.5f, 2.5f, 3.5f, 4.5f};
    // The names stand in the order in which the values are read back below, so one index serves
    // both lists and start.
    const QStringList names = {"roiOriginX", "roiOriginY", "roiWidth", "roiHeight"};
    QVLNFixedSliceBox fixedBox;
    QVLNMovingSliceBox movingBox;
    // The casts give the braced list one element type, which two different pointer types would
    // not.
    for(QVLNSliceBox* panel : {static_cast<QVLNSliceBox*>(&fixedBox), static_cast<QVLNSliceBox*>(&movingBox)})
    {
      give(*panel, slice(3), start[0], start[1], start[2], start[3]);
      std::string printed;
      {
        DVXTest::CaptureCout out;
        // setText emits textChanged just as typing does, so the slot under test runs before the
        // capture ends.
        panel->findChild<QLineEdit*>(field)->setText(typed);
        printed = out.text();
      }
      float values[4];
      panel->getRoiOrigin(values[0], values[1]);
      panel->getRoiSize(values[2], values[3]);
      for(int i = 0; i < 4; ++i)
      {
        // With "1e3" typed into roiWidth, values[2] must be 1000 while the others stay 1.5, 2.5
        // and 4.5. The distinct start values reveal a slot that writes to the wrong component.
        const bool edited = names[i] == field && expected != -1.0f;
        QCOMPARE(values[i], edited ? expected : start[i]);
      }
      // One slot alone leaves a trace line, that of roiOriginX in the fixed panel, and it does so
      // for rejected texts too.
      const bool traced = panel == &fixedBox && field == "roiOriginX";
      QCOMPARE(printed, traced ? std::string("QVLNFixedSliceBox::on_roiOriginX_textChanged\n") : std::string());
    }
  }

  void setRoiOriginShowsItWithoutTheTextSlots()
  {
    QVLNFixedSliceBox fixed;
    give(fixed, slice(3), 1, 2, 3, 4);
    std::string printed;
    {
      DVXTest::CaptureCout out;
      float x = 1234.5f, y = -0.125f;
      // A text slot run by this call would show up in the capture, because the fixed panel's
      // roiOriginX slot prints a line.
      fixed.setRoiOrigin(x, y);
      printed = out.text();
    }
    QCOMPARE(printed, std::string());
    QCOMPARE(text(fixed, "roiOriginX"), QString("1234.5"));
    QCOMPARE(text(fixed, "roiOriginY"), QString("-0.125"));
    float w, h;
    // The size given with the slice must survive a change of the origin.
    fixed.getRoiSize(w, h);
    QCOMPARE(w, 3.0f);
  }

  void registeredOriginFromTheCanvasOffsets()
  {
    // The rule checked here, per axis: registered origin = mosaic origin + fixed ROI origin -
    // moving ROI origin + canvas offset x scale. The mosaic origin and scale come from the slice,
    // the offset from updateOrigins.
    QVLNMovingSliceBox moving;
    // Before any slice the reports are ignored.
    moving.updateOrigins(3, 4);
    float x, y;
    moving.getAsAligned(x, y);
    QCOMPARE(x, 0.0f);
    // Mosaic origin (10, 5), scale 2, moving ROI origin (100, 50), fixed ROI origin (40, 20).
    give(moving, slice(5), 100, 50, 10, 10);
    moving.fixedRoiOrigin[0] = 40;
    moving.fixedRoiOrigin[1] = 20;
    // A new slice starts at its own mosaic origin.
    moving.getAsAligned(x, y);
    QCOMPARE(x, 10.0f);
    QCOMPARE(y, 5.0f);
    std::string printed;
    {
      DVXTest::CaptureCout out;
      // With no offset this gives 10 + 40 - 100 = -50 and 5 + 20 - 50 = -25.
      moving.updateOrigins(0, 0);
      printed = out.text();
    }
    moving.getAsAligned(x, y);
    QCOMPARE(x, -50.0f);
    QCOMPARE(y, -25.0f);
    QCOMPARE(text(moving, "asAlignedX"), QString("-50"));
    QCOMPARE(text(moving, "asAlignedY"), QString("-25"));
    // Unlike setRoiOrigin, this update lets the text slots run, so their trace lines are expected.
    // A search is used because both lines are in the same output.
    QVERIFY(printed.find("on_asAlignedX_textChanged: -50\n") != std::string::npos);
    QVERIFY(printed.find("on_asAlignedY_textChanged: -25\n") != std::string::npos);
    // The same for the registered origin: one that is zero to the six digits
    // of the values it comes from shows 0.
    give(moving, slice(5), 20.3f, 50, 10, 10);
    // As floats, 10 + 10.3 - 20.3 leaves roughly a millionth instead of zero.
    moving.fixedRoiOrigin[0] = 10.3f;
    moving.updateOrigins(0, 0);
    moving.getAsAligned(x, y);
    // The rounding belongs to the text: getAsAligned still answers the small remainder while the
    // field shows 0.
    QVERIFY(x != 0.0f && std::fabs(x) < 1e-5f);
    QCOMPARE(text(moving, "asAlignedX"), QString("0"));
    // Restores the first placement. The second component of fixedRoiOrigin is still 20 from above,
    // which the later check of y relies on: 5 + 20 - 50 + 15 x 2 = 5.
    give(moving, slice(5), 100, 50, 10, 10);
    moving.fixedRoiOrigin[0] = 40;
    // At the first placement's offset, (100 - 40) / 2 pixels, it is the mosaic origin again.
    moving.updateOrigins(30, 15);
    moving.getAsAligned(x, y);
    QCOMPARE(x, 10.0f);
    QCOMPARE(y, 5.0f);
    // Typed numbers are only traced.
    moving.findChild<QLineEdit*>("asAlignedX")->setText("999");
    moving.getAsAligned(x, y);
    QCOMPARE(x, 10.0f);
    // A placement resets it to the mosaic origin.
    moving.updateOrigins(0, 0);
    // The update before it has moved the registered origin to -50, so the reset has something to
    // undo, both in the stored value and in the field.
    moving.resetRegisteredOrigin();
    moving.getAsAligned(x, y);
    QCOMPARE(x, 10.0f);
    QCOMPARE(text(moving, "asAlignedX"), QString("10"));
  }

  void centreOfRotationFromTheControlPoint()
  {
    QVLNMovingSliceBox moving;
    give(moving, slice(5), 0, 0, 10, 10);
    moving.zoomFactor = 0.5;
    moving.fixedRoiOrigin[0] = 100;
    moving.fixedRoiOrigin[1] = 100;
    // The control point is divided by the zoom, multiplied by the scale and added to the fixed ROI
    // origin: 30 / 0.5 x 2 + 100 = 220 and 40 / 0.5 x 2 + 100 = 260. The second point of the
    // polygon has no influence.
    moving.updateCenterOfRotation(QPolygonF() << QPointF(30, 40) << QPointF(1, 1));
    QCOMPARE(text(moving, "centerOfRotX"), QString("220"));
    QCOMPARE(text(moving, "centerOfRotY"), QString("260"));
    // The stored centre is what getRotationValues keeps answering.
    float cx, cy, degrees;
    moving.getRotationValues(cx, cy, degrees);
    QCOMPARE(cx, 7.0f);
    // An empty polygon has no control point to read, so the shown centre must stay as it was.
    moving.updateCenterOfRotation(QPolygonF());
    QCOMPARE(text(moving, "centerOfRotX"), QString("220"));

    // A centre at 0 placed from an origin of 876.321 at "Fit In Window": the
    // round trip leaves an error of about 1e-13, which is shown as 0, while a
    // centre that is small but resolved at the origin's six digits shows itself.
    moving.fixedRoiOrigin[0] = 876.321f;
    moving.fixedRoiOrigin[1] = 876.321f;
    moving.zoomFactor = 0.7123;
    // The same rule solved for the control point: (centre - origin) / scale x zoom, about -312.1
    // for a centre of 0. The origin is widened from the same float the panel holds; the double
    // literal 876.321 would add a difference of its own.
    const double atZero = -static_cast<double>(876.321f) / 2.0 * moving.zoomFactor;
    const double atSmall = (0.02 - static_cast<double>(876.321f)) / 2.0 * moving.zoomFactor;
    moving.updateCenterOfRotation(QPolygonF() << QPointF(atZero, atSmall));
    QCOMPARE(text(moving, "centerOfRotX"), QString("0"));
    // Six digits of 876.321 resolve 0.001, so 0.02 is a real position and must not be flattened to
    // 0 with the rounding noise.
    QCOMPARE(text(moving, "centerOfRotY"), QString("0.02"));
  }

  void sliceStepsStayInTheRange()
  {
    QVLNFixedSliceBox fixed;
    // The arguments are the lowest slice, the highest slice and the current one; starting on the
    // upper limit makes the increment a step that has to be refused.
    fixed.setSliceBoundaries(5, 40, 40);
    fixed.incrementSliceValue();
    QCOMPARE(fixed.getCurrentSlice(), 40);
    fixed.decrementSliceValue();
    QCOMPARE(fixed.getCurrentSlice(), 39);
    // A current slice of 2 lies below the range and is raised to its lower limit, 5.
    fixed.setSliceBoundaries(5, 40, 2);
    QCOMPARE(fixed.getCurrentSlice(), 5);
    fixed.decrementSliceValue();
    QCOMPARE(fixed.getCurrentSlice(), 5);
    // At the largest int the limit has to be tested before adding, since 2147483647 + 1 does not
    // fit in an int.
    fixed.setSliceBoundaries(2147483646, 2147483647, 2147483647);
    fixed.incrementSliceValue();
    QCOMPARE(fixed.getCurrentSlice(), 2147483647);
  }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it; without that its meta-object code would be missing when linking.
VLN_QTEST_MAIN(SlicePanelsTest)
#include "SlicePanelsTest.moc"
