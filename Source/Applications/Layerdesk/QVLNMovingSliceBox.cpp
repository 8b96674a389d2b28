// The moving slice panel: registered origin, centre of rotation, rotation.
#include "QVLNMovingSliceBox.h"

#include <QDoubleSpinBox>
#include <QLineEdit>

#include <iostream>

namespace
{
const double k_Pi = 3.141592653589793;
}

QVLNMovingSliceBox::QVLNMovingSliceBox(QWidget* parent)
: QVLNSliceBox(parent)
{
  setUpForm(form);
  rotationSB = form.rotationSB;
  storeAlignedButton = form.storeAlignedButton;
}

void QVLNMovingSliceBox::getAsAligned(float& x, float& y) const
{
  x = asAligned[0];
  y = asAligned[1];
}

void QVLNMovingSliceBox::getRotationValues(float& centreX, float& centreY, float& degrees) const
{
  centreX = centerOfRotation[0];
  centreY = centerOfRotation[1];
  degrees = rotationDegrees;
}

void QVLNMovingSliceBox::takeSliceValues()
{
  sliceInfo->getCenterOfRotation(centerOfRotation);
  float angle = 0.0f;
  sliceInfo->getRotationAngleRadians(angle);
  // + 0.0 so that an unturned slice shows 0, not -0.
  rotationDegrees = static_cast<float>(-static_cast<double>(angle) * 180.0 / k_Pi + 0.0);
  asAligned[0] = mosaicOrigin[0];
  asAligned[1] = mosaicOrigin[1];
}

void QVLNMovingSliceBox::showSliceValues()
{
  QVLNSliceBox::showSliceValues();
  form.centerOfRotX->setText(numberText(centerOfRotation[0]));
  form.centerOfRotY->setText(numberText(centerOfRotation[1]));
  rotationSB->setValue(rotationDegrees);
  showRegisteredOrigin();
}

void QVLNMovingSliceBox::_blockSignals(bool block)
{
  QVLNSliceBox::_blockSignals(block);
  form.centerOfRotX->blockSignals(block);
  form.centerOfRotY->blockSignals(block);
  rotationSB->blockSignals(block);
}

void QVLNMovingSliceBox::showRegisteredOrigin()
{
  // A reset is no edit: the trace lines are for what the canvas reports.
  const QSignalBlocker bx(form.asAlignedX);
  const QSignalBlocker by(form.asAlignedY);
  form.asAlignedX->setText(numberText(asAligned[0]));
  form.asAlignedY->setText(numberText(asAligned[1]));
}

void QVLNMovingSliceBox::resetRegisteredOrigin()
{
  asAligned[0] = mosaicOrigin[0];
  asAligned[1] = mosaicOrigin[1];
  showRegisteredOrigin();
}

void QVLNMovingSliceBox::clearSliceInfo()
{
  QVLNSliceBox::clearSliceInfo();
  asAligned[0] = 0.0f;
  asAligned[1] = 0.0f;
}

void QVLNMovingSliceBox::updateOrigins(int x, int y)
{
  if(!sliceInfo)
  {
    return;
  }
  asAligned[0] = static_cast<float>(x) * mosaicScaling[0] + mosaicOrigin[0] - (roiOrigin[0] - fixedRoiOrigin[0]);
  asAligned[1] = static_cast<float>(y) * mosaicScaling[1] + mosaicOrigin[1] - (roiOrigin[1] - fixedRoiOrigin[1]);
  form.asAlignedX->setText(numberText(asAligned[0]));
  form.asAlignedY->setText(numberText(asAligned[1]));
}

void QVLNMovingSliceBox::updateCenterOfRotation(const QPolygonF& points)
{
  if(points.isEmpty() || !(zoomFactor > 0.0))
  {
    return;
  }
  const QPointF p = points.first();
  const float cx = static_cast<float>(fixedRoiOrigin[0] + mosaicScaling[0] * p.x() / zoomFactor);
  const float cy = static_cast<float>(fixedRoiOrigin[1] + mosaicScaling[1] * p.y() / zoomFactor);
  form.centerOfRotX->setText(numberText(cx));
  form.centerOfRotY->setText(numberText(cy));
}

void QVLNMovingSliceBox::on_asAlignedX_textChanged(const QString& text)
{
  std::cout << "on_asAlignedX_textChanged: " << text.toLatin1().constData() << std::endl;
}

void QVLNMovingSliceBox::on_asAlignedY_textChanged(const QString& text)
{
  std::cout << "on_asAlignedY_textChanged: " << text.toLatin1().constData() << std::endl;
}
