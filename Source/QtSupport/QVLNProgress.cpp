// Progress sink of the window programs; see QVLNProgress.h.
#include "QtSupport/QVLNProgress.h"

#include "DVX/DVXLogger.h"

#include <QThread>

QVLNProgress::QVLNProgress()
: progressObject(new QVLNProgressWrapper(nullptr))
, logger(DVXLogger::instance())
{
}

QVLNProgress::~QVLNProgress()
{
  if(progressObject != nullptr)
  {
    // The engine may hold the last reference and end on its worker thread; a
    // QObject must die on the thread it belongs to, so hand it back there.
    if(progressObject->thread() == QThread::currentThread())
    {
      delete progressObject;
    }
    else
    {
      progressObject->deleteLater();
    }
    progressObject = nullptr;
  }
  logger.reset();
}

void QVLNProgress::setMessage(const std::string& message)
{
  // Up to the first zero byte, as a C string would be read.
  emit progressObject->threadHasMessage(QString::fromLatin1(message.c_str()));
}

void QVLNProgress::cancelProcess()
{
  // The message is on its way before an engine can see the flag.
  setMessage("Process was Canceled.");
  cancelled.store(true);
}

bool QVLNProgress::isCancelled()
{
  return cancelled.load();
}

void QVLNProgress::setProgress(float value)
{
  emit progressObject->threadProgressed(value);
}

void QVLNProgress::finished()
{
  emit progressObject->threadFinished();
}

QVLNProgressWrapper* QVLNProgress::getQProgressObject()
{
  return progressObject;
}
