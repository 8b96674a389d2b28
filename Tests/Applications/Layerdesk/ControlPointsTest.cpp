// The control-point editor over a plain widget: hit test, drag bounds, the
// unbounded move, resize scaling with one change signal, presses it passes on.
#include "HoverPoints.h"
#include "LayerdeskTestSupport.h"

#include "Support/Qt/QtTestMain.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

using namespace LayerdeskTest;

namespace
{
// A widget that counts the presses the editor lets through.
class PressCounter : public QWidget
{
public:
  int presses = 0;

protected:
  // The base handler isn't called, so the press stays accepted. A press that picks a marker is
  // kept by the editor and leaves the count at 0.
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Size the widget before calling this: setPoints holds the points inside the widget's bounds at
// that moment. A 15 x 15 marker reaches 7.5 to each side of its point.
HoverPoints* editorOn(QWidget& w, HoverPoints::PointShape shape, const QPolygonF& points)
{
  auto* editor = new HoverPoints(&w, shape);
  editor->setPointSize(QSizeF(15, 15));
  editor->setPoints(points);
  return editor;
}
} // namespace

// Lets the enum travel through a QVariant, which addColumn and QFETCH rely on. It has to stand at
// global scope, ahead of the first use.
Q_DECLARE_METATYPE(HoverPoints::PointShape)

class ControlPointsTest : public QObject
{
  Q_OBJECT

private slots:
  void pressHitsTheMarkerShape_data()
  {
    QTest::addColumn<HoverPoints::PointShape>("shape");
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("picked");
    QTest::addColumn<int>("passedOn");
    // 7 to the right of the centre is within the radius of 7.5.
    QTest::newRow("circle, inside") << HoverPoints::CircleShape << QPointF(107, 100) << int(Qt::LeftButton) << 0 << 0;
    // 7 right and 7 down is about 9.9 from the centre: outside the circle, yet inside the square
    // around it.
    QTest::newRow("circle, square corner") << HoverPoints::CircleShape << QPointF(107, 107) << int(Qt::LeftButton) << -1
                                           << 1;
    QTest::newRow("rectangle, square corner")
        << HoverPoints::RectangleShape << QPointF(107, 107) << int(Qt::LeftButton) << 0 << 0;
    QTest::newRow("circle, far off") << HoverPoints::CircleShape << QPointF(150, 150) << int(Qt::LeftButton) << -1 << 1;
    QTest::newRow("right button on the marker")
        << HoverPoints::CircleShape << QPointF(100, 100) << int(Qt::RightButton) << -1 << 1;
    QTest::newRow("middle button on the marker")
        << HoverPoints::CircleShape << QPointF(100, 100) << int(Qt::MiddleButton) << -1 << 1;
  }
  void pressHitsTheMarkerShape()
  {
    QFETCH(HoverPoints::PointShape, shape);
    QFETCH(QPointF, at);
    QFETCH(int, button);
    QFETCH(int, picked);
    QFETCH(int, passedOn);
    PressCounter w;
    w.resize(300, 200);
    HoverPoints* editor = editorOn(w, shape, QPolygonF() << QPointF(100, 100));
    QSignalSpy changed(editor, &HoverPoints::pointsChanged);
    // Pressed without a release, since a release sets the current index back to -1.
    press(&w, at, static_cast<Qt::MouseButton>(button));
    QCOMPARE(editor->getCurrentIndex(), picked);
    QCOMPARE(w.presses, passedOn);
    // Neither added nor removed, whatever the button.
    QCOMPARE(editor->getPoints(), QPolygonF() << QPointF(100, 100));
    // Picking a marker isn't a change; the signal comes only once a point moves.
    QCOMPARE(changed.count(), 0);
  }

  void overlappingMarkersGiveTheLowerIndex()
  {
    PressCounter w;
    w.resize(300, 200);
    HoverPoints* editor = editorOn(w, HoverPoints::CircleShape, QPolygonF() << QPointF(50, 50) << QPointF(54, 50));
    // (52, 50) lies 2 from both centres, so distance can't decide and the index does.
    press(&w, QPointF(52, 50), Qt::LeftButton);
    QCOMPARE(editor->getCurrentIndex(), 0);
    release(&w, QPointF(52, 50));
    QCOMPARE(editor->getCurrentIndex(), -1);
  }

  void dragStaysInsideTheWidget_data()
  {
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<QPointF>("placed");
    // Each axis is bounded on its own: x from -20 to 0, y from 500 to the height, 200.
    QTest::newRow("below left") << QPointF(-20, 500) << QPointF(0, 200);
    QTest::newRow("above right") << QPointF(400, -3) << QPointF(300, 0);
    // The bounds include the width and height themselves, one beyond the last pixel at (299, 199).
    QTest::newRow("on the far edges") << QPointF(300, 200) << QPointF(300, 200);
    // Fractions of a pixel survive the drag.
    QTest::newRow("inside") << QPointF(12.5, 7.25) << QPointF(12.5, 7.25);
  }
  void dragStaysInsideTheWidget()
  {
    QFETCH(QPointF, to);
    QFETCH(QPointF, placed);
    PressCounter w;
    w.resize(300, 200);
    HoverPoints* editor = editorOn(w, HoverPoints::CircleShape, QPolygonF() << QPointF(100, 100));
    QSignalSpy changed(editor, &HoverPoints::pointsChanged);
    press(&w, QPointF(100, 100), Qt::LeftButton);
    move(&w, to);
    QCOMPARE(editor->getPoints().at(0), placed);
    QCOMPARE(changed.count(), 1);
    // The signal carries the whole polygon, with the point already bounded.
    QCOMPARE(changed.at(0).at(0).value<QPolygonF>(), QPolygonF() << placed);
    release(&w, to);
    // (5, 5) is within the bounds, so a drag still going on would show up as a new position.
    move(&w, QPointF(5, 5));
    QCOMPARE(editor->getPoints().at(0), placed); // no drag after the release
  }

