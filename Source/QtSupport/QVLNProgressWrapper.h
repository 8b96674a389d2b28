// The Qt object whose three signals carry an engine's progress, messages and
// end of run from the engine's thread to the window thread.
#ifndef VLN_QTSUPPORT_QVLNPROGRESSWRAPPER_H
#define VLN_QTSUPPORT_QVLNPROGRESSWRAPPER_H

#include <QObject>
#include <QString>

class QVLNProgressWrapper : public QObject
{
  Q_OBJECT

public:
  explicit QVLNProgressWrapper(QObject* parent = nullptr)
  : QObject(parent)
  {
  }

signals:
  void threadProgressed(float progress);
  void threadHasMessage(QString message);
  void threadFinished();
};

#endif
