// Dialogs for window tests: every question is answered from a script and
// recorded (kind, title, text, folder or proposal, filter, buttons), so a test
// can check what the window asked and no test blocks on a modal dialog.
#ifndef VLN_TESTS_SUPPORT_QT_SCRIPTEDDIALOGS_H
#define VLN_TESTS_SUPPORT_QT_SCRIPTEDDIALOGS_H

#include "QtSupport/QVLNDialogs.h"

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace VLNTest
{

struct DialogCall
{
  QString kind; // "critical", "warning", "question", "open", "save", "directory", "exec"
  QString title;
  QString text;      // the message of a box
  QString directory; // the start folder, or the proposal of a save dialog
  QString filter;
  QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

class ScriptedDialogs : public QVLNDialogs
{
public:
  void critical(QWidget* parent, const QString& title, const QString& text) override;
  QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons buttons,
                                      QMessageBox::StandardButton defaultButton) override;
  QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton) override;
  QString openFileName(QWidget* parent, const QString& title, const QString& directory,
                       const QString& filter) override;
  QString saveFileName(QWidget* parent, const QString& title, const QString& proposal,
                       const QString& filter) override;
  QString existingDirectory(QWidget* parent, const QString& title,
                            const QString& directory) override;
  int exec(QDialog* dialog) override;

  // Answers, taken in order. A box with no answer left gets Cancel, a file or
  // folder chooser with no answer left gets "" (the user cancelled).
  std::deque<QMessageBox::StandardButton> buttonAnswers;
  std::deque<QString> pathAnswers;
  // Called for exec(); without it the dialog is recorded and accepted unseen.
  std::function<int(QDialog*)> onExec;

  std::vector<DialogCall> calls;
  // The calls of one kind, in order.
  std::vector<DialogCall> callsOf(const QString& kind) const;
};

// Installs scripted dialogs for the lifetime of the object, then Qt's again.
class ScopedDialogs
{
public:
  ScopedDialogs();
  ~ScopedDialogs();
  ScriptedDialogs* operator->() const { return dialogs.get(); }
  ScriptedDialogs& operator*() const { return *dialogs; }

private:
  std::shared_ptr<ScriptedDialogs> dialogs;
};

} // namespace VLNTest

#endif
