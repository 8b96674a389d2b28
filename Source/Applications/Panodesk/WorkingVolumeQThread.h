// The background working-volume run of Panodesk: the rectangle that every slice of a
// range covers, in microns and in pixels at the first slice's scale, reported through
// a progress sink whose finished() comes exactly once per run.
#ifndef VLN_APPLICATIONS_PANODESK_WORKINGVOLUMEQTHREAD_H
#define VLN_APPLICATIONS_PANODESK_WORKINGVOLUMEQTHREAD_H

#include <QString>
#include <QThread>

#include <cstdint>
#include <memory>
#include <vector>

class IVLNProgress;

class WorkingVolumeQThread : public QThread
{
  Q_OBJECT

public:
  explicit WorkingVolumeQThread(QObject* parent = nullptr);
  // Releases the members only: the owner waits for a running thread first.
  ~WorkingVolumeQThread() override;

  // The computation; no exception leaves it.
  void run() override;

  QString _inputFile;
  int32_t _sliceStart = 0;
  int32_t _sliceEnd = 0;
  float _originX = 0.0f;
  float _originY = 0.0f;
  float _width = 0.0f;
  float _height = 0.0f;
  int32_t _pixelWidth = 0;
  int32_t _pixelHeight = 0;
  std::shared_ptr<IVLNProgress> _progress;
  // True only when the last run filled all six results; written before finished().
  bool _succeeded = false;
  // Slices of the range the last run left out (not in the archive, or refused as the
  // export refuses them); the results are those of the others.
  std::vector<int> _slicesLeftOut;

private:
  // The run without its end report; true when all six results were set.
  bool compute(std::shared_ptr<IVLNProgress> sink);
};

#endif
