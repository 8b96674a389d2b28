// The panel of the fixed slice, against which the moving slice is aligned.
#ifndef VLN_LAYERDESK_QVLNFIXEDSLICEBOX_H
#define VLN_LAYERDESK_QVLNFIXEDSLICEBOX_H

#include "QVLNSliceBox.h"
#include "ui_QVLNFixedSliceBox.h"

class QVLNFixedSliceBox : public QVLNSliceBox
{
  Q_OBJECT

public:
  explicit QVLNFixedSliceBox(QWidget* parent = nullptr);

protected:
  void roiOriginXEdited() override;

private:
  Ui::QVLNFixedSliceBox form;
};

#endif
