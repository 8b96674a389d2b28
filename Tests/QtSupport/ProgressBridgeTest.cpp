// The progress bridge and the engine thread: what an engine reports on its
// own thread reaches the window thread in order and intact, cancel reaches
// the engine, and the engine ends its life on the worker thread.
#include "QtSupport/QRegistrationThread.h"
#include "QtSupport/QVLNApplication.h"
#include "QtSupport/QVLNProgress.h"
#include "Support/Qt/QtTestMain.h"

#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
// An engine that reports like the real ones do, from whatever thread runs it.
struct ReportingEngine
{
  // Shared ownership lets the engine be the sink's last holder, so the sink may die on the worker
  // thread. run() uses it unchecked: set it before the thread starts.
  std::shared_ptr<IVLNProgress> progress;
  int messages = 0;
  // Receives the thread the destructor ran on; null when a test does not ask. The variable it
  // points to must outlive the engine.
  QThread** destroyedOn = nullptr;

  void run()
  {
    for(int i = 0; i < messages; ++i)
    {
      progress->setMessage("message " + std::to_string(i));
      // The fraction never reaches 1: of 200 messages the last reports 199/200 = 0.995, and
      // finished() alone marks the end. With no messages the loop is skipped, so nothing is
      // divided by zero.
      progress->setProgress(static_cast<float>(i) / static_cast<float>(messages));
    }
    progress->finished();
  }
  ~ReportingEngine()
  {
    if(destroyedOn != nullptr)
    {
      *destroyedOn = QThread::currentThread();
    }
  }
};

// An engine that runs until it sees the cancel flag.
struct CancellableEngine
{
  std::shared_ptr<IVLNProgress> progress;
  // Atomic because the worker sets it while the window thread polls it.
  std::atomic<bool> started{false};
  void run()
  {
    // Set before the first look at the cancel flag, so a test that waits for it knows its cancel
    // meets an engine already in run().
    started = true;
    while(!progress->isCancelled())
    {
      QThread::msleep(1);
    }
    // Sent only after the flag was seen, so it must arrive behind the message that cancelProcess()
    // sends before setting the flag.
    progress->setMessage("stopped");
    progress->finished();
  }
};
} // namespace

// The test methods run on the window thread, and QRegistrationThread runs the engine on a second
// one. wait() blocks without running the event loop, so calls queued by the worker stay pending
// until a test handles events itself.
class ProgressBridgeTest : public QObject
{
  Q_OBJECT

private slots:
  void newSinkIsNotCancelled()
  {
    QVLNProgress sink;
    QVERIFY(!sink.isCancelled());
    QVERIFY(sink.getQProgressObject() != nullptr);
  }

  void cancelSendsItsMessageBeforeTheFlagEveryTime()
  {
    QVLNProgress sink;
    QStringList seen;
    QList<bool> flagWhenSent;
    // Direct connection: the slot runs inside the emission, so it sees the
    // flag as it stood when the message left.
    QObject::connect(sink.getQProgressObject(), &QVLNProgressWrapper::threadHasMessage,
                     sink.getQProgressObject(),
                     [&](QString m) {
                       seen << m;
                       flagWhenSent << sink.isCancelled();
                     },
                     Qt::DirectConnection);
    // The first call must send its message while the flag is still false; the second must send it
    // again although the flag is already set.
    sink.cancelProcess();
    sink.cancelProcess();
    QCOMPARE(seen, QStringList({"Process was Canceled.", "Process was Canceled."}));
    QCOMPARE(flagWhenSent.first(), false);
    QVERIFY(sink.isCancelled());
  }

