// Qt's static dialogs behind the dialog seam; see QVLNDialogs.h.
#include "QtSupport/QVLNDialogs.h"

#include <QDialog>
#include <QFileDialog>

namespace
{
// Keeps one shared dialogs object for the whole process and forwards its virtual methods to Qt's
// static dialogs, which block until the user answers. The object sits in a function-local static:
// instance() reads it and install() overwrites it through the same reference. Whichever runs first
// creates the default, so neither depends on the order in which static objects of different files
// are set up.
std::shared_ptr<QVLNDialogs>& installed()
{
  static std::shared_ptr<QVLNDialogs> dialogs = std::make_shared<QVLNDialogs>();
  return dialogs;
}
} // namespace

void QVLNDialogs::critical(QWidget* parent, const QString& title, const QString& text)
{
  QMessageBox::critical(parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

QMessageBox::StandardButton QVLNDialogs::warning(QWidget* parent, const QString& title,
                                                 const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton)
{
  return QMessageBox::warning(parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton QVLNDialogs::question(QWidget* parent, const QString& title,
                                                  const QString& text,
                                                  QMessageBox::StandardButtons buttons,
                                                  QMessageBox::StandardButton defaultButton)
{
  return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

QString QVLNDialogs::openFileName(QWidget* parent, const QString& title, const QString& directory,
                                  const QString& filter)
{
  return QFileDialog::getOpenFileName(parent, title, directory, filter);
}

QString QVLNDialogs::saveFileName(QWidget* parent, const QString& title, const QString& proposal,
                                  const QString& filter)
{
  return QFileDialog::getSaveFileName(parent, title, proposal, filter);
}

QString QVLNDialogs::existingDirectory(QWidget* parent, const QString& title,
                                       const QString& directory)
{
  return QFileDialog::getExistingDirectory(parent, title, directory, QFileDialog::ShowDirsOnly);
}

int QVLNDialogs::exec(QDialog* dialog)
{
  return dialog->exec();
}

// The reference lasts only as long as the object stays installed: install() drops the hold on the
// old one, so fetch it anew for each use.
QVLNDialogs& QVLNDialogs::instance()
{
  return *installed();
}

void QVLNDialogs::install(std::shared_ptr<QVLNDialogs> dialogs)
{
  // Null is swapped for a fresh default here because instance() dereferences the pointer without a
  // check.
  installed() = dialogs ? std::move(dialogs) : std::make_shared<QVLNDialogs>();
}
