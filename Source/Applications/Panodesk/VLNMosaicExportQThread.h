// The background export of Panodesk: walks a range of archived slices, turns each by
// the rotation accumulated over the run, cuts it to the volume of interest and writes
// it as an 8-bit TIFF mosaic. The window writes the parameters before start() and
// afterwards only the cancel flag; the three signals reach it queued.
#ifndef VLN_APPLICATIONS_PANODESK_VLNMOSAICEXPORTQTHREAD_H
#define VLN_APPLICATIONS_PANODESK_VLNMOSAICEXPORTQTHREAD_H

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "VLN/Panoprint/PanoprintPipeline.h"

class IDataFile;
class VLNMosaic;
class VLNMosaicExportProperties;
class VLNSliceInfo;

class VLNMosaicExportQThread : public QThread
{
  Q_OBJECT

public:
  typedef PanoprintRun::ImageType ImageType;
  typedef PanoprintRun::ImportFilterType ImportFilterType;
  typedef PanoprintRun::TransformType TransformType;

  explicit VLNMosaicExportQThread(QObject* parent = nullptr);
  // Releases the members only: the owner waits for a running thread first.
  ~VLNMosaicExportQThread() override;

  // The volume of interest of every slice (microns); sets _useVOI.
  void setVOI(const float origin[2], const float size[2]);

  // The whole export: every path out of it emits threadFinished() exactly once, and
  // no exception leaves it.
  void run() override;

  // Fills info (sliceNumber set) from the open archive: 1 when read, -1 for a bad file
  // or data record, -4 when the slice's attributes cannot be read.
  int32_t readSliceInfo(std::shared_ptr<VLNSliceInfo> info);
  // One slice from assembly to TIFF. The bytes written, or -1 when the slice is not
  // exported (each reason logged).
  int32_t exportMosaic(std::shared_ptr<VLNMosaicExportProperties> record, std::shared_ptr<VLNSliceInfo> slice);
  // The mosaic rescaled by factor (an owned buffer), or empty when the rescale fails.
  std::shared_ptr<VLNMosaic> resizeImage(std::shared_ptr<VLNMosaic> input, float factor);
  // Assembles the record's volume of interest on the open archive and hands over the
  // buffer; 0, or -1 when no mosaic results.
  int32_t readImageData(std::shared_ptr<VLNSliceInfo> slice, std::shared_ptr<VLNMosaicExportProperties> record,
                        uint8_t*& buffer);
  // Wraps the assembled buffer (which the filter then frees) in microns and updates it.
  void initializeImportFilter(ImportFilterType::Pointer filter, uint8_t* buffer,
                              std::shared_ptr<VLNSliceInfo> slice,
                              std::shared_ptr<VLNMosaicExportProperties> record);

  QString _inputFile;
  QString _outputPrefix;
  QString _imageDescription;
  QString _dataRecordName;
  QString _logFile;
  int32_t _sliceStart = 0;
  int32_t _sliceEnd = 0;
  float _padding = 0.25f;
  bool _verbose = false;
  int32_t _useVOI = 0;
  // -2 once the archive could not be opened or a slice's mosaic could not be assembled.
  int32_t _error = 0;
  std::atomic<bool> _cancel{false};
  bool _resizeImage = false;
  float _resizeFactor = 1.0f;
  std::shared_ptr<IDataFile> _dataFile;
  TransformType::Pointer combinedTransform;
  float _paddedOrigin[2] = {0.0f, 0.0f};
  float _paddedMicronSize[2] = {0.0f, 0.0f};
  float _mosaicOrigin[2] = {0.0f, 0.0f};
  float _mosaicMicronDims[2] = {0.0f, 0.0f};
  // Slices of the range that the last run did not write, whatever the reason (a
  // failure, a cancel, an archive that could not be opened).
  int64_t _slicesNotExported = 0;
  // Set when the last run stopped at a cancel with slices of its range still to do:
  // it stopped after _cancelledAfterSlice.
  bool _cancelled = false;
  int32_t _cancelledAfterSlice = 0;
  // Why the last run could not start (the archive or the output folder), or empty.
  QString _notStarted;

signals:
  void threadProgressed(float progress);
  void threadHasMessage(QString message);
  void threadFinished();

private:
  // run() without its end: opens the archive and exports the range.
  void exportRange();
  // After the given slice of the range: true, with the run's cancel noted, when the
  // user asked to stop and slices remain.
  bool cancelledAfter(int64_t slice);
  int32_t exportMosaicSteps(std::shared_ptr<VLNMosaicExportProperties> record,
                            std::shared_ptr<VLNSliceInfo> slice);
};

#endif
