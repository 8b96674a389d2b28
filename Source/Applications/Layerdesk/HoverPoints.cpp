// The control-point editor: hit test, drag inside the widget, resize
// scaling and marker drawing.
#include "HoverPoints.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QWidget>

// Keeps a list of points and runs their editing from the watched widget's own events, which reach
// eventFilter first. A left press stores the hit marker's index in currentIndex, mouse moves send
// that point through movePoint, and a release resets the index to -1. Changes leave through
// firePointChange, whose signal also schedules the widget's repaint. That repaint comes back to
// the filter as a paint event, on which the markers are drawn over the widget's own picture.
HoverPoints::HoverPoints(QWidget* w, PointShape s)
: QObject(w)
, widget(w)
, shape(s)
{
  widget->installEventFilter(this);
  connect(this, &HoverPoints::pointsChanged, widget, QOverload<>::of(&QWidget::update));
}

QPointF HoverPoints::bound(const QPointF& p) const
{
  // The far edges belong to the range: in a widget 200 wide, x = 250 becomes 200 and x = -3
  // becomes 0.
  const QRectF bounds(0, 0, widget->width(), widget->height());
  QPointF q = p;
  if(q.x() < bounds.left())
  {
    q.setX(bounds.left());
  }
  else if(q.x() > bounds.left() + bounds.width())
  {
    q.setX(bounds.left() + bounds.width());
  }
  if(q.y() < bounds.top())
  {
    q.setY(bounds.top());
  }
  else if(q.y() > bounds.top() + bounds.height())
  {
    q.setY(bounds.top() + bounds.height());
  }
  return q;
}

QRectF HoverPoints::markerRect(const QPointF& p) const
{
  return QRectF(p.x() - pointSize.width() / 2, p.y() - pointSize.height() / 2, pointSize.width(),
                pointSize.height());
}

int HoverPoints::pointAt(const QPointF& position) const
{
  // Where markers overlap, the lowest index wins, although paintPoints draws the later ones on
  // top.
  for(int i = 0; i < points.size(); ++i)
  {
    QPainterPath marker;
    if(shape == CircleShape)
    {
      marker.addEllipse(markerRect(points.at(i)));
    }
    else
    {
      marker.addRect(markerRect(points.at(i)));
    }
    if(marker.contains(position))
    {
      return i;
    }
  }
  return -1;
}

bool HoverPoints::eventFilter(QObject* object, QEvent* event)
{
  if(object != widget || widget == nullptr)
  {
    return false;
  }
  switch(event->type())
  {
  case QEvent::MouseButtonPress:
  {
    auto* me = static_cast<QMouseEvent*>(event);
    const int index = pointAt(me->localPos());
    if(me->button() == Qt::LeftButton && index >= 0)
    {
      currentIndex = index;
      // The widget does not see a press that picks up a marker; other presses pass on to it.
      return true;
    }
    return false;
  }
  case QEvent::MouseButtonRelease:
    currentIndex = -1;
    return false;
  case QEvent::MouseMove:
    if(currentIndex >= 0)
    {
      movePoint(currentIndex, static_cast<QMouseEvent*>(event)->localPos(), true);
    }
    return false;
  case QEvent::Resize:
  {
    auto* re = static_cast<QResizeEvent*>(event);
    // A first resize comes from an invalid size (-1 x -1): nothing to scale from.
    if(re->oldSize().width() <= 0 || re->oldSize().height() <= 0)
    {
      return false;
    }
    // Converted before dividing, since whole numbers would cut 300 / 200 to 1; with 1.5, a point
    // at x = 50 moves to 75.
    const qreal sx = qreal(re->size().width()) / re->oldSize().width();
    const qreal sy = qreal(re->size().height()) / re->oldSize().height();
    for(int i = 0; i < points.size(); ++i)
    {
      const QPointF p = points.at(i);
      // The widget already has its new size here, so the bound applied is the new rectangle.
      // Listeners get one signal after the loop, not one with half the points scaled.
      movePoint(i, QPointF(p.x() * sx, p.y() * sy), false);
    }
    firePointChange();
    return false;
  }
  case QEvent::Paint:
  {
    // Let the widget paint first (the filter steps aside meanwhile), then the markers.
    QWidget* that = widget;
    // The nested sendEvent enters this filter again; the null pointer makes it return false there,
    // so the event reaches the widget instead of recursing.
    widget = nullptr;
    QCoreApplication::sendEvent(that, event);
    widget = that;
    paintPoints();
    // The widget has already handled this event; passing it on would paint it again, over the
    // markers.
    return true;
  }
  default:
    return false;
  }
}

void HoverPoints::setPoints(const QPolygonF& newPoints)
{
  points.clear();
  for(const QPointF& p : newPoints)
  {
    points << bound(p);
  }
}

void HoverPoints::movePoint(int index, const QPointF& point, bool emitUpdate)
{
  // A drag may still hold an index from before setPoints put in a shorter list.
  if(index < 0 || index >= points.size())
  {
    return;
  }
  points[index] = bound(point);
  if(emitUpdate)
  {
    firePointChange();
  }
}

void HoverPoints::unboundedMovePoint(int index, const QPointF& point, bool emitUpdate)
{
  if(index < 0 || index >= points.size())
  {
    return;
  }
  points[index] = point;
  if(emitUpdate)
  {
    firePointChange();
  }
}

void HoverPoints::firePointChange()
{
  emit pointsChanged(points);
}

void HoverPoints::paintPoints(QPainter& painter)
{
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(pointPen);
  painter.setBrush(pointBrush);
  for(const QPointF& p : points)
  {
    if(shape == CircleShape)
    {
      painter.drawEllipse(markerRect(p));
    }
    else
    {
      painter.drawRect(markerRect(p));
    }
  }
}

void HoverPoints::paintPoints()
{
  // Qt lets a painter open on a widget only during its paint event, so this overload belongs
  // inside that handling.
  QPainter painter(widget);
  paintPoints(painter);
}

void HoverPoints::paintPoints(QImage& image)
{
  // Markers land at widget coordinates, with no scaling to the image's size.
  QPainter painter(&image);
  paintPoints(painter);
}
