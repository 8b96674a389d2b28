// A thread that runs one engine's run() and then lets go of the engine, so
// that an engine held by nobody else is destroyed on the worker thread.
#ifndef VLN_QTSUPPORT_QREGISTRATIONTHREAD_H
#define VLN_QTSUPPORT_QREGISTRATIONTHREAD_H

#include <QThread>

#include <memory>

template <typename RegistrationType>
class QRegistrationThread : public QThread
{
public:
  explicit QRegistrationThread(std::shared_ptr<RegistrationType> engine)
  : QThread(nullptr)
  , engine(std::move(engine))
  {
  }

  // The holder must wait() for the thread first: Qt aborts when a running
  // thread object is destroyed.
  ~QRegistrationThread() override { engine.reset(); }

  void run() override
  {
    if(engine)
    {
      engine->run();
    }
    engine.reset();
  }

  virtual const char* getNameOfClass() const { return "QRegistrationThread<RegistrationType>"; }

private:
  std::shared_ptr<RegistrationType> engine;
};

#endif
