// The composition canvas: the fixed slice's region image at the top-left and
// the moving slice's on top of it, shifted by the user's drag, turned about
// control point 0 and blended with a painter composition mode. Dragging the
// moving image reports its place in unzoomed image pixels (updateOffsets).
#ifndef VLN_LAYERDESK_VLNCOMPOSITIONRENDERER_H
#define VLN_LAYERDESK_VLNCOMPOSITIONRENDERER_H

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointF>
#include <QPolygonF>
#include <QString>
#include <QWidget>

class HoverPoints;

class VLNCompositionRenderer : public QWidget
{
  Q_OBJECT

public:
  explicit VLNCompositionRenderer(QWidget* parent = nullptr);

  // Written by the window's mode list, which then repaints the canvas.
  QPainter::CompositionMode compositionMode = QPainter::CompositionMode_Exclusion;

  // Keep the image and show it scaled by the zoom; the canvas takes the size
  // of the scaled fixed image, and a new moving image gets a new editor.
  void setFixedImage(const QPixmap& pixmap);
  void setMovingImage(const QPixmap& pixmap);
  // Scales both kept images anew. A factor that is not positive is ignored.
  void setZoomFactor(double factor);
  // Places the moving image (zoomed canvas pixels) without a repaint or a
  // signal; this placement also forgets any drag made before.
  void setMovingImageOffset(float x, float y);
  // Moves the moving image (zoomed canvas pixels) and repaints, without a
  // signal, keeping whether it was dragged: a zoom change of a dragged image.
  void moveDraggedImage(const QPointF& position);
  // Places the moving image, repaints and reports the unzoomed position.
  void setMovingImagePos(const QPointF& position);
  // Whether a drag moved the moving image since it was last placed.
  bool movingImageDragged() const { return draggedSincePlacement; }
  // Forget one side's image (a load that failed) or both (an open that
  // stopped part-way). Without a moving image there is no drag and no
  // control-point marker: nothing of a slice that is not held is shown.
  void clearFixedImage();
  void clearMovingImage();
  void clearImages();

  HoverPoints* getHoverPoints() const { return hoverPoints; }
  // The canvas as shown, markers included, in the format the suffix names.
  // A file is replaced only by a complete image; false with why (when given)
  // saying why nothing was written.
  bool saveToFile(const QString& path, QString* whyNot = nullptr);

  void setRotation(double degrees);
  double getRotation() const { return rotation; }
  QPointF getMovingImagePos() const { return movingPos; }
  const QPixmap& getFixedImage() const { return fixedImage; }
  const QPixmap& getMovingImage() const { return movingImage; }
  const QPixmap& getFixedScaled() const { return fixedScaled; }
  const QPixmap& getMovingScaled() const { return movingScaled; }
  const QPolygonF& getCtrlPoints() const { return ctrlPoints; }

  virtual void paint(QPainter* painter);

  // Read by the window to place the moving image.
  double zoomFactor = 1.0;

signals:
  void updateOffsets(int x, int y);

public slots:
  void changeRotation(double degrees);
  void updateCtrlPoints(const QPolygonF& points);

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QPixmap scaled(const QPixmap& pixmap) const;
  // Where a drag puts the moving image with the pointer at that screen point.
  QPointF draggedPosition(const QPointF& pointer) const;
  void initHoverPoints();
  void dropHoverPoints();
  // "" when the image went to the file whole, or why it did not.
  static QString writeImage(const QImage& image, const QString& path);

  QPixmap fixedScaled;
  QPixmap fixedImage;
  QPixmap movingScaled;
  QPixmap movingImage;
  QPointF movingPos;
  // At the press that started the drag: the pointer on the screen and the
  // moving image's place.
  QPointF dragStartPointer;
  QPointF dragStartPos;
  int dragging = 0;
  QPolygonF ctrlPoints;
  HoverPoints* hoverPoints = nullptr;
  double rotation = 0.0;
  bool draggedSincePlacement = false;
};

#endif
