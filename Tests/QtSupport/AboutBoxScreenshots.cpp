// Screenshot driver: the about box as the windows show it.
#include "QtSupport/VLNAboutBox.h"
#include "Support/Qt/Screenshot.h"

int main(int argc, char** argv)
{
  return VLNTest::runScreenshotDriver(argc, argv, "Seamdesk", [](const QString& folder, const std::string&) {
    VLNAboutBox box(nullptr);
    box.setApplicationName(QCoreApplication::applicationName());
    return VLNTest::saveScreenshot(&box, folder, "AboutBox");
  });
}
