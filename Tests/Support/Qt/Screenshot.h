// Saving a picture of a window (or a dialog) for the screenshot drivers, and
// the frame of a driver's main.
#ifndef VLN_TESTS_SUPPORT_QT_SCREENSHOT_H
#define VLN_TESTS_SUPPORT_QT_SCREENSHOT_H

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QTest>
#include <QWidget>

#include "QtSupport/QVLNApplication.h"
#include "Support/Qt/QtTestMain.h"

#include <cstdio>
#include <functional>
#include <string>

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

// The main of a screenshot driver: "<driver> <folder>", a settings folder of
// its own, the application set up under the program's name; shoot gets the
// picture folder and a scratch folder for the data it makes, and says
// whether every picture was written. Returns the exit status.
inline int runScreenshotDriver(int& argc, char** argv, const QString& applicationName,
                               const std::function<bool(const QString& folder,
                                                        const std::string& scratch)>& shoot)
{
  if(argc < 2)
  {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 1;
  }
  QtTestEnvironment environment;
  QApplication app(argc, argv);
  QVLN::setUpApplication(app, applicationName);
  return shoot(QString::fromLocal8Bit(argv[1]), environment.path()) ? 0 : 1;
}
} // namespace VLNTest

#endif
