// What every window program shares at start-up and at its edges: the
// organisation its settings are stored under, the application set-up, the
// progress-bar value of a fraction, and the conversions of texts and paths
// between widgets and the engines.
#ifndef VLN_QTSUPPORT_QVLNAPPLICATION_H
#define VLN_QTSUPPORT_QVLNAPPLICATION_H

#include <QString>

#include <string>

class QApplication;

namespace QVLN
{
// The settings store of every window lives under these names.
extern const char* const OrganizationName;   // "Marvendale Software"
extern const char* const OrganizationDomain; // "marvendale.example"

// Organisation name and domain, the application name, quit when the last
// window closes, and a write past a file-size limit failing as a write to a
// full disk does (DVXFileSizeLimit.h).
void setUpApplication(QApplication& app, const QString& applicationName);

// trunc(fraction x 100) computed in single precision, held to 0..100; NaN gives 0.
int progressPercent(float fraction);

// Message and metadata texts travel as Latin-1.
std::string toEngineText(const QString& text);
QString fromEngineText(const std::string& text);

// A path from a field, in native separators and in the file system's own
// encoding, so that a non-ASCII path names the same file.
std::string toEnginePath(const QString& path);
QString fromEnginePath(const std::string& path);
} // namespace QVLN

#endif
