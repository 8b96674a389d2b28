// Helpers of the Panodesk tests: small synthetic archives, slice frames planted with
// plain HDF5 writes, the TIFF files an export leaves (pixels and description), and
// running an export or working-volume thread to its end while recording its reports.
#ifndef VLN_TESTS_APPLICATIONS_PANODESK_PANODESKTESTSUPPORT_H
#define VLN_TESTS_APPLICATIONS_PANODESK_PANODESKTESTSUPPORT_H

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <cmath>
#include <string>
#include <vector>

#include <tiffio.h>

#include "Support/Archives/SyntheticArchive.h"
#include "VLN/Panoprint/PanoprintTestUtil.h"
#include "VLNMosaicExportQThread.h"

namespace PanodeskTest
{
using PanoprintTest::ArchiveSurgery;
using PanoprintTest::LogCapture;
using PanoprintTest::TiffImage;
using PanoprintTest::readTiff;

// Small, quick archive: 3 x 2 tiles of 64 x 48 pixels at 0.5 microns per pixel.
inline VLNTest::SyntheticArchiveTruth makeArchive(const std::string& path, int firstSlice, int slices)
{
  VLNTest::SyntheticArchiveSpec spec;
  spec.firstSlice = firstSlice;
  spec.slices = slices;
  return VLNTest::writeSyntheticArchive(path, spec);
}

// One slice of 3 x 2 tiles at the scale, its frame's corner at the origin (microns).
inline VLNTest::SyntheticArchiveSpec oneSlice(float scale, double originX, double originY, int tileWidth = 64,
                                              int tileHeight = 48)
{
  VLNTest::SyntheticArchiveSpec spec;
  spec.slices = 1;
  spec.scale = scale;
  spec.originX = originX;
  spec.originY = originY;
  spec.tileWidth = tileWidth;
  spec.tileHeight = tileHeight;
  return spec;
}

// Gives a slice the frame (x0, y0)-(x1, y1) in microns at the given scale, as the
// slice attributes describe it (stored centre and micron size, pixel size), its tiles
// moved with it (PanoprintTest::frameSlice).
inline bool setSliceFrame(const std::string& archive, int slice, float x0, float y0, float x1, float y1,
                          float scale)
{
  ArchiveSurgery s(archive);
  return PanoprintTest::frameSlice(s, slice, x0, y0, x1, y1, scale);
}

// Slices 1 to 3 with the frames (0, 0)-(100, 80), (10, 5)-(120, 90) and (20, 0)-(90, 70)
// at 0.5 microns per pixel: their working volume is (20, 5)-(90, 70), 140 x 130 pixels.
inline bool setThreeKnownFrames(const std::string& archive)
{
  return setSliceFrame(archive, 1, 0, 0, 100, 80, 0.5f) && setSliceFrame(archive, 2, 10, 5, 120, 90, 0.5f) &&
         setSliceFrame(archive, 3, 20, 0, 90, 70, 0.5f);
}

inline bool setRotation(const std::string& archive, int slice, float angle, float cx, float cy)
{
  ArchiveSurgery s(archive);
  const std::string g = "/Data/" + std::to_string(slice);
  return s.ok() && s.setFloat(g, "RotationAngleRadians", angle) && s.setFloat(g, "CenterOfRotationX", cx) &&
         s.setFloat(g, "CenterOfRotationY", cy);
}

// The ImageDescription tag of a TIFF file; empty when there is none.
inline std::string tiffDescription(const std::string& path)
{
  std::string text;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if(tif != nullptr)
  {
    char* d = nullptr;
    if(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &d) == 1 && d != nullptr)
    {
      text = d;
    }
    TIFFClose(tif);
  }
  return text;
}

// Two numbers as the export's description prints them (%g of the widened float).
inline std::string gPair(float a, float b)
{
  return QString("%1, %2").arg(double(a), 0, 'g', 6).arg(double(b), 0, 'g', 6).toStdString();
}

// What one export thread reported, in the order it was emitted.
struct ExportReports
{
  QStringList events; // "message:<text>", "progress:<value>", "finished"
  int finished = 0;
  std::vector<float> progress;
  QStringList messages;
};

// Records every signal of the thread (on the worker, as it is emitted), starts it and
// waits for its end. onMessage, when given, runs on the worker for each message.
template <typename OnMessage>
ExportReports runThread(VLNMosaicExportQThread& thread, OnMessage onMessage)
{
  ExportReports r;
  QMutex lock;
  auto c1 = QObject::connect(&thread, &VLNMosaicExportQThread::threadHasMessage, &thread,
                             [&](QString m) {
                               {
                                 QMutexLocker l(&lock);
                                 r.events << "message:" + m;
                                 r.messages << m;
                               }
                               onMessage(m);
                             },
                             Qt::DirectConnection);
  auto c2 = QObject::connect(&thread, &VLNMosaicExportQThread::threadProgressed, &thread,
                             [&](float p) {
                               QMutexLocker l(&lock);
                               r.events << "progress:" + QString::number(double(p));
                               r.progress.push_back(p);
                             },
                             Qt::DirectConnection);
  auto c3 = QObject::connect(&thread, &VLNMosaicExportQThread::threadFinished, &thread,
                             [&]() {
                               QMutexLocker l(&lock);
                               r.events << "finished";
                               ++r.finished;
                             },
                             Qt::DirectConnection);
  thread.start();
  thread.wait();
  QObject::disconnect(c1);
  QObject::disconnect(c2);
  QObject::disconnect(c3);
  return r;
}

inline ExportReports runThread(VLNMosaicExportQThread& thread)
{
  return runThread(thread, [](const QString&) {});
}

// A drag that enters the widget, then its drop; whether each was accepted.
inline std::pair<bool, bool> dragAndDrop(QWidget& w, const QList<QUrl>& urls)
{
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &drop);
  return {enter.isAccepted(), drop.isAccepted()};
}

inline std::pair<bool, bool> dropFile(QWidget& w, const QString& path)
{
  return dragAndDrop(w, {QUrl::fromLocalFile(path)});
}

// Pixels of an image as rows of bytes, cut to the rectangle [x0, x0 + w) x [y0, y0 + h).
inline std::vector<uint8_t> cut(const std::vector<uint8_t>& pixels, int width, int x0, int y0, int w, int h)
{
  std::vector<uint8_t> out;
  for(int y = y0; y < y0 + h; ++y)
  {
    for(int x = x0; x < x0 + w; ++x)
    {
      out.push_back(pixels[size_t(y) * size_t(width) + size_t(x)]);
    }
  }
  return out;
}
} // namespace PanodeskTest

#endif
