// What the fixed and the moving slice panel share: the slice shown, its
// mosaic facts in microns and the region of interest (ROI) that the window
// exports, with the ROI fields the user edits. Each panel builds its own form
// and hands its widgets over with setUpForm.
#ifndef VLN_LAYERDESK_QVLNSLICEBOX_H
#define VLN_LAYERDESK_QVLNSLICEBOX_H

#include "VLN/SliceModel/VLNSliceInfo.h"

#include <QGroupBox>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class QVLNSliceBox : public QGroupBox
{
  Q_OBJECT

public:
  explicit QVLNSliceBox(QWidget* parent = nullptr);

  // The slice shown, as last handed over; the window reads it directly.
  VLNSliceInfo::Pointer sliceInfo;

  // The form's widgets that the window connects itself.
  QPushButton* loadSliceButton = nullptr;
  QPushButton* updateROIButton = nullptr;
  QSpinBox* slice = nullptr;

  // Keeps the slice, shows its facts and sets the ROI (origin, size).
  void setSliceInfo(VLNSliceInfo::Pointer info, float* roiOrigin, float* roiSize);
  // Forgets the slice (a load or an open that stopped part-way): the mosaic
  // facts show what they show before any slice, so that the panel shows no
  // slice it does not hold. The ROI, the user's setting, stays.
  virtual void clearSliceInfo();

  void getROI(float& x0, float& y0, float& x1, float& y1) const;
  void getRoiOrigin(float& x, float& y) const;
  void getRoiSize(float& width, float& height) const;
  // Stores the ROI origin and shows it without running the text slots.
  void setRoiOrigin(float& x, float& y);
  void getMosaicScaling(float& x, float& y) const;

  // The first ROI field (0 origin x, 1 origin y, 2 width, 3 height) whose text
  // is no number, with its text; -1 when the four hold numbers. The ROI itself
  // keeps the last number each field held.
  int unreadableRoiField(QString& text) const;
  // The ROI of the region last exported to the canvas: kept after each
  // export, and put back, in the ROI and its fields, when an ROI typed since is
  // refused.
  void keepShownRoi();
  void restoreShownRoi();

  int getCurrentSlice() const;
  void setSliceBoundaries(int min, int max, int value);
  void incrementSliceValue();
  void decrementSliceValue();

  // A panel's number text: six significant digits, as printf's %g.
  static QString numberText(float value);
  // The same for a value computed from terms as large as scale (microns): one
  // that is zero to six significant digits of scale shows 0, not the rounding
  // error of the difference (1e-13 for an origin of 1000).
  static QString numberText(double value, double scale);

protected:
  struct ValueWidgets
  {
    QLabel* originX = nullptr;
    QLabel* originY = nullptr;
    QLabel* mosaicWidth = nullptr;
    QLabel* mosaicHeight = nullptr;
    QLabel* framesX = nullptr;
    QLabel* framesY = nullptr;
    QLineEdit* roiOriginX = nullptr;
    QLineEdit* roiOriginY = nullptr;
    QLineEdit* roiWidth = nullptr;
    QLineEdit* roiHeight = nullptr;
  };

  // Builds the panel's form on the group box and takes the widgets both
  // forms have under the same names.
  template <class Form>
  void setUpForm(Form& form)
  {
    form.setupUi(this);
    loadSliceButton = form.loadSliceButton;
    updateROIButton = form.updateROIButton;
    slice = form.slice;
    values = ValueWidgets{form.originX,    form.originY,    form.mosaicWidth, form.mosaicHeight,
                          form.framesX,    form.framesY,    form.roiOriginX,  form.roiOriginY,
                          form.roiWidth,   form.roiHeight};
    keepNoSliceTexts();
  }

  // Blocks or unblocks the signals of the value widgets.
  virtual void _blockSignals(bool block);
  // What a panel reads from a new slice besides the mosaic facts.
  virtual void takeSliceValues() {}
  // Shows the values (signals are blocked meanwhile).
  virtual void showSliceValues();
  // A trace line of the fixed panel.
  virtual void roiOriginXEdited() {}
  // The mosaic facts as the form shows them before any slice.
  void keepNoSliceTexts();
  void showNoSliceTexts();

  ValueWidgets values;
  float mosaicOrigin[2] = {0.0f, 0.0f};
  float mosaicSize[2] = {0.0f, 0.0f};
  float mosaicScaling[2] = {0.0f, 0.0f};
  float roiOrigin[2] = {0.0f, 0.0f};
  float roiSize[2] = {0.0f, 0.0f};
  float shownRoi[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int tiles[2] = {0, 0};
  QString noSliceTexts[6];

protected slots:
  // An empty text changes nothing; a text that parses as a float sets the
  // component; any other text leaves it. Nothing is exported again.
  void on_roiOriginX_textChanged(const QString& text);
  void on_roiOriginY_textChanged(const QString& text);
  void on_roiWidth_textChanged(const QString& text);
  void on_roiHeight_textChanged(const QString& text);
};

#endif
