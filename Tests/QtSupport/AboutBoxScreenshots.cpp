// Screenshot driver: the about box as the windows show it.
#include "QtSupport/QVLNApplication.h"
#include "QtSupport/VLNAboutBox.h"
#include "Support/Qt/QtTestMain.h"
#include "Support/Qt/Screenshot.h"

int main(int argc, char** argv)
{
  if(argc < 2)
  {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 1;
  }
  VLNTest::QtTestEnvironment environment;
  QApplication app(argc, argv);
  QVLN::setUpApplication(app, "Seamdesk");
  VLNAboutBox box(nullptr);
  box.setApplicationName(QCoreApplication::applicationName());
  return VLNTest::saveScreenshot(&box, argv[1], "AboutBox") ? 0 : 1;
}
