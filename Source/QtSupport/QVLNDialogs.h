// The one door through which a window asks its user something: message boxes,
// file and folder choosers, and other modal dialogs. The default forwards to
// Qt's static dialogs; a test installs a scripted one, so no test ever blocks
// on a modal dialog.
#ifndef VLN_QTSUPPORT_QVLNDIALOGS_H
#define VLN_QTSUPPORT_QVLNDIALOGS_H

#include <QMessageBox>
#include <QString>

#include <memory>

class QDialog;
class QWidget;

class QVLNDialogs
{
public:
  virtual ~QVLNDialogs() = default;

  // A critical box with one OK button.
  virtual void critical(QWidget* parent, const QString& title, const QString& text);
  // A warning box with the given buttons; returns the one chosen.
  virtual QMessageBox::StandardButton warning(QWidget* parent, const QString& title,
                                              const QString& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton);
  // A question box with the given buttons; returns the one chosen.
  virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title,
                                               const QString& text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton);
  // The chosen path, or an empty text when the user cancels.
  virtual QString openFileName(QWidget* parent, const QString& title, const QString& directory,
                               const QString& filter);
  virtual QString saveFileName(QWidget* parent, const QString& title, const QString& proposal,
                               const QString& filter);
  virtual QString existingDirectory(QWidget* parent, const QString& title,
                                    const QString& directory);
  // Runs a modal dialog (the about box) and returns its result.
  virtual int exec(QDialog* dialog);

  // The dialogs in use: Qt's own unless a test installed others.
  static QVLNDialogs& instance();
  // Replaces the dialogs in use; an empty pointer goes back to Qt's own.
  static void install(std::shared_ptr<QVLNDialogs> dialogs);
};

#endif
