// The moving slice panel: registered origin, centre of rotation, rotation.
#include "QVLNMovingSliceBox.h"

#include <QDoubleSpinBox>
#include <QLineEdit>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{
const double k_Pi = 3.141592653589793;
}

QVLNMovingSliceBox::QVLNMovingSliceBox(QWidget* parent)
: QVLNSliceBox(parent)
{
  // Creates the widgets, so the two pointers below can be taken only after it.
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

// Runs from setSliceInfo once mosaicOrigin holds the new slice's values, because the registered
// origin starts as a copy of them. The angle changes sign as well as unit: 0.5 radians becomes
// about -28.65 degrees.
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
  // setSliceInfo has blocked the box's signals through _blockSignals, so showing a slice does not
  // report a rotation change.
  rotationSB->setValue(rotationDegrees);
  showRegisteredOrigin();
}

// Leaves out the two registered origin fields: the methods that reset or clear them use their own
// blockers, while updateOrigins lets their signals through to the trace slots.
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
  // The registered origin, the centre and the turn were the slice's.
  asAligned[0] = 0.0f;
  asAligned[1] = 0.0f;
  centerOfRotation[0] = 0.0f;
  centerOfRotation[1] = 0.0f;
  rotationDegrees = 0.0f;
  // Covers the centre fields and the rotation box, so that emptying them is not reported as a
  // change; the two blockers below do the same for the registered origin.
  _blockSignals(true);
  const QSignalBlocker bx(form.asAlignedX);
  const QSignalBlocker by(form.asAlignedY);
  form.asAlignedX->clear();
  form.asAlignedY->clear();
  form.centerOfRotX->clear();
  form.centerOfRotY->clear();
  rotationSB->setValue(0.0);
  _blockSignals(false);
}

// Turns the moving image's pixel place into microns, per axis: fixed ROI origin + pixels * scale +
// (mosaic origin - own ROI origin). The last term is there because the image starts at the ROI,
// not at the mosaic origin. With a fixed origin of 1000, 20 pixels at 0.5, a mosaic origin of 300
// and a ROI origin of 250, the result is 1000 + 10 + 50 = 1060.
void QVLNMovingSliceBox::updateOrigins(int x, int y)
{
  if(!sliceInfo)
  {
    return;
  }
  // In double from the stored floats, relative to the origins: near stage
  // coordinates of 1e5 microns a float sum would move the slice by itself.
  double shown[2] = {0.0, 0.0};
  double largest[2] = {0.0, 0.0};
  const int pixels[2] = {x, y};
  for(int i = 0; i < 2; ++i)
  {
    const double step = static_cast<double>(pixels[i]) * static_cast<double>(mosaicScaling[i]);
    const double shift = static_cast<double>(mosaicOrigin[i]) - static_cast<double>(roiOrigin[i]);
    shown[i] = static_cast<double>(fixedRoiOrigin[i]) + step + shift;
    // The largest term sets how much of the result can be rounding; numberText shows 0 for
    // anything below that.
    largest[i] = std::max({std::fabs(static_cast<double>(fixedRoiOrigin[i])), std::fabs(step),
                           std::fabs(static_cast<double>(mosaicOrigin[i])), std::fabs(static_cast<double>(roiOrigin[i]))});
    // Keeps the computed value itself, not the six digits that the field shows.
    asAligned[i] = static_cast<float>(shown[i]);
  }
  form.asAlignedX->setText(numberText(shown[0], largest[0]));
  form.asAlignedY->setText(numberText(shown[1], largest[1]));
}

void QVLNMovingSliceBox::updateCenterOfRotation(const QPolygonF& points)
{
  // Written as a negated comparison so that a NaN zoom is refused too, before the divisions below.
  if(points.isEmpty() || !(zoomFactor > 0.0))
  {
    return;
  }
  const QPointF p = points.first();
  // The point is in zoomed canvas pixels, so the zoom is divided out before the origin is added:
  // 30 at zoom 0.5 and scale 2 lies 120 microns along, which an origin of 100 makes 220.
  const double along[2] = {static_cast<double>(mosaicScaling[0]) * p.x() / zoomFactor,
                           static_cast<double>(mosaicScaling[1]) * p.y() / zoomFactor};
  QLineEdit* fields[2] = {form.centerOfRotX, form.centerOfRotY};
  for(int i = 0; i < 2; ++i)
  {
    const double origin = static_cast<double>(fixedRoiOrigin[i]);
    fields[i]->setText(numberText(origin + along[i], std::max(std::fabs(origin), std::fabs(along[i]))));
  }
}

void QVLNMovingSliceBox::on_asAlignedX_textChanged(const QString& text)
{
  // The temporary byte array lives until the end of the whole statement, so the pointer stays
  // valid while it is printed.
  std::cout << "on_asAlignedX_textChanged: " << text.toLatin1().constData() << std::endl;
}

void QVLNMovingSliceBox::on_asAlignedY_textChanged(const QString& text)
{
  std::cout << "on_asAlignedY_textChanged: " << text.toLatin1().constData() << std::endl;
}
