// The shared part of the two slice panels.
#include "QVLNSliceBox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <cmath>

namespace
{
// Half-typed texts such as "-" or "1e" do not parse, so the member keeps its last number while the
// user is typing.
void takeNumber(const QString& text, float& member)
{
  if(text.isEmpty())
  {
    return;
  }
  bool ok = false;
  // toFloat reads the C locale's notation whatever the system's locale, which is also what
  // numberText writes.
  const float value = text.toFloat(&ok);
  if(ok)
  {
    member = value;
  }
}
} // namespace

QVLNSliceBox::QVLNSliceBox(QWidget* parent)
: QGroupBox(parent)
{
}

QString QVLNSliceBox::numberText(float value)
{
  return QString::number(static_cast<double>(value), 'g', 6);
}

QString QVLNSliceBox::numberText(double value, double scale)
{
  // Six significant digits of the scale end at this place; a difference of
  // values that large that lies below half of it is rounding, not a length.
  const double magnitude = std::fabs(scale);
  // A scale of 2500 has its sixth digit at 0.01, so values below 0.005 show 0. A scale of zero or
  // infinity has no such place and goes straight to the plain text.
  if(magnitude > 0.0 && std::isfinite(magnitude) &&
     std::fabs(value) < 0.5 * std::pow(10.0, std::floor(std::log10(magnitude)) - 5.0))
  {
    return QStringLiteral("0");
  }
  return numberText(static_cast<float>(value));
}

// Without a slice it returns before the ROI pointers are read, and the fields keep their texts;
// clearSliceInfo is what resets them. With a slice, both pointers must lead to two floats.
void QVLNSliceBox::setSliceInfo(VLNSliceInfo::Pointer info, float* newRoiOrigin, float* newRoiSize)
{
  sliceInfo = info;
  if(!sliceInfo)
  {
    return;
  }
  // _blockSignals does not cover this spin box, so a changed number is signalled here, before the
  // members below are filled.
  slice->setValue(sliceInfo->sliceNumber);
  sliceInfo->getImageOrigin(mosaicOrigin);
  sliceInfo->getScaleFactor(mosaicScaling);
  // The slice's size in microns as stored: "ImageWidth" is the microscope's
  // until the tile alignment writes the stored pixels, while the scale is per
  // stored pixel, so their product is no size before a resized archive is aligned.
  sliceInfo->getRealImageDimensions(mosaicSize);
  sliceInfo->getTilesXY(tiles);
  roiOrigin[0] = newRoiOrigin[0];
  roiOrigin[1] = newRoiOrigin[1];
  roiSize[0] = newRoiSize[0];
  roiSize[1] = newRoiSize[1];
  // Must follow the mosaic facts, which the moving panel's override copies from, and come before
  // showSliceValues, which shows what it took.
  takeSliceValues();
  // Unblocked, the text slots would read the rounded texts back into the ROI: 123456.78 shows as
  // 123457 and would be stored as that.
  _blockSignals(true);
  showSliceValues();
  _blockSignals(false);
}

void QVLNSliceBox::clearSliceInfo()
{
  sliceInfo.reset();
  showNoSliceTexts();
}

// Called from setUpForm right after the form is built, while the labels still hold the form's own
// texts; later calls would keep a slice's values instead.
void QVLNSliceBox::keepNoSliceTexts()
{
  const QLabel* facts[6] = {values.originX, values.originY, values.mosaicWidth,
                            values.mosaicHeight, values.framesX, values.framesY};
  for(int i = 0; i < 6; ++i)
  {
    noSliceTexts[i] = facts[i]->text();
  }
}

void QVLNSliceBox::showNoSliceTexts()
{
  // The order must match the one in keepNoSliceTexts, since the texts are matched by index alone.
  QLabel* facts[6] = {values.originX, values.originY, values.mosaicWidth,
                      values.mosaicHeight, values.framesX, values.framesY};
  for(int i = 0; i < 6; ++i)
  {
    facts[i]->setText(noSliceTexts[i]);
  }
}

void QVLNSliceBox::showSliceValues()
{
  values.originX->setText(numberText(mosaicOrigin[0]));
  values.originY->setText(numberText(mosaicOrigin[1]));
  values.mosaicWidth->setText(numberText(mosaicSize[0]));
  values.mosaicHeight->setText(numberText(mosaicSize[1]));
  values.framesX->setText(QString::number(tiles[0]));
  values.framesY->setText(QString::number(tiles[1]));
  values.roiOriginX->setText(numberText(roiOrigin[0]));
  values.roiOriginY->setText(numberText(roiOrigin[1]));
  values.roiWidth->setText(numberText(roiSize[0]));
  values.roiHeight->setText(numberText(roiSize[1]));
}

