// The panel of the moving slice: besides the shared facts and ROI it shows
// the registered origin (where the slice's mosaic origin lies after the
// user's drag, what the write-back stores), the centre of rotation and the
// rotation in degrees.
#ifndef VLN_LAYERDESK_QVLNMOVINGSLICEBOX_H
#define VLN_LAYERDESK_QVLNMOVINGSLICEBOX_H

#include "QVLNSliceBox.h"
#include "ui_QVLNMovingSliceBox.h"

#include <QPolygonF>

class QDoubleSpinBox;

class QVLNMovingSliceBox : public QVLNSliceBox
{
  Q_OBJECT

public:
  explicit QVLNMovingSliceBox(QWidget* parent = nullptr);

  QDoubleSpinBox* rotationSB = nullptr;
  // Starts the write-back of the registered origin.
  QPushButton* storeAlignedButton = nullptr;

  // The canvas zoom, written by the window's zoom slot.
  double zoomFactor = 1.0;
  // The fixed panel's ROI origin, written by the window before it places the
  // moving image.
  float fixedRoiOrigin[2] = {0.0f, 0.0f};

  void getAsAligned(float& x, float& y) const;
  void getRotationValues(float& centreX, float& centreY, float& degrees) const;
  // The registered origin goes back to the slice's own mosaic origin: what a
  // placement of the moving image shows before any drag.
  void resetRegisteredOrigin();
  void clearSliceInfo() override;

public slots:
  // The canvas reports the moving image's place in unzoomed image pixels.
  void updateOrigins(int x, int y);
  // The control-point editor reports its points; point 0 is the centre.
  void updateCenterOfRotation(const QPolygonF& points);

protected:
  void _blockSignals(bool block) override;
  void takeSliceValues() override;
  void showSliceValues() override;

protected slots:
  void on_asAlignedX_textChanged(const QString& text);
  void on_asAlignedY_textChanged(const QString& text);

private:
  void showRegisteredOrigin();

  Ui::QVLNMovingSliceBox form;
  float asAligned[2] = {0.0f, 0.0f};
  float centerOfRotation[2] = {0.0f, 0.0f};
  float rotationDegrees = 0.0f;
};

#endif
