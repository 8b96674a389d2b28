// The composition canvas: scaling, painting, the drag of the moving image,
// rotation about the control point and saving what is shown.
#include "VLNCompositionRenderer.h"

#include "HoverPoints.h"

#include "VLN/SliceModel/VLNPixelGrid.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QMouseEvent>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
// The unzoomed pixel that x / zoom falls in, by the rule that places tiles
// and the moving image (a position a hair short of a whole pixel, from float
// error, is that pixel), held to the int range.
int unzoomed(double x, double zoom)
{
  int64_t pixel = 0;
  if(!VLNPixelGrid::pixelIndex(x / zoom, pixel))
  {
    const double v = x / zoom;
    return std::isnan(v) ? 0 : (v < 0.0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max());
  }
  return static_cast<int>(std::max<int64_t>(std::numeric_limits<int>::min(),
                                            std::min<int64_t>(std::numeric_limits<int>::max(), pixel)));
}
} // namespace

VLNCompositionRenderer::VLNCompositionRenderer(QWidget* parent)
: QWidget(parent)
{
  ctrlPoints << QPointF(0, 0);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QPixmap VLNCompositionRenderer::scaled(const QPixmap& pixmap) const
{
  const int w = static_cast<int>(pixmap.width() * zoomFactor);
  const int h = static_cast<int>(pixmap.height() * zoomFactor);
  if(pixmap.isNull() || w <= 0 || h <= 0)
  {
    return QPixmap();
  }
  return pixmap.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void VLNCompositionRenderer::setFixedImage(const QPixmap& pixmap)
{
  fixedImage = pixmap;
  fixedScaled = scaled(fixedImage);
  const QSize size = fixedScaled.size();
  setMinimumSize(size);
  setBaseSize(size);
  setGeometry(QRect(geometry().topLeft(), size));
  resize(size);
  updateGeometry();
  update();
}

void VLNCompositionRenderer::setMovingImage(const QPixmap& pixmap)
{
  movingImage = pixmap;
  movingScaled = scaled(movingImage);
  initHoverPoints();
  update();
}

void VLNCompositionRenderer::setZoomFactor(double factor)
{
  if(!(factor > 0.0) || !std::isfinite(factor))
  {
    return;
  }
  zoomFactor = factor;
  setFixedImage(fixedImage);
  setMovingImage(movingImage);
}

void VLNCompositionRenderer::setMovingImageOffset(float x, float y)
{
  movingPos = QPointF(x, y);
  draggedSincePlacement = false;
}

void VLNCompositionRenderer::moveDraggedImage(const QPointF& position)
{
  movingPos = position;
  update();
}

void VLNCompositionRenderer::setMovingImagePos(const QPointF& position)
{
  movingPos = position;
  update();
  emit updateOffsets(unzoomed(movingPos.x(), zoomFactor), unzoomed(movingPos.y(), zoomFactor));
}

void VLNCompositionRenderer::clearFixedImage()
{
  setFixedImage(QPixmap());
}

void VLNCompositionRenderer::clearMovingImage()
{
  movingImage = QPixmap();
  movingScaled = QPixmap();
  dragging = 0;
  draggedSincePlacement = false;
  // The marker is the slice's centre of rotation; the next moving image
  // gets a new editor.
  dropHoverPoints();
  update();
}

void VLNCompositionRenderer::clearImages()
{
  clearFixedImage();
  clearMovingImage();
}

void VLNCompositionRenderer::dropHoverPoints()
{
  if(hoverPoints != nullptr)
  {
    disconnect(hoverPoints, &HoverPoints::pointsChanged, this, &VLNCompositionRenderer::updateCtrlPoints);
    hoverPoints->setParent(nullptr);
    delete hoverPoints;
    hoverPoints = nullptr;
  }
}

void VLNCompositionRenderer::initHoverPoints()
{
  dropHoverPoints();
  hoverPoints = new HoverPoints(this, HoverPoints::CircleShape);
  hoverPoints->setPointSize(QSizeF(15, 15));
  hoverPoints->setPointBrush(QBrush(QColor(151, 0, 0, 155)));
  hoverPoints->setPointPen(QPen(QColor(255, 100, 50, 155), 0));
  hoverPoints->setPoints(ctrlPoints);
  connect(hoverPoints, &HoverPoints::pointsChanged, this, &VLNCompositionRenderer::updateCtrlPoints);
}

void VLNCompositionRenderer::paint(QPainter* painter)
{
  painter->setPen(Qt::NoPen);
  painter->drawPixmap(QRect(0, 0, width(), height()), fixedScaled);
  painter->setCompositionMode(compositionMode);
  const QPointF centre = ctrlPoints.isEmpty() ? QPointF() : ctrlPoints.first();
  painter->translate(centre);
  painter->rotate(rotation);
  painter->translate(-centre);
  painter->drawPixmap(movingPos, movingScaled);
}

void VLNCompositionRenderer::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  paint(&painter);
}

void VLNCompositionRenderer::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
}

