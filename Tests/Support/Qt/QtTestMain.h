// The main of a window test program: a settings folder of its own (made
// before the application object exists, removed at the end), the offscreen
// platform unless another is asked for, fixed 96 dpi so sizes do not depend
// on the machine, then the QTest run of one test object.
#ifndef VLN_TESTS_SUPPORT_QT_QTTESTMAIN_H
#define VLN_TESTS_SUPPORT_QT_QTTESTMAIN_H

#include "Support/TempDir.h"

#include <QApplication>
#include <QSettings>
#include <QtTest>

#include <cstdlib>

namespace VLNTest
{
// Points XDG_CONFIG_HOME at a fresh folder for the life of the object.
class QtTestEnvironment
{
public:
  QtTestEnvironment()
  {
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(m_Config.path() + "/config"));
    if(qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
  }
  const std::string& path() const { return m_Config.path(); }

private:
  TempDir m_Config;
};
} // namespace VLNTest

#define VLN_QTEST_MAIN(TestObject)                                                                 \
  int main(int argc, char** argv)                                                                  \
  {                                                                                                \
    VLNTest::QtTestEnvironment environment;                                                        \
    int status = 0;                                                                                \
    {                                                                                              \
      QApplication app(argc, argv);                                                                \
      TestObject test;                                                                             \
      status = QTest::qExec(&test, argc, argv);                                                    \
    }                                                                                              \
    return status;                                                                                 \
  }

#endif