// blockSignals does not count its calls: one unblock ends the block however often it was set. A
// method that calls this between another's block and unblock would therefore end that block early.
void QVLNSliceBox::_blockSignals(bool block)
{
  // The casts give labels and line edits the one element type that the braced list needs.
  for(QObject* w : {static_cast<QObject*>(values.originX), static_cast<QObject*>(values.originY),
                    static_cast<QObject*>(values.mosaicWidth), static_cast<QObject*>(values.mosaicHeight),
                    static_cast<QObject*>(values.framesX), static_cast<QObject*>(values.framesY),
                    static_cast<QObject*>(values.roiOriginX), static_cast<QObject*>(values.roiOriginY),
                    static_cast<QObject*>(values.roiWidth), static_cast<QObject*>(values.roiHeight)})
  {
    w->blockSignals(block);
  }
}

void QVLNSliceBox::getROI(float& x0, float& y0, float& x1, float& y1) const
{
  x0 = roiOrigin[0];
  y0 = roiOrigin[1];
  // The far corner, not the size: an origin of 100 and a width of 50 give 150.
  x1 = roiOrigin[0] + roiSize[0];
  y1 = roiOrigin[1] + roiSize[1];
}

void QVLNSliceBox::getRoiOrigin(float& x, float& y) const
{
  x = roiOrigin[0];
  y = roiOrigin[1];
}

void QVLNSliceBox::getRoiSize(float& width, float& height) const
{
  width = roiSize[0];
  height = roiSize[1];
}

void QVLNSliceBox::setRoiOrigin(float& x, float& y)
{
  roiOrigin[0] = x;
  roiOrigin[1] = y;
  // Blocked so that the exact origin stored above is not replaced by its rounded text.
  _blockSignals(true);
  values.roiOriginX->setText(numberText(x));
  values.roiOriginY->setText(numberText(y));
  _blockSignals(false);
}

void QVLNSliceBox::getMosaicScaling(float& x, float& y) const
{
  x = mosaicScaling[0];
  y = mosaicScaling[1];
}

int QVLNSliceBox::unreadableRoiField(QString& text) const
{
  // The order defines the returned index, so it must stay as the header numbers it.
  const QLineEdit* fields[4] = {values.roiOriginX, values.roiOriginY, values.roiWidth, values.roiHeight};
  for(int k = 0; k < 4; ++k)
  {
    // The number the text slots take (an empty text takes none).
    bool ok = false;
    fields[k]->text().toFloat(&ok);
    if(!ok)
    {
      text = fields[k]->text();
      return k;
    }
  }
  return -1;
}

// Uses the order origin x, origin y, width, height, which restoreShownRoi relies on. Until the
// first call the kept ROI is all zeros.
void QVLNSliceBox::keepShownRoi()
{
  shownRoi[0] = roiOrigin[0];
  shownRoi[1] = roiOrigin[1];
  shownRoi[2] = roiSize[0];
  shownRoi[3] = roiSize[1];
}

void QVLNSliceBox::restoreShownRoi()
{
  roiOrigin[0] = shownRoi[0];
  roiOrigin[1] = shownRoi[1];
  roiSize[0] = shownRoi[2];
  roiSize[1] = shownRoi[3];
  // The text slots stay silent here, or they would overwrite the restored numbers with rounded
  // ones.
  _blockSignals(true);
  values.roiOriginX->setText(numberText(roiOrigin[0]));
  values.roiOriginY->setText(numberText(roiOrigin[1]));
  values.roiWidth->setText(numberText(roiSize[0]));
  values.roiHeight->setText(numberText(roiSize[1]));
  _blockSignals(false);
}

int QVLNSliceBox::getCurrentSlice() const
{
  return slice->value();
}

void QVLNSliceBox::setSliceBoundaries(int min, int max, int value)
{
  slice->setMinimum(min);
  slice->setMaximum(max);
  // Set last because the spin box holds a value inside its current range: with an old range of 1
  // to 10, a new value of 50 would end up as 10.
  slice->setValue(value);
}

// stepBy holds the value inside the range (and cannot overflow at its ends).
void QVLNSliceBox::incrementSliceValue()
{
  slice->stepBy(1);
}

void QVLNSliceBox::decrementSliceValue()
{
  slice->stepBy(-1);
}

// The form's setupUi connects this slot and the three below by their names, on_, the widget's
// object name and the signal, so renaming a slot or its field silently breaks the link.
void QVLNSliceBox::on_roiOriginX_textChanged(const QString& text)
{
  // Runs before the number is taken, so an override still finds the previous origin in roiOrigin.
  roiOriginXEdited();
  takeNumber(text, roiOrigin[0]);
}

void QVLNSliceBox::on_roiOriginY_textChanged(const QString& text)
{
  takeNumber(text, roiOrigin[1]);
}

void QVLNSliceBox::on_roiWidth_textChanged(const QString& text)
{
  takeNumber(text, roiSize[0]);
}

void QVLNSliceBox::on_roiHeight_textChanged(const QString& text)
{
  takeNumber(text, roiSize[1]);
}
