// Saving a picture of a window (or a dialog) for the screenshot drivers.
#ifndef VLN_TESTS_SUPPORT_QT_SCREENSHOT_H
#define VLN_TESTS_SUPPORT_QT_SCREENSHOT_H

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QTest>
#include <QWidget>

#include <cstdio>

namespace VLNTest
{
// Shows the widget, lets it lay out and paint, and writes <folder>/<name>.png.
// Returns false, with a line on standard error, when the file is not written.
inline bool saveScreenshot(QWidget* widget, const QString& folder, const QString& name)
{
  widget->show();
  widget->raise();
  (void)QTest::qWaitForWindowExposed(widget, 5000);
  for(int i = 0; i < 5; ++i)
  {
    QApplication::processEvents();
    QTest::qWait(20);
  }
  const QString path = QDir(folder).filePath(name + ".png");
  if(!widget->grab().save(path, "PNG"))
  {
    std::fprintf(stderr, "screenshot: could not write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}
} // namespace VLNTest

#endif