void VLNCompositionRenderer::mousePressEvent(QMouseEvent* event)
{
  const QPointF p = event->localPos();
  if(QRectF(movingPos, QSizeF(movingScaled.width(), movingScaled.height())).contains(p))
  {
    dragging = 1;
    dragStartPointer = event->screenPos();
    dragStartPos = movingPos;
  }
  else
  {
    dragging = 0;
  }
}

QPointF VLNCompositionRenderer::draggedPosition(const QPointF& pointer) const
{
  // The whole move since the press, in screen pixels, converted once into whole
  // image pixels: the slice is where the pointer took it, however many motions
  // the mouse reported on the way and at any zoom, and it is shown at the pixel
  // that it would be stored at.
  const QPointF moved = pointer - dragStartPointer;
  const double pixels[2] = {std::round(moved.x() / zoomFactor), std::round(moved.y() / zoomFactor)};
  return dragStartPos + QPointF(pixels[0] * zoomFactor, pixels[1] * zoomFactor);
}

void VLNCompositionRenderer::mouseMoveEvent(QMouseEvent* event)
{
  if(dragging == 1)
  {
    setMovingImagePos(draggedPosition(event->screenPos()));
    draggedSincePlacement = true;
  }
}

void VLNCompositionRenderer::mouseReleaseEvent(QMouseEvent*)
{
  dragging = 0;
  setMovingImagePos(movingPos);
}

void VLNCompositionRenderer::setRotation(double degrees)
{
  const double delta = degrees - rotation;
  rotation = degrees;
  if(hoverPoints != nullptr)
  {
    QPolygonF points = hoverPoints->getPoints();
    if(!points.isEmpty())
    {
      const QPointF centre = points.first();
      QTransform turn;
      turn.translate(centre.x(), centre.y());
      turn.rotate(delta);
      turn.translate(-centre.x(), -centre.y());
      points = turn.map(points);
    }
    hoverPoints->setPoints(points);
  }
  update();
}

void VLNCompositionRenderer::changeRotation(double degrees)
{
  setRotation(degrees);
}

void VLNCompositionRenderer::updateCtrlPoints(const QPolygonF& points)
{
  ctrlPoints = points;
}

bool VLNCompositionRenderer::saveToFile(const QString& path, QString* whyNot)
{
  QImage image(size(), QImage::Format_ARGB32_Premultiplied);
  if(!image.isNull())
  {
    // Where no image covers the canvas the file is transparent, never stale memory.
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      paint(&painter);
    }
    if(hoverPoints != nullptr)
    {
      hoverPoints->paintPoints(image);
    }
  }
  const QString why = writeImage(image, path);
  if(whyNot != nullptr)
  {
    *whyNot = why;
  }
  return why.isEmpty();
}

QString VLNCompositionRenderer::writeImage(const QImage& image, const QString& path)
{
  if(image.isNull())
  {
    return tr("the canvas shows no image");
  }
  const QFileInfo info(path);
  const QByteArray format = info.suffix().toLower().toLatin1();
  if(format.isEmpty())
  {
    return tr("the file name has no suffix that names an image format, such as .tif");
  }
  if(!QImageWriter::supportedImageFormats().contains(format))
  {
    return tr("no image format is known for the suffix .%1").arg(info.suffix());
  }
  const QFileInfo folder(info.absolutePath());
  if(!folder.exists())
  {
    return tr("the folder %1 does not exist").arg(QDir::toNativeSeparators(folder.filePath()));
  }
  if(!folder.isDir())
  {
    return tr("%1 is not a folder").arg(QDir::toNativeSeparators(folder.filePath()));
  }
  // Written beside the file and put in its place when complete: a failed
  // save leaves a file of that name as it was.
  QSaveFile file(path);
  file.setDirectWriteFallback(true);
  if(!file.open(QIODevice::WriteOnly))
  {
    return file.errorString();
  }
  QImageWriter writer(&file, format);
  if(!writer.write(image))
  {
    const QString error = writer.errorString();
    file.cancelWriting();
    return error;
  }
  if(!file.commit())
  {
    return file.errorString();
  }
  return QString();
}
