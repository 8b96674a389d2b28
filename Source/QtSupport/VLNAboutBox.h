// The about dialog every window program shows: program name, version and the
// open-source packages the suite is built on.
#ifndef VLN_QTSUPPORT_VLNABOUTBOX_H
#define VLN_QTSUPPORT_VLNABOUTBOX_H

#include "ui_VLNAboutBox.h"

#include <QDialog>

class VLNAboutBox : public QDialog, private Ui::VLNAboutBox
{
  Q_OBJECT

public:
  explicit VLNAboutBox(QWidget* parent = nullptr);
  ~VLNAboutBox() override = default;

  // Title "About <name>", the name label and "Version 2009.09.08".
  void setApplicationName(const QString& name);

  // Shows the box for the running program over parent, through the dialog
  // seam, and returns when it is closed.
  static void showFor(QWidget* parent);
};

#endif
