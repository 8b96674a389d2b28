// Helpers of the Layerdesk tests; see LayerdeskTestSupport.h.
#include "LayerdeskTestSupport.h"

#include "QVLNFixedSliceBox.h"
#include "QVLNMovingSliceBox.h"
#include "VLNCompositionRenderer.h"

#include "DVX/DVXTestUtil.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5Utilities.h"
#include "Support/Archives/ArchiveSurgery.h"
#include "Support/Qt/ScriptedDialogs.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"
#include "VLN/ZeissMetaData/ZeissTagMapping.h"

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMouseEvent>

#include <hdf5.h>

#include <cmath>
#include <functional>
#include <stdexcept>

namespace LayerdeskTest
{
namespace
{
// The archive opened for reading as the programs open it: a file that a
// window of this process holds is then shared, where an open of another kind
// would be refused.
IDataFile::Pointer openForReading(const std::string& archive)
{
  // The reason text is dropped here, so a caller learns of a failed open from a null pointer
  // alone.
  std::string whyNot;
  return H5DVXDataFile::OpenFile(archive, true, whyNot);
}

void send(QWidget* widget, QEvent::Type type, const QPointF& at, const QPointF& screen, Qt::MouseButton button,
          Qt::MouseButtons held)
{
  // The widget position is passed twice, as the local and as the window position, so only the
  // local and screen positions are meaningful to a handler. sendEvent delivers at once: the
  // handlers have run when it returns, which is why the event may live on the stack.
  QMouseEvent e(type, at, at, screen, button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &e);
}

// Where a point of the widget lies on the screen.
QPointF onScreen(QWidget* widget, const QPointF& at)
{
  // mapToGlobal is given the whole-pixel origin and the point is added afterwards, so a fractional
  // position keeps its fraction.
  return QPointF(widget->mapToGlobal(QPoint(0, 0))) + at;
}

void send(QWidget* widget, QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::MouseButtons held)
{
  send(widget, type, at, onScreen(widget, at), button, held);
}

// Callback of H5Aiterate2: data is the map to fill, and returning 0 lets the iteration go on to
// the next attribute.
herr_t collectAttribute(hid_t object, const char* name, const H5A_info_t*, void* data)
{
  auto& out = *static_cast<std::map<std::string, std::string>*>(data);
  hid_t attr = H5Aopen(object, name, H5P_DEFAULT);
  hid_t type = H5Aget_type(attr);
  hid_t space = H5Aget_space(attr);
  // Element size times element count, so an array attribute is taken whole: three 4-byte values
  // give 12 bytes.
  const size_t bytes = H5Tget_size(type) * static_cast<size_t>(H5Sget_simple_extent_npoints(space));
  std::string value(bytes, '\0');
  // The stored type is also used as the memory type, so HDF5 converts nothing and the bytes come
  // back as they are in the file.
  if(H5Aread(attr, type, &value[0]) < 0)
  {
    value = "(unreadable)";
  }
  // The type is part of what is stored.
  char cls[32];
  // The class number and size go before the bytes. A 4-byte integer 0 and a 4-byte float 0 have
  // equal bytes but differ as [0:4] and [1:4].
  std::snprintf(cls, sizeof(cls), "[%d:%zu]", static_cast<int>(H5Tget_class(type)), H5Tget_size(type));
  out[name] = cls + value;
  H5Sclose(space);
  H5Tclose(type);
  H5Aclose(attr);
  return 0;
}
// Runs change on the archive opened read-write; throws when it cannot be
// opened or the change fails.
void changeArchive(const std::string& archive, const std::function<bool(VLNTest::ArchiveSurgery&)>& change)
{
  // Declared before surgery and so destroyed after it, which keeps HDF5 quiet while the archive is
  // let go as well.
  H5Utilities::ErrorPrintingOff quiet;
  VLNTest::ArchiveSurgery surgery(archive);
  // The change is not run on an archive that failed to open; both failures end in the same
  // exception.
  if(!surgery.ok() || !change(surgery))
  {
    throw std::runtime_error("cannot change " + archive);
  }
}
} // namespace

// Members are initialised in the order of their declaration: the folder, the path inside it, then
// the archive written to that path. Reordering them in the struct would use a folder or path that
// does not exist yet.
GeneratedArchive::GeneratedArchive(const VLNTest::SyntheticArchiveSpec& spec, const std::string& name)
: path(dir.file(name))
, truth(VLNTest::writeSyntheticArchive(path, spec))
{
}

// The new centres are computed from the recorded truth, not from the file, so calls do not add up:
// a second call replaces the first, and (0, 0) puts the stored centres back. Pixels become stored
// units through the scale: 12 pixels at a scale of 0.5 move a centre by 6.
void GeneratedArchive::offsetTiles(int slice, int dx, int dy) const
{
  for(const VLNTest::SyntheticTile& t : truth.slice(slice).tiles)
  {
    writeFloatAttribute(path, t.datasetPath, "ImageCoordinateU", t.storedCentreU + dx * truth.scaleX);
    writeFloatAttribute(path, t.datasetPath, "ImageCoordinateV", t.storedCentreV + dy * truth.scaleY);
  }
}

void writeFloatAttribute(const std::string& archive, const std::string& path, const std::string& name, float value)
{
  // The lambda may capture by reference because changeArchive runs it before returning.
  changeArchive(archive, [&](VLNTest::ArchiveSurgery& a) { return a.setFloat(path, name, value); });
}

void writeIntAttribute(const std::string& archive, const std::string& path, const std::string& name, int value)
{
  changeArchive(archive, [&](VLNTest::ArchiveSurgery& a) { return a.setInt(path, name, value); });
}

void deleteAttribute(const std::string& archive, const std::string& path, const std::string& name)
{
  changeArchive(archive, [&](VLNTest::ArchiveSurgery& a) { return a.removeAttribute(path, name); });
}

void removeObject(const std::string& archive, const std::string& path)
{
  changeArchive(archive, [&](VLNTest::ArchiveSurgery& a) { return a.removeLink(path); });
}

float readFloatAttribute(const std::string& archive, const std::string& path, const std::string& name)
{
  H5Utilities::ErrorPrintingOff quiet;
  float value = std::nanf("");
  const IDataFile::Pointer file = openForReading(archive);
  // A failed read may have touched value, so it is set to NaN again below. NaN is unequal even to
  // itself, so a caller has to test for it with isnan.
  if(!file || H5Lite::readScalarAttribute(file->getFileId(), path, name, value) < 0)
  {
    value = std::nanf("");
  }
  return value;
}

void press(QWidget* widget, const QPointF& at, Qt::MouseButton button)
{
  // A press reports its button as already held, while release reports it as no longer held. move
  // and release are fixed to the left button, so they continue a left press.
  send(widget, QEvent::MouseButtonPress, at, button, button);
}

void move(QWidget* widget, const QPointF& to)
{
  send(widget, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
}

void release(QWidget* widget, const QPointF& at)
{
  send(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void moveOnScreen(QWidget* widget, const QPointF& to, const QPointF& screen)
{
  send(widget, QEvent::MouseMove, to, screen, Qt::NoButton, Qt::LeftButton);
}

void drag(QWidget* widget, const QPointF& from, const QPointF& to, int motions)
{
  press(widget, from);
  // From x = 100 to 90 in 3 motions the pointer goes to 96, 93 and then exactly 90. The end point
  // is sent after the loop without rounding, so with one motion the loop does nothing.
  for(int i = 1; i < motions; ++i)
  {
    // Whole screen pixels on the way, as a mouse reports them.
    move(widget, QPointF(std::floor(from.x() + (to.x() - from.x()) * i / motions),
                         std::floor(from.y() + (to.y() - from.y()) * i / motions)));
  }
  move(widget, to);
  release(widget, to);
}

std::string logged(const std::function<void()>& run)
{
  // The text is read while the capture is still alive; output from events handled after run
  // returns is not in it.
  DVXTest::CaptureCout out;
  run();
  return out.text();
}

VLNSliceInfo::Pointer sliceRecord(int sliceNumber, const std::vector<std::pair<std::string, std::string>>& values)
{
  VLNSliceInfo::Pointer record = VLNSliceInfo::New();
  record->sliceNumber = sliceNumber;
  for(const auto& v : values)
  {
    AbstractZeissMetaData::Pointer entry = ZeissTagMapping::instance()->metaDataForTagName(v.first);
    entry->setValue(v.second);
    record->addMetaDataEntry(entry);
  }
  return record;
}

QVLNFixedSliceBox* fixedPanel(QMainWindow& window)
{
  return window.findChild<QVLNFixedSliceBox*>("fixedSliceBox");
}

QVLNMovingSliceBox* movingPanel(QMainWindow& window)
{
  return window.findChild<QVLNMovingSliceBox*>("movingSliceBox");
}

VLNCompositionRenderer* canvas(QMainWindow& window)
{
  return window.findChild<VLNCompositionRenderer*>("view");
}

void openThroughDialog(QMainWindow& window, VLNTest::ScriptedDialogs& dialogs, const QString& path)
{
  // The answer has to be queued first, because trigger runs the open slot, and with it the dialog,
  // before it returns.
  dialogs.pathAnswers.push_back(path);
  window.findChild<QAction*>("actionOpen")->trigger();
}

std::map<std::string, std::string> attributeBytes(const std::string& archive, const std::string& path)
{
  std::map<std::string, std::string> out;
  H5Utilities::ErrorPrintingOff quiet;
  const IDataFile::Pointer file = openForReading(archive);
  // The map is also empty for an archive that cannot be opened and for an object without
  // attributes, so emptiness alone does not tell these cases apart.
  if(!file)
  {
    return out;
  }
  hid_t object = H5Oopen(file->getFileId(), path.c_str(), H5P_DEFAULT);
  if(object >= 0)
  {
    hsize_t index = 0;
    H5Aiterate2(object, H5_INDEX_NAME, H5_ITER_INC, &index, collectAttribute, &out);
    H5Oclose(object);
  }
  return out;
}
} // namespace LayerdeskTest
