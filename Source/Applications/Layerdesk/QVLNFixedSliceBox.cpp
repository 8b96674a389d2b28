// The fixed slice panel.
#include "QVLNFixedSliceBox.h"

#include <iostream>

QVLNFixedSliceBox::QVLNFixedSliceBox(QWidget* parent)
: QVLNSliceBox(parent)
{
  // Fills the base's widget pointers, which are null until then and which its methods dereference.
  setUpForm(form);
}

void QVLNFixedSliceBox::roiOriginXEdited()
{
  std::cout << "QVLNFixedSliceBox::on_roiOriginX_textChanged" << std::endl;
}
