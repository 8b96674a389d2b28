// What the Seamdesk tests and screenshot driver share: finding the window's
// widgets by object name, its idle state, and archives to align.
#ifndef VLN_TESTS_APPLICATIONS_SEAMDESK_SEAMDESKTESTSUPPORT_H
#define VLN_TESTS_APPLICATIONS_SEAMDESK_SEAMDESKTESTSUPPORT_H

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace SeamdeskTest
{
// The window's child of that name; ends the program when the form lacks it,
// since every later check would be meaningless.
template <typename T>
T* widget(const QWidget* window, const char* name)
{
  T* w = window->findChild<T*>(QString::fromLatin1(name));
  if(w == nullptr)
  {
    std::fprintf(stderr, "Seamdesk has no %s\n", name);
    std::abort();
  }
  return w;
}

inline QPushButton* alignButton(const QWidget* window)
{
  return widget<QPushButton>(window, "stitchButton");
}

// Idle: the button offers "Align" and the fields are usable again.
inline bool isIdle(const QWidget* window)
{
  return alignButton(window)->text() == "Align" &&
         widget<QLineEdit>(window, "inputFileLE")->isEnabled();
}

// Chooses path as the window's archive through its Open dialog, answered by
// the scripted dialogs of the test.
template <typename Dialogs>
void chooseArchive(QWidget* window, Dialogs& dialogs, const QString& path)
{
  dialogs->pathAnswers = {path};
  widget<QPushButton>(window, "browseButton")->click();
}

// A small archive as the import lays it out: slices first..first+count-1 of
// nx x ny tiles of the given size, under that record name. Empty on failure,
// with the reason in error.
std::string writeArchive(const std::string& path, int firstSlice, int count, int tileWidth,
                         int tileHeight, const std::string& recordName, std::string& error);
} // namespace SeamdeskTest

#endif
