// The composition canvas: zoomed sizes, the reported offsets of a placement
// at several zooms, the drag of the moving image, what it paints in two
// composition modes, rotation about the control point and saving a TIFF.
#include "HoverPoints.h"
#include "LayerdeskTestSupport.h"
#include "VLNCompositionRenderer.h"

#include "Support/Qt/QtTestMain.h"
#include "Support/TempDir.h"

#include <QFile>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using namespace LayerdeskTest;

namespace
{
QPixmap grey(int width, int height, int level)
{
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(level, level, level));
  return QPixmap::fromImage(image);
}

int greyAt(const QImage& image, int x, int y)
{
  return qGray(image.pixel(x, y));
}
} // namespace

class CanvasTest : public QObject
{
  Q_OBJECT

private slots:
  void startsInExclusionAtZoomOneWithoutAnEditor()
  {
    VLNCompositionRenderer canvas;
    QCOMPARE(canvas.compositionMode, QPainter::CompositionMode_Exclusion);
    QCOMPARE(canvas.zoomFactor, 1.0);
    QVERIFY(canvas.getHoverPoints() == nullptr);
    QCOMPARE(canvas.getCtrlPoints(), QPolygonF() << QPointF(0, 0));
    QCOMPARE(canvas.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(canvas.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
  }

  void zoomScalesBothImagesAndTheCanvas_data()
  {
    QTest::addColumn<QSize>("image");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QSize>("scaled");
    QTest::newRow("301x200 at 0.5") << QSize(301, 200) << 0.5 << QSize(150, 100);
    QTest::newRow("640x480 at 0.25") << QSize(640, 480) << 0.25 << QSize(160, 120);
    QTest::newRow("100x50 at 1.5") << QSize(100, 50) << 1.5 << QSize(150, 75);
    QTest::newRow("101x51 at 2") << QSize(101, 51) << 2.0 << QSize(202, 102);
    QTest::newRow("33x17 at 0.1, aspect kept in the 3x1 box") << QSize(33, 17) << 0.1 << QSize(1, 1);
    QTest::newRow("7x3 at 0.1 vanishes") << QSize(7, 3) << 0.1 << QSize(0, 0);
  }
  void zoomScalesBothImagesAndTheCanvas()
  {
    QFETCH(QSize, image);
    QFETCH(double, zoom);
    QFETCH(QSize, scaled);
    VLNCompositionRenderer canvas;
    canvas.setFixedImage(grey(image.width(), image.height(), 90));
    canvas.setMovingImage(grey(image.width(), image.height(), 180));
    QPointer<HoverPoints> before = canvas.getHoverPoints();
    canvas.setZoomFactor(zoom);
    QCOMPARE(canvas.zoomFactor, zoom);
    QCOMPARE(canvas.getFixedScaled().size(), scaled.isEmpty() ? QSize(0, 0) : scaled);
    QCOMPARE(canvas.getMovingScaled().size(), scaled.isEmpty() ? QSize(0, 0) : scaled);
    QCOMPARE(canvas.size(), scaled);
    QCOMPARE(canvas.minimumSize(), scaled);
    // The unscaled images are kept, and a new editor comes with the new moving image.
    QCOMPARE(canvas.getFixedImage().size(), image);
    QVERIFY(canvas.getHoverPoints() != nullptr);
    QVERIFY(before.isNull()); // the old editor is gone
  }

  void aZoomThatIsNotPositiveIsIgnored_data()
  {
    QTest::addColumn<double>("zoom");
    QTest::newRow("fit marker") << -1.0;
    QTest::newRow("zero") << 0.0;
    QTest::newRow("nan") << std::nan("");
  }
  void aZoomThatIsNotPositiveIsIgnored()
  {
    QFETCH(double, zoom);
    VLNCompositionRenderer canvas;
    canvas.setFixedImage(grey(40, 30, 90));
    canvas.setZoomFactor(2.0);
    canvas.setZoomFactor(zoom);
    QCOMPARE(canvas.zoomFactor, 2.0);
    QCOMPARE(canvas.size(), QSize(80, 60));
  }

  void placementReportsUnzoomedPixels_data()
  {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::newRow("zoom 2") << 2.0 << QPointF(100, 51) << 50 << 25;
    QTest::newRow("zoom 0.5") << 0.5 << QPointF(-3, 7) << -6 << 14;
    QTest::newRow("zoom 1, a fraction is the pixel it falls in") << 1.0 << QPointF(-2.75, 3.5) << -3 << 3;
    QTest::newRow("zoom 1.5") << 1.5 << QPointF(10, -10) << 6 << -7;
    QTest::newRow("zoom 4") << 4.0 << QPointF(-1, 3.7) << -1 << 0;
    // A hair short of a whole pixel, as a product with the zoom leaves it, is that pixel.
    QTest::newRow("zoom 4, float error") << 4.0 << QPointF(-8.0004, 7.9996) << -2 << 2;
    // The window places the image at a whole pixel times the zoom, in float.
    QTest::newRow("zoom 0.1, a placement in float") << 0.1 << QPointF(double(7 * 0.1f), double(-47 * 0.1f)) << 7 << -47;
  }
  void placementReportsUnzoomedPixels()
  {
    QFETCH(double, zoom);
    QFETCH(QPointF, position);
    QFETCH(int, x);
    QFETCH(int, y);
    VLNCompositionRenderer canvas;
    canvas.setZoomFactor(zoom);
    QSignalSpy offsets(&canvas, &VLNCompositionRenderer::updateOffsets);
    canvas.setMovingImageOffset(1, 2); // no signal
    QCOMPARE(offsets.count(), 0);
    canvas.setMovingImagePos(position);
    QCOMPARE(offsets.count(), 1);
    QCOMPARE(offsets.at(0).at(0).toInt(), x);
    QCOMPARE(offsets.at(0).at(1).toInt(), y);
    QCOMPARE(canvas.getMovingImagePos(), position);
  }

  void dragReportsUnzoomedPixels_data()
  {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<int>("motions");
    QTest::addColumn<QPointF>("placed");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    // A 20 x 12 image: 40 x 24 at zoom 2, 10 x 6 at zoom 0.5. The move is the
    // pointer's, in whole image pixels, the nearest one (a half away from 0).
    QTest::newRow("zoom 2") << 2.0 << QPointF(10, 10) << QPointF(30, 21) << 1 << QPointF(20, 12) << 10 << 6;
    QTest::newRow("zoom 2, left and up") << 2.0 << QPointF(10, 10) << QPointF(3, 4) << 1 << QPointF(-8, -6) << -4 << -3;
    // Pressed clear of the control-point marker at (0, 0).
    QTest::newRow("zoom 0.5") << 0.5 << QPointF(8, 4) << QPointF(14, 7) << 1 << QPointF(6, 3) << 12 << 6;
    QTest::newRow("zoom 0.5, left and up") << 0.5 << QPointF(8, 4) << QPointF(5, 3) << 1 << QPointF(-3, -1) << -6 << -2;
    // About what "Fit In Window" gives a tile: 21 screen pixels are 9.9 image pixels.
    for(int motions : {1, 3, 21})
    {
      const QString how = QString(", %1 motion(s)").arg(motions);
      QTest::newRow(qPrintable("zoom 2.12, 21 px" + how))
          << 2.12 << QPointF(10, 10) << QPointF(31, 10) << motions << QPointF(10 * 2.12, 0) << 10 << 0;
      QTest::newRow(qPrintable("zoom 2.12, 42 px" + how))
          << 2.12 << QPointF(10, 10) << QPointF(52, 10) << motions << QPointF(20 * 2.12, 0) << 20 << 0;
      QTest::newRow(qPrintable("zoom 2.12, 21 px left and down" + how))
          << 2.12 << QPointF(30, 5) << QPointF(9, 26) << motions << QPointF(-10 * 2.12, 10 * 2.12) << -10 << 10;
      QTest::newRow(qPrintable("zoom 6, 8 px" + how))
          << 6.0 << QPointF(30, 30) << QPointF(38, 30) << motions << QPointF(6, 0) << 1 << 0;
    }
  }
  void dragReportsUnzoomedPixels()
  {
    QFETCH(double, zoom);
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(int, motions);
    QFETCH(QPointF, placed);
    QFETCH(int, x);
    QFETCH(int, y);
    VLNCompositionRenderer canvas;
    canvas.setFixedImage(grey(60, 60, 90));
    canvas.setMovingImage(grey(20, 12, 180));
    canvas.setZoomFactor(zoom);
    canvas.setMovingImageOffset(0, 0);
    QSignalSpy offsets(&canvas, &VLNCompositionRenderer::updateOffsets);
    drag(&canvas, from, to, motions);
    QCOMPARE(canvas.getMovingImagePos(), placed);
    QCOMPARE(offsets.count(), motions + 1); // each move and the release
    QCOMPARE(offsets.last().at(0).toInt(), x);
    QCOMPARE(offsets.last().at(1).toInt(), y);
    QVERIFY(canvas.movingImageDragged());
  }

  // One drag after the other moves the slice by the sum of what each moved it:
  // no drag leaves a part of a pixel for the next one.
  void dragsInARowAddUp_data()
  {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<int>("step");  // screen pixels to the right, each drag
    QTest::addColumn<int>("pixels"); // image pixels each drag moves the slice
    QTest::newRow("zoom 2.12, 21 px") << 2.12 << 21 << 10;
    QTest::newRow("zoom 2.12, 11 px") << 2.12 << 11 << 5;
    QTest::newRow("zoom 1.5, 2 px") << 1.5 << 2 << 1;
    QTest::newRow("zoom 0.25, 3 px") << 0.25 << 3 << 12;
  }
  void dragsInARowAddUp()
  {
    QFETCH(double, zoom);
    QFETCH(int, step);
    QFETCH(int, pixels);
    VLNCompositionRenderer canvas;
    canvas.setFixedImage(grey(400, 100, 90));
    canvas.setMovingImage(grey(41, 31, 180)); // odd sides
    canvas.setZoomFactor(zoom);
    canvas.setMovingImageOffset(static_cast<float>(3 * zoom), static_cast<float>(2 * zoom));
    // Keep the marker away from the grips.
    canvas.getHoverPoints()->unboundedMovePoint(0, QPointF(-100, -100), true);
    QSignalSpy offsets(&canvas, &VLNCompositionRenderer::updateOffsets);
    for(int i = 1; i <= 4; ++i)
    {
      // Gripped at a point of the image, wherever it is now.
      const QPointF grip = canvas.getMovingImagePos() + QPointF(4, 4);
      drag(&canvas, grip, grip + QPointF(step, 0), i == 2 ? step : 1);
      QCOMPARE(offsets.last().at(0).toInt(), 3 + i * pixels);
      QCOMPARE(offsets.last().at(1).toInt(), 2);
    }
  }

  // The move is taken on the screen: where the canvas lies under the pointer
  // (a scrolled view) does not change it.
  void theMoveIsMeasuredOnTheScreen()
  {
    VLNCompositionRenderer canvas;
    canvas.setFixedImage(grey(60, 60, 90));
    canvas.setMovingImage(grey(20, 12, 180));
    canvas.setMovingImageOffset(5, 5);
    QSignalSpy offsets(&canvas, &VLNCompositionRenderer::updateOffsets);
    press(&canvas, QPointF(10, 10));
    const QPointF pressed = QPointF(canvas.mapToGlobal(QPoint(0, 0))) + QPointF(10, 10);
    moveOnScreen(&canvas, QPointF(40, 13), pressed + QPointF(7, 3));
    QCOMPARE(canvas.getMovingImagePos(), QPointF(12, 8));
    release(&canvas, QPointF(40, 13));
    QCOMPARE(offsets.last().at(0).toInt(), 12);
    QCOMPARE(offsets.last().at(1).toInt(), 8);
  }

  void dragMovesTheImageByThePointer()
  {
    VLNCompositionRenderer canvas;
    canvas.setFixedImage(grey(60, 60, 90));
    canvas.setMovingImage(grey(11, 10, 180));
    canvas.setMovingImageOffset(5, 5);
    QSignalSpy offsets(&canvas, &VLNCompositionRenderer::updateOffsets);
    press(&canvas, QPointF(10, 10));
    QVERIFY(!canvas.movingImageDragged());
    QCOMPARE(offsets.count(), 0);
    move(&canvas, QPointF(20, 20));
    QCOMPARE(canvas.getMovingImagePos(), QPointF(15, 15));
    QVERIFY(canvas.movingImageDragged());
    release(&canvas, QPointF(20, 20));
    QCOMPARE(canvas.getMovingImagePos(), QPointF(15, 15));
    QCOMPARE(offsets.count(), 2); // the move and the release
    QCOMPARE(offsets.last().at(0).toInt(), 15);
    QCOMPARE(offsets.last().at(1).toInt(), 15);
    // Moves after the release do not drag; a new placement forgets the drag.
    move(&canvas, QPointF(40, 40));
    QCOMPARE(canvas.getMovingImagePos(), QPointF(15, 15));
    canvas.setMovingImageOffset(0, 0);
    QVERIFY(!canvas.movingImageDragged());
  }

  void pressesOutsideTheImageDoNotDrag()
  {
    VLNCompositionRenderer canvas;
    canvas.setFixedImage(grey(60, 60, 90));
    canvas.setMovingImage(grey(10, 10, 180));
    canvas.setMovingImageOffset(5, 5);
    QSignalSpy offsets(&canvas, &VLNCompositionRenderer::updateOffsets);
    // Moves before any press: nothing is being dragged at the start.
    move(&canvas, QPointF(30, 30));
    QCOMPARE(canvas.getMovingImagePos(), QPointF(5, 5));
    QCOMPARE(offsets.count(), 0);
    press(&canvas, QPointF(40, 40));
    move(&canvas, QPointF(50, 50));
    QCOMPARE(canvas.getMovingImagePos(), QPointF(5, 5));
    release(&canvas, QPointF(50, 50));
    QCOMPARE(offsets.count(), 1);
    QCOMPARE(offsets.at(0).at(0).toInt(), 5);
    QVERIFY(!canvas.movingImageDragged());
    // A click on the image without a move is no drag either.
    press(&canvas, QPointF(8, 8));
    release(&canvas, QPointF(8, 8));
    QVERIFY(!canvas.movingImageDragged());
  }

  void paintsTheMovingImageInTheChosenMode()
  {
    VLNCompositionRenderer canvas;
    canvas.setFixedImage(grey(40, 30, 100));
    canvas.setMovingImage(grey(20, 10, 200));
    canvas.setMovingImageOffset(5, 5);
    // Keep the marker away from the pixels looked at.
    canvas.getHoverPoints()->unboundedMovePoint(0, QPointF(-100, -100), true);
    canvas.compositionMode = QPainter::CompositionMode_SourceOver;
    QImage shown = canvas.grab().toImage();
    QCOMPARE(shown.size(), QSize(40, 30));
    QCOMPARE(greyAt(shown, 10, 10), 200); // the moving image where it covers
    QCOMPARE(greyAt(shown, 30, 25), 100); // the fixed image elsewhere
    canvas.compositionMode = QPainter::CompositionMode_Exclusion;
    shown = canvas.grab().toImage();
    QCOMPARE(greyAt(shown, 30, 25), 100);
    QVERIFY(greyAt(shown, 10, 10) != 200);
    QCOMPARE(canvas.getMovingImagePos(), QPointF(5, 5)); // a mode change moves nothing
  }

  // Exclusion is s + d - 2sd: two identical black-and-white images cancel to
  // black (grey levels in between do not: 2x(1 - x)); Difference cancels any
  // two identical images.
  void identicalImagesCancel_data()
  {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("binary");
    QTest::newRow("Exclusion, black and white") << int(QPainter::CompositionMode_Exclusion) << true;
    QTest::newRow("Difference, black and white") << int(QPainter::CompositionMode_Difference) << true;
    QTest::newRow("Difference, grey levels") << int(QPainter::CompositionMode_Difference) << false;
  }
  void identicalImagesCancel()
  {
    QFETCH(int, mode);
    QFETCH(bool, binary);
    QImage texture(32, 24, QImage::Format_RGB32);
    for(int y = 0; y < texture.height(); ++y)
    {
      for(int x = 0; x < texture.width(); ++x)
      {
        const int g = binary ? ((x / 3 + y / 2) % 2) * 255 : (x * 37 + y * 11) % 256;
        texture.setPixel(x, y, qRgb(g, g, g));
      }
    }
    VLNCompositionRenderer canvas;
    canvas.compositionMode = static_cast<QPainter::CompositionMode>(mode);
    canvas.setFixedImage(QPixmap::fromImage(texture));
    canvas.setMovingImage(QPixmap::fromImage(texture));
    canvas.setMovingImageOffset(0, 0);
    canvas.getHoverPoints()->unboundedMovePoint(0, QPointF(-100, -100), true);
    const QImage shown = canvas.grab().toImage();
    QCOMPARE(shown.size(), texture.size());
    for(int y = 0; y < shown.height(); ++y)
    {
      for(int x = 0; x < shown.width(); ++x)
      {
        // Black, up to the two levels of Qt's integer blending.
        QVERIFY2(greyAt(shown, x, y) <= 2, qPrintable(QString("%1 at %2, %3").arg(greyAt(shown, x, y)).arg(x).arg(y)));
      }
    }
    // Shifted by a pixel they no longer cancel.
    canvas.setMovingImageOffset(1, 0);
    canvas.update();
    const QImage shifted = canvas.grab().toImage();
    int lit = 0;
    for(int x = 1; x < shifted.width(); ++x)
    {
      lit += greyAt(shifted, x, 5) > 2 ? 1 : 0;
    }
    QVERIFY(lit > 0);
  }

  void rotationTurnsTheEditorPointsAboutPointZero()
  {
    VLNCompositionRenderer canvas;
    canvas.setFixedImage(grey(200, 200, 90));
    canvas.setMovingImage(grey(50, 50, 180));
    HoverPoints* points = canvas.getHoverPoints();
    points->setPoints(QPolygonF() << QPointF(100, 100) << QPointF(150, 100));
    QSignalSpy changed(points, &HoverPoints::pointsChanged);
    canvas.changeRotation(90);
    QCOMPARE(canvas.getRotation(), 90.0);
    QCOMPARE(points->getPoints().at(0), QPointF(100, 100));
    QVERIFY(qAbs(points->getPoints().at(1).x() - 100) < 1e-9);
    QVERIFY(qAbs(points->getPoints().at(1).y() - 150) < 1e-9);
    canvas.setRotation(90); // no further turn
    QVERIFY(qAbs(points->getPoints().at(1).y() - 150) < 1e-9);
    QCOMPARE(changed.count(), 0);
  }

  void rotationWithoutAnEditorIsKept()
  {
    VLNCompositionRenderer canvas;
    canvas.setRotation(12.5);
    QCOMPARE(canvas.getRotation(), 12.5);
  }

  void saveWritesATiffOfTheCanvasSize_data()
  {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QSize>("size");
    QTest::newRow("zoom 1") << 1.0 << QSize(41, 30);
    QTest::newRow("zoom 0.5") << 0.5 << QSize(20, 15);
    QTest::newRow("zoom 2") << 2.0 << QSize(82, 60);
  }
  void saveWritesATiffOfTheCanvasSize()
  {
    QFETCH(double, zoom);
    QFETCH(QSize, size);
    VLNTest::TempDir dir;
    VLNCompositionRenderer canvas;
    canvas.setFixedImage(grey(41, 30, 100));
    canvas.setMovingImage(grey(20, 10, 200));
    canvas.setZoomFactor(zoom);
    canvas.setMovingImageOffset(0, 0);
    canvas.getHoverPoints()->unboundedMovePoint(0, QPointF(size.width() / 2.0, size.height() / 2.0), true);
    const QString path = QString::fromStdString(dir.file("x.tif"));
    QVERIFY(canvas.saveToFile(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray magic = file.read(4);
    QVERIFY(magic == QByteArray("II*\0", 4) || magic == QByteArray("MM\0*", 4));
    const QImage saved(path);
    QCOMPARE(saved.size(), size);
    // The marker is drawn in: its colour at the centre, not the images'.
    const QColor centre(saved.pixel(size.width() / 2, size.height() / 2));
    QVERIFY(centre.red() > centre.green() + 40);
    QCOMPARE(qGray(saved.pixel(size.width() - 1, size.height() - 1)), 100);
  }

  void saveWithoutImagesIsTransparent()
  {
    VLNTest::TempDir dir;
    VLNCompositionRenderer canvas;
    canvas.resize(8, 6);
    const QString path = QString::fromStdString(dir.file("empty.tif"));
    QVERIFY(canvas.saveToFile(path));
    const QImage saved(path);
    QCOMPARE(saved.size(), QSize(8, 6));
    QCOMPARE(qAlpha(saved.pixel(3, 3)), 0);
  }

  void saveToAFolderThatIsNotThereFails()
  {
    VLNCompositionRenderer canvas;
    canvas.setFixedImage(grey(4, 4, 100));
    QVERIFY(!canvas.saveToFile(QStringLiteral("/nonexistent-folder-of-the-test/x.tif")));
  }
};

VLN_QTEST_MAIN(CanvasTest)
#include "CanvasTest.moc"
