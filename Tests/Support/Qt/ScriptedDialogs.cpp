// Scripted dialogs for window tests; see ScriptedDialogs.h.
#include "ScriptedDialogs.h"

#include <QDialog>

namespace VLNTest
{

namespace
{
// Warning and question boxes draw from one queue in the order the window asks, so a script must
// list their answers interleaved as the boxes appear. With Yes, No queued, a warning followed by a
// question gets Yes and then No.
QMessageBox::StandardButton nextButton(std::deque<QMessageBox::StandardButton>& answers)
{
  if(answers.empty())
  {
    // Cancel comes back even when the box did not offer it as a button.
    return QMessageBox::Cancel;
  }
  // Copied before the pop, because pop_front destroys the element that front refers to.
  QMessageBox::StandardButton b = answers.front();
  answers.pop_front();
  return b;
}

// Open, save and folder choosers share this queue. With one path queued, the first chooser of any
// of these kinds takes it and the next gets an empty string.
QString nextPath(std::deque<QString>& answers)
{
  if(answers.empty())
  {
    return QString();
  }
  QString p = answers.front();
  answers.pop_front();
  return p;
}
} // namespace

// Takes no answer from the queue, so an error box does not shift the answers meant for later
// boxes.
void ScriptedDialogs::critical(QWidget*, const QString& title, const QString& text)
{
  DialogCall c;
  c.kind = "critical";
  c.title = title;
  c.text = text;
  c.buttons = QMessageBox::Ok;
  calls.push_back(c);
}

QMessageBox::StandardButton ScriptedDialogs::warning(QWidget*, const QString& title,
                                                     const QString& text,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton defaultButton)
{
  // Recorded before the answer is taken, so a box that finds the queue empty still shows up in
  // calls.
  calls.push_back(DialogCall{"warning", title, text, QString(), QString(), buttons, defaultButton});
  return nextButton(buttonAnswers);
}

QMessageBox::StandardButton ScriptedDialogs::question(QWidget*, const QString& title,
                                                      const QString& text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton)
{
  calls.push_back(DialogCall{"question", title, text, QString(), QString(), buttons, defaultButton});
  return nextButton(buttonAnswers);
}

QString ScriptedDialogs::openFileName(QWidget*, const QString& title, const QString& directory,
                                      const QString& filter)
{
  calls.push_back(DialogCall{"open", title, QString(), directory, filter, QMessageBox::NoButton,
                             QMessageBox::NoButton});
  return nextPath(pathAnswers);
}

QString ScriptedDialogs::saveFileName(QWidget*, const QString& title, const QString& proposal,
                                      const QString& filter)
{
  calls.push_back(DialogCall{"save", title, QString(), proposal, filter, QMessageBox::NoButton,
                             QMessageBox::NoButton});
  // The scripted path is returned as it stands; no suffix is added from the filter.
  return nextPath(pathAnswers);
}

QString ScriptedDialogs::existingDirectory(QWidget*, const QString& title,
                                           const QString& directory)
{
  calls.push_back(DialogCall{"directory", title, QString(), directory, QString(),
                             QMessageBox::NoButton, QMessageBox::NoButton});
  return nextPath(pathAnswers);
}

int ScriptedDialogs::exec(QDialog* dialog)
{
  // Recorded before the dialog runs, so any dialog that onExec opens in turn comes after this one
  // in calls.
  calls.push_back(DialogCall{"exec", dialog->windowTitle(), QString(), QString(), QString(),
                             QMessageBox::NoButton, QMessageBox::NoButton});
  if(onExec)
  {
    // The handler decides everything here: the dialog is not accepted for it, and its return value
    // is passed on unchanged.
    return onExec(dialog);
  }
  // accept() is virtual and a dialog may decline to close, so the result is read back instead of
  // being assumed Accepted.
  dialog->accept();
  return dialog->result();
}

std::vector<DialogCall> ScriptedDialogs::callsOf(const QString& kind) const
{
  std::vector<DialogCall> out;
  for(const DialogCall& c : calls)
  {
    if(c.kind == kind)
    {
      out.push_back(c);
    }
  }
  return out;
}

ScopedDialogs::ScopedDialogs()
: dialogs(std::make_shared<ScriptedDialogs>())
{
  // The shared pointer is kept here too, so a test can add answers and read calls while the
  // dialogs are installed.
  QVLNDialogs::install(dialogs);
}

ScopedDialogs::~ScopedDialogs()
{
  // What was installed before is not remembered, so the end of an inner scope also ends the
  // scripting of an outer one.
  QVLNDialogs::install(nullptr);
}

} // namespace VLNTest
