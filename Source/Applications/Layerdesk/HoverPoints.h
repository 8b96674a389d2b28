// Draggable control points drawn over any widget. Installed as the widget's
// event filter, so the widget needs no code of its own: the markers are drawn
// after the widget paints, a left press on a marker picks it up, and every
// change is announced by pointsChanged. Points are never added or removed.
#ifndef VLN_LAYERDESK_HOVERPOINTS_H
#define VLN_LAYERDESK_HOVERPOINTS_H

#include <QBrush>
#include <QObject>
#include <QPen>
#include <QPolygonF>
#include <QSizeF>

class QImage;
class QPainter;
class QWidget;

class HoverPoints : public QObject
{
  Q_OBJECT

public:
  enum PointShape
  {
    CircleShape = 0,
    RectangleShape = 1
  };

  // Becomes a child and the event filter of widget; its changes repaint it.
  HoverPoints(QWidget* widget, PointShape shape);

  bool eventFilter(QObject* object, QEvent* event) override;

  // Each point held inside the widget's rectangle; emits nothing.
  void setPoints(const QPolygonF& points);
  const QPolygonF& getPoints() const { return points; }
  // Point index := point, held inside the widget's rectangle.
  void movePoint(int index, const QPointF& point, bool emitUpdate);
  // Point index := point as given, even outside the widget.
  void unboundedMovePoint(int index, const QPointF& point, bool emitUpdate);
  void firePointChange();

  void paintPoints();
  void paintPoints(QImage& image);

  void setPointSize(const QSizeF& size) { pointSize = size; }
  void setPointPen(const QPen& pen) { pointPen = pen; }
  void setPointBrush(const QBrush& brush) { pointBrush = brush; }
  int getCurrentIndex() const { return currentIndex; }

signals:
  void pointsChanged(const QPolygonF& points);

private:
  QPointF bound(const QPointF& point) const;
  // Index of the first marker that holds the position, -1 for none.
  int pointAt(const QPointF& position) const;
  QRectF markerRect(const QPointF& point) const;
  void paintPoints(QPainter& painter);

  QWidget* widget;
  QPolygonF points;
  PointShape shape;
  QSizeF pointSize;
  QPen pointPen;
  QBrush pointBrush;
  int currentIndex = -1;
};

#endif