  void pointsAreHeldInsideWhenSet()
  {
    PressCounter w;
    w.resize(300, 200);
    HoverPoints* editor = editorOn(w, HoverPoints::CircleShape, QPolygonF() << QPointF(-5, 250) << QPointF(10, 20));
    QCOMPARE(editor->getPoints(), QPolygonF() << QPointF(0, 200) << QPointF(10, 20));
  }

  void unboundedMoveKeepsThePointAsGiven()
  {
    PressCounter w;
    w.resize(300, 200);
    HoverPoints* editor = editorOn(w, HoverPoints::CircleShape, QPolygonF() << QPointF(100, 100));
    QSignalSpy changed(editor, &HoverPoints::pointsChanged);
    editor->unboundedMovePoint(0, QPointF(-20, 500), true);
    QCOMPARE(editor->getPoints().at(0), QPointF(-20, 500));
    QCOMPARE(changed.count(), 1);
    // The last argument decides about the signal: with false the point moves and the count stays
    // at 1.
    editor->unboundedMovePoint(0, QPointF(1, 2), false);
    QCOMPARE(changed.count(), 1);
    // The same target as the first unbounded move, now held at (0, 200).
    editor->movePoint(0, QPointF(-20, 500), true);
    QCOMPARE(editor->getPoints().at(0), QPointF(0, 200));
    QCOMPARE(changed.count(), 2);
  }

  void resizeScalesThePointsWithOneSignal_data()
  {
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<QPointF>("placed");
    QTest::addColumn<int>("emitted");
    // Each axis has its own ratio: 50 * 400 / 200 = 100 and 50 * 300 / 100 = 150.
    QTest::newRow("grow") << QSize(200, 100) << QSize(400, 300) << QPointF(50, 50) << QPointF(100, 150) << 1;
    QTest::newRow("shrink") << QSize(400, 300) << QSize(200, 100) << QPointF(100, 150) << QPointF(50, 50) << 1;
    // An old width of 0 gives no ratio to scale by, so the points stay and no signal is sent.
    QTest::newRow("from empty") << QSize(0, 100) << QSize(400, 300) << QPointF(50, 50) << QPointF(50, 50) << 0;
    QTest::newRow("from invalid") << QSize(-1, -1) << QSize(400, 300) << QPointF(50, 50) << QPointF(50, 50) << 0;
  }
  void resizeScalesThePointsWithOneSignal()
  {
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    QFETCH(QPointF, point);
    QFETCH(QPointF, placed);
    QFETCH(int, emitted);
    PressCounter w;
    w.resize(to); // the bounds in force when the event arrives
    HoverPoints* editor = editorOn(w, HoverPoints::CircleShape, QPolygonF() << point << QPointF(10, 10));
    // Undoes the bounding in setPoints. In the shrink row (100, 150) would be held at (100, 100)
    // in the 200 x 100 widget and then scale to y 33.3, not 50. It is silent and comes before the
    // spy, so it isn't counted.
    editor->unboundedMovePoint(0, point, false);
    QSignalSpy changed(editor, &HoverPoints::pointsChanged);
    // QResizeEvent takes the new size first, then the old one. sendEvent delivers at once, so the
    // result can be checked on the next line.
    QResizeEvent e(to, from);
    QCoreApplication::sendEvent(&w, &e);
    QCOMPARE(editor->getPoints().at(0), placed);
    // Two points are scaled, yet one signal covers both.
    QCOMPARE(changed.count(), emitted);
  }

  void markersAreDrawnOverTheWidget()
  {
    PressCounter w;
    w.resize(60, 40);
    w.setAutoFillBackground(true);
    QPalette p = w.palette();
    p.setColor(QPalette::Window, Qt::white);
    w.setPalette(p);
    auto* editor = new HoverPoints(&w, HoverPoints::CircleShape);
    editor->setPointSize(QSizeF(15, 15));
    editor->setPointPen(QPen(Qt::black, 0));
    editor->setPointBrush(QBrush(Qt::black));
    editor->setPoints(QPolygonF() << QPointF(20, 20));
    // grab() paints the widget without showing it. The marker spans 12.5 to 27.5 in x and y, which
    // leaves (50, 30) as background.
    const QImage shown = w.grab().toImage();
    QCOMPARE(QColor(shown.pixel(20, 20)), QColor(Qt::black));
    QCOMPARE(QColor(shown.pixel(50, 30)), QColor(Qt::white));
    QImage image(60, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    // Draws the markers alone onto an image of the caller's, without the widget's own painting.
    editor->paintPoints(image);
    QCOMPARE(QColor(image.pixel(20, 20)), QColor(Qt::black));
    QCOMPARE(QColor(image.pixel(5, 5)), QColor(Qt::white));
  }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
VLN_QTEST_MAIN(ControlPointsTest)
#include "ControlPointsTest.moc"
