// Helpers of the Layerdesk tests and screenshot driver: mouse events sent
// straight to a widget, slice records built from values, the window's own
// widgets by name, opening an archive through the scripted open dialog, and
// reading the attributes of an archive object as raw bytes.
#ifndef VLN_TESTS_LAYERDESK_LAYERDESKTESTSUPPORT_H
#define VLN_TESTS_LAYERDESK_LAYERDESKTESTSUPPORT_H

#include "Support/Archives/SyntheticArchive.h"
#include "Support/TempDir.h"
#include "VLN/SliceModel/VLNSliceInfo.h"

#include <QPointF>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QWidget;
class QMainWindow;
class QVLNFixedSliceBox;
class QVLNMovingSliceBox;
class VLNCompositionRenderer;

namespace VLNTest
{
class ScriptedDialogs;
}

namespace LayerdeskTest
{
// A synthetic archive in a folder of its own, removed with it.
struct GeneratedArchive
{
  explicit GeneratedArchive(const VLNTest::SyntheticArchiveSpec& spec, const std::string& name = "run.dvx");
  QString qpath() const { return QString::fromStdString(path); }
  // Moves every tile of the slice by (dx, dy) pixels, as a wrong alignment would.
  void offsetTiles(int slice, int dx, int dy) const;

  VLNTest::TempDir dir;
  std::string path;
  VLNTest::SyntheticArchiveTruth truth;
};

void press(QWidget* widget, const QPointF& at, Qt::MouseButton button = Qt::LeftButton);
void move(QWidget* widget, const QPointF& to);
void release(QWidget* widget, const QPointF& at);
// A move whose pointer stands at screen on the screen, wherever the widget is.
void moveOnScreen(QWidget* widget, const QPointF& to, const QPointF& screen);
// Press at from, motions moves on the way to to (one: straight there), release there.
void drag(QWidget* widget, const QPointF& from, const QPointF& to, int motions = 1);

// What run writes to standard output (the window's lines and the logger's).
std::string logged(const std::function<void()>& run);

// A slice record holding the given slice attributes (name, value as text).
VLNSliceInfo::Pointer sliceRecord(int sliceNumber, const std::vector<std::pair<std::string, std::string>>& values);

// The window's panels and canvas.
QVLNFixedSliceBox* fixedPanel(QMainWindow& window);
QVLNMovingSliceBox* movingPanel(QMainWindow& window);
VLNCompositionRenderer* canvas(QMainWindow& window);

// "Open ..." with the scripted dialog answering path.
void openThroughDialog(QMainWindow& window, VLNTest::ScriptedDialogs& dialogs, const QString& path);

// Changing an archive before a window opens it (HDF5's errors silenced):
// replace or remove one scalar attribute of the object at path.
void writeFloatAttribute(const std::string& archive, const std::string& path, const std::string& name, float value);
void writeIntAttribute(const std::string& archive, const std::string& path, const std::string& name, int value);
void deleteAttribute(const std::string& archive, const std::string& path, const std::string& name);
// Removes the object at path (a slice group: the slice is then not in the archive).
void removeObject(const std::string& archive, const std::string& path);
// The float attribute, NaN when it cannot be read.
float readFloatAttribute(const std::string& archive, const std::string& path, const std::string& name);

// Every attribute of the object at path (name -> the stored bytes, in the
// attribute's own type); an empty map when the object cannot be opened.
std::map<std::string, std::string> attributeBytes(const std::string& archive, const std::string& path);
} // namespace LayerdeskTest

#endif
