// The background export of Panodesk: walks a range of archived slices and hands each to
// the exporter that the Panoprint command line drives too (VLNMosaicExporter), which
// turns it by the rotation accumulated over the run, cuts it to the volume of interest
// and writes it as an 8-bit TIFF mosaic. The thread keeps the run's progress, cancel and
// ending. The window writes the parameters before start() and afterwards only the
// cancel flag; the three signals reach it queued.
#ifndef VLN_APPLICATIONS_PANODESK_VLNMOSAICEXPORTQTHREAD_H
#define VLN_APPLICATIONS_PANODESK_VLNMOSAICEXPORTQTHREAD_H

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VLN/Panoprint/PanoprintPipeline.h"
#include "VLN/Panoprint/VLNMosaicExporter.h"

class IDataFile;
class VLNMosaic;

class VLNMosaicExportQThread : public QThread
{
  Q_OBJECT

public:
  typedef PanoprintRun::TransformType TransformType;

  explicit VLNMosaicExportQThread(QObject* parent = nullptr);
  // Releases the members only: the owner waits for a running thread first.
  ~VLNMosaicExportQThread() override;

  // The volume of interest of every slice (microns); sets _useVOI.
  void setVOI(const float origin[2], const float size[2]);

  // The whole export: every path out of it emits threadFinished() exactly once, and
  // no exception leaves it.
  void run() override;

  // The mosaic rescaled by factor (an owned buffer), or empty when the rescale fails:
  // the window's resize, which the exporter calls for each cut.
  static std::shared_ptr<VLNMosaic> resizeImage(std::shared_ptr<VLNMosaic> input, float factor);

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
  // The rotation the last run accumulated (the exporter's).
  TransformType::Pointer combinedTransform;
  float _mosaicOrigin[2] = {0.0f, 0.0f};
  float _mosaicMicronDims[2] = {0.0f, 0.0f};
  // Slices of the range that the last run did not write, whatever the reason (a
  // failure, a cancel, an archive that could not be opened).
  int64_t _slicesNotExported = 0;
  // The slices of the range it tried and did not write, in order (each named in the log
  // with why), and those it wrote without the turn of a slice before them.
  std::vector<int> _slicesLeftOut;
  std::vector<int> _slicesWithoutTurn;
  // Why, for each of those slices: the exporter's own line, without its time stamp.
  std::map<int, std::string> _sliceReasons;
  // Slices of the range the last run tried (written or not), and those a cancel left
  // unstarted; with _slicesLeftOut they add up to _slicesNotExported.
  int64_t _slicesTried = 0;
  int64_t _slicesCancelled = 0;
  // Set when the last run stopped at a cancel with slices of its range still to do:
  // it stopped after _cancelledAfterSlice.
  bool _cancelled = false;
  int32_t _cancelledAfterSlice = 0;
  // Why the last run could not start (the archive or the output folder), or empty;
  // whether it was the output folder.
  QString _notStarted;
  bool _notStartedByFolder = false;

signals:
  void threadProgressed(float progress);
  void threadHasMessage(QString message);
  void threadFinished();

private:
  // run() without its end: opens the archive and exports the range.
  void exportRange();
  // The steps of exportRange, in their order. The record of the last run starts
  // empty, with every slice of the range (total of them) not exported.
  void resetRunRecord(int64_t total);
  // Opens the log file and the archive; false, with the reason noted, when either is
  // refused.
  bool openRun();
  VLNMosaicExporter::Settings exporterSettings() const;
  // Exports the range a slice at a time, with its signals, until the end or a cancel.
  void exportSlices(VLNMosaicExporter& exporter, int64_t total);
  // The count lines the log ends with.
  void logEnding(int64_t total);
  // After the given slice of the range: true, with the run's cancel noted, when the
  // user asked to stop and slices remain.
  bool cancelledAfter(int64_t slice);
};

#endif