  void valuesPassUnchanged()
  {
    QVLNProgress sink;
    QSignalSpy spy(sink.getQProgressObject(), &QVLNProgressWrapper::threadProgressed);
    sink.setProgress(1.0f);
    // Far outside 0 to 1 on purpose: the sink must neither clamp nor scale. Clamping is left to
    // progressPercent(), which turns the same 17 into 100.
    sink.setProgress(17.0f);
    sink.setProgress(0.999f);
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.at(0).at(0).toFloat(), 1.0f);
    QCOMPARE(spy.at(1).at(0).toFloat(), 17.0f);
    QCOMPARE(spy.at(2).at(0).toFloat(), 0.999f);
  }

  void bytesAboveAsciiArriveAsLatin1()
  {
    QVLNProgress sink;
    QSignalSpy spy(sink.getQProgressObject(), &QVLNProgressWrapper::threadHasMessage);
    // The bytes E9 and FF are é and ÿ in Latin-1 but not valid UTF-8, so decoding them as UTF-8
    // would lose both. The space also ends the first hex escape.
    sink.setMessage(std::string("caf\xE9 \xFF"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString::fromUtf8("café ÿ"));
  }

  void reportsFromAWorkerArriveInOrderOnTheWindowThread()
  {
    auto sink = std::make_shared<QVLNProgress>();
    QStringList messages;
    QList<float> values;
    int finishes = 0;
    QThread* receivedOn = nullptr;
    QObject receiver; // lives on this (the window) thread
    // With the receiver as context, a signal emitted on the worker is queued to this thread, so
    // the lambdas change the local lists without a lock. The receiver is declared after those
    // lists and so is destroyed, and disconnected, before them.
    QObject::connect(sink->getQProgressObject(), &QVLNProgressWrapper::threadHasMessage,
                     &receiver, [&](QString m) {
                       messages << m;
                       receivedOn = QThread::currentThread();
                     });
    QObject::connect(sink->getQProgressObject(), &QVLNProgressWrapper::threadProgressed,
                     &receiver, [&](float v) { values << v; });
    QObject::connect(sink->getQProgressObject(), &QVLNProgressWrapper::threadFinished, &receiver,
                     [&]() { ++finishes; });

    auto engine = std::make_shared<ReportingEngine>();
    engine->progress = sink;
    engine->messages = 200;
    QRegistrationThread<ReportingEngine> thread(engine);
    engine.reset();
    thread.start();
    QVERIFY(thread.wait(20000));
    // Nothing arrives before the window thread runs its loop: the calls are queued.
    QCOMPARE(messages.size(), 0);
    // Runs the event loop until the finish arrives. The engine sends it last and queued calls to
    // one receiver keep their order, so all messages and values are in by then.
    QTRY_COMPARE_WITH_TIMEOUT(finishes, 1, 10000);
    QCOMPARE(messages.size(), 200);
    for(int i = 0; i < 200; ++i)
    {
      QCOMPARE(messages[i], QString("message %1").arg(i));
      // The same single-precision division as in run(), so both sides round alike; i = 50 gives
      // 0.25.
      QCOMPARE(values[i], static_cast<float>(i) / 200.0f);
    }
    QCOMPARE(receivedOn, QThread::currentThread());
  }

  void engineIsReleasedOnTheWorkerThread()
  {
    QThread* destroyedOn = nullptr;
    QThread* workerThread = nullptr;
    {
      auto engine = std::make_shared<ReportingEngine>();
      engine->progress = std::make_shared<QVLNProgress>();
      engine->destroyedOn = &destroyedOn;
      // Tells whether the engine still exists without keeping it alive.
      std::weak_ptr<ReportingEngine> watch = engine;
      QRegistrationThread<ReportingEngine> thread(engine);
      engine.reset();
      // Inside the worker, QThread::currentThread() returns this same thread object, so the two
      // pointers can be compared.
      workerThread = &thread;
      QCOMPARE(QString(thread.getNameOfClass()), QString("QRegistrationThread<RegistrationType>"));
      thread.start();
      QVERIFY(thread.wait(20000));
      // Checked while the thread object still exists: the engine must be released as the run ends,
      // not when the thread object is destroyed.
      QVERIFY(watch.expired());
      QCOMPARE(destroyedOn, workerThread);
    }
    // Let the sink's wrapper, handed back to this thread, be deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void theWrapperDiesOnTheWindowThreadWhoeverLetsGoLast_data()
  {
    QTest::addColumn<bool>("engineLast");
    QTest::newRow("window lets go last") << false;
    QTest::newRow("engine lets go last, on its worker") << true;
  }
  void theWrapperDiesOnTheWindowThreadWhoeverLetsGoLast()
  {
    QFETCH(bool, engineLast);
    auto sink = std::make_shared<QVLNProgress>();
    // Becomes null when the wrapper is destroyed, and does not own it.
    QPointer<QVLNProgressWrapper> wrapper = sink->getQProgressObject();
    QThread* destroyedOn = nullptr;
    // Direct: the slot runs on whichever thread deletes the wrapper.
    QObject::connect(wrapper.data(), &QObject::destroyed, wrapper.data(),
                     [&]() { destroyedOn = QThread::currentThread(); }, Qt::DirectConnection);
    auto engine = std::make_shared<ReportingEngine>();
    engine->progress = sink;
    engine->messages = 3;
    if(engineLast)
    {
      // Leaves the engine as the only holder, so the sink goes on the worker together with the
      // engine.
      sink.reset();
    }
    QRegistrationThread<ReportingEngine> thread(engine);
    engine.reset();
    thread.start();
    QVERIFY(thread.wait(20000));
    if(engineLast)
    {
      // Handed back to this thread, not deleted on the worker.
      QVERIFY(!wrapper.isNull());
      QVERIFY(destroyedOn == nullptr);
      // Deferred deletes have to be asked for by type, since processEvents() passes over them. The
      // null receiver covers all objects of this thread.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    else
    {
      QVERIFY(!wrapper.isNull());
      // Released on the wrapper's own thread, the sink must delete it at once: no event is handled
      // before the null check below.
      sink.reset();
    }
    QVERIFY(wrapper.isNull());
    QCOMPARE(destroyedOn, QThread::currentThread());
    QCoreApplication::processEvents();
  }

  void cancelStopsARunningEngine()
  {
    auto sink = std::make_shared<QVLNProgress>();
    QStringList messages;
    QObject receiver;
    QObject::connect(sink->getQProgressObject(), &QVLNProgressWrapper::threadHasMessage,
                     &receiver, [&](QString m) { messages << m; });
    auto engine = std::make_shared<CancellableEngine>();
    engine->progress = sink;
    std::weak_ptr<CancellableEngine> watch = engine;
    QRegistrationThread<CancellableEngine> thread(engine);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(engine->started.load(), 10000);
    // Only now, as the wait above still read the engine's started flag. The thread is then the
    // last holder, and watch can expire when it ends.
    engine.reset();
    // Emitted on the receiver's own thread, this message is delivered directly, while "stopped"
    // comes from the worker and waits in the queue.
    sink->cancelProcess();
    QVERIFY(thread.wait(20000));
    QVERIFY(watch.expired());
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 2, 10000);
    QCOMPARE(messages, QStringList({"Process was Canceled.", "stopped"}));
  }

  void sinkOutlivesTheWindowAndDiesQuietly()
  {
    // The window disconnects and lets go first; the engine's later reports
    // reach nobody, and the last holder (the engine, on its worker thread)
    // destroys the sink without touching the window thread's objects there.
    auto sink = std::make_shared<QVLNProgress>();
    int received = 0;
    {
      QObject receiver;
      QMetaObject::Connection c = QObject::connect(
        sink->getQProgressObject(), &QVLNProgressWrapper::threadHasMessage, &receiver,
        [&](QString) { ++received; });
      QObject::disconnect(c);
    }
    auto engine = std::make_shared<ReportingEngine>();
    engine->progress = sink;
    engine->messages = 5;
    // The engine now holds the sink alone, so the worker destroys it after the last report.
    sink.reset();
    QRegistrationThread<ReportingEngine> thread(engine);
    engine.reset();
    thread.start();
    QVERIFY(thread.wait(20000));
    // A report still on its way to the receiver would be delivered here and counted before the
    // comparison.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(received, 0);
  }

  void progressPercentTruncatesAndClamps_data()
  {
    QTest::addColumn<float>("fraction");
    QTest::addColumn<int>("percent");
    QTest::newRow("zero") << 0.0f << 0;
    // 99.99 is cut to 99, so 100 is not shown before the work is done.
    QTest::newRow("just below one") << 0.9999f << 99;
    QTest::newRow("one") << 1.0f << 100;
    QTest::newRow("half") << 0.5f << 50;
    // 28.9 becomes 28; rounding would give 29.
    QTest::newRow("0.289 truncates") << 0.289f << 28;
    // Single precision, as the engines count: 29 of 100 tiles is 29, not 28.
    QTest::newRow("29 of 100") << 29.0f / 100.0f << 29;
    QTest::newRow("1 of 100") << 1.0f / 100.0f << 1;
    QTest::newRow("3 of 150") << 3.0f / 150.0f << 2;
    QTest::newRow("negative") << -0.3f << 0;
    QTest::newRow("above one") << 1.7f << 100;
    // A value that counts slices instead of giving a fraction ends at 100, not at 1700.
    QTest::newRow("slice number") << 17.0f << 100;
    // Not a number passes no ordinary range comparison and has no defined conversion to int, so it
    // needs a result of its own: 0.
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << 0;
    QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << 100;
  }
  void progressPercentTruncatesAndClamps()
  {
    QFETCH(float, fraction);
    QFETCH(int, percent);
    QCOMPARE(QVLN::progressPercent(fraction), percent);
  }

  void textsTravelAsLatin1AndPathsInTheFileSystemsEncoding()
  {
    // é is the single byte E9 in Latin-1 but the two bytes C3 A9 in UTF-8, which is how the path
    // below tells the two conversions apart.
    QCOMPARE(QVLN::toEngineText(QString::fromUtf8("é")), std::string("\xE9"));
    QCOMPARE(QVLN::fromEngineText(std::string("\xE9")), QString::fromUtf8("é"));
    const QString path = QString::fromUtf8("/tmp/é/run.dvx");
    QCOMPARE(QVLN::fromEnginePath(QVLN::toEnginePath(path)), path);
    // These bytes hold where the file system's encoding is UTF-8.
    QCOMPARE(QVLN::toEnginePath(path), std::string("/tmp/\xC3\xA9/run.dvx"));
  }
};

VLN_QTEST_MAIN(ProgressBridgeTest)
#include "ProgressBridgeTest.moc"
