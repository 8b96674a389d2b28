// The shared status line: a window's status text shown whole, however long, in a bar
// that grows to hold it and shrinks back; the bar's own message stays the text; a text
// longer than the line's most lines ends in "..." and is whole in the tool tip.
#include "QtSupport/QVLNStatusLine.h"
#include "Support/Qt/QtTestMain.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QtTest>

namespace
{
// A window of the narrowest default size of the four, with a form that can give way.
struct Window
{
  QMainWindow window;
  QVLNStatusLine* line = nullptr;
  Window()
  {
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    for(int i = 0; i < 6; ++i)
    {
      layout->addWidget(new QLineEdit);
    }
    window.setCentralWidget(form);
    window.resize(450, 465);
    line = QVLNStatusLine::install(window.statusBar());
    window.show();
  }
  int lineSpacing() const { return QFontMetrics(line->font()).lineSpacing(); }
  // Lines the text needs at the line's width, measured apart from the line itself.
  int linesNeeded(const QString& text) const
  {
    const QRect r = QFontMetrics(line->font()).boundingRect(QRect(0, 0, line->width() - 6, 100000),
                                                            Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
    // The bounding rectangle counts a pixel more than the lines' spacing.
    return qRound(double(r.height()) / lineSpacing());
  }
};

const char* const kLong = "Alignment finished: 1234 of 1234 tile pair(s) aligned in an earlier run (restart file "
                          "/work/tmp/experiments/polishing/2026-12-16/sample_17/sample_17_restart.bin); nothing was "
                          "written";
} // namespace

class StatusLineTest : public QObject
{
  Q_OBJECT

private slots:
  void oneLinePerWindow()
  {
    QMainWindow w;
    QVLNStatusLine* first = QVLNStatusLine::install(w.statusBar());
    QCOMPARE(QVLNStatusLine::install(w.statusBar()), first);
    QCOMPARE(w.statusBar()->findChildren<QVLNStatusLine*>().size(), 1);
  }

  // Passing over menu entries must not wipe what a run said; a real tip still shows.
  void aMenuWithoutStatusTipsKeepsTheMessage()
  {
    Window w;
    w.window.statusBar()->showMessage(kLong);
    QStatusTipEvent empty{QString()};
    QApplication::sendEvent(&w.window, &empty);
    QCOMPARE(w.window.statusBar()->currentMessage(), QString(kLong));
    QCOMPARE(w.line->text(), QString(kLong));
    QStatusTipEvent tip(QStringLiteral("Open an archive"));
    QApplication::sendEvent(&w.window, &tip);
    QCOMPARE(w.window.statusBar()->currentMessage(), QStringLiteral("Open an archive"));
  }

  void aLongTextIsWrappedWholeAndTheBarGrows()
  {
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    const int oneLineBar = w.window.statusBar()->height();
    const QRect form = w.window.centralWidget()->geometry();
    const int height = w.window.height();
    w.window.statusBar()->showMessage(kLong);
    QCOMPARE(w.window.statusBar()->currentMessage(), QString(kLong));
    QCOMPARE(w.line->text(), QString(kLong));
    QCOMPARE(w.line->toolTip(), QString(kLong));
    const int needed = w.linesNeeded(kLong);
    QVERIFY2(needed >= 3, qPrintable(QString::number(needed)));
    QTRY_VERIFY(w.line->height() >= needed * w.lineSpacing());
    // The window's layout follows the bar's on the next pass of the event loop.
    QTRY_VERIFY(w.window.statusBar()->height() > oneLineBar);
    QTRY_VERIFY(w.window.statusBar()->rect().contains(w.line->geometry()));
    // The path breaks where it must: no line is wider than the line's room.
    QCOMPARE(w.line->lineCount(w.line->width()), needed);
    QCOMPARE(w.window.width(), 450);
    // The window grows by the bar's extra lines: the form and its controls stay where
    // they were.
    QTRY_COMPARE(w.window.height(), height + w.window.statusBar()->height() - oneLineBar);
    QCOMPARE(w.window.centralWidget()->geometry(), form);
    QVERIFY(w.window.centralWidget()->geometry().bottom() < w.window.statusBar()->geometry().top());

    w.window.statusBar()->clearMessage();
    QCOMPARE(w.line->text(), QString());
    QTRY_COMPARE(w.window.statusBar()->height(), oneLineBar);
    QTRY_COMPARE(w.window.height(), height);
    QCOMPARE(w.window.centralWidget()->geometry(), form);
  }

  // From one line to two, three and back, the form keeps its place at every step,
  // also in a window as small as its form allows.
  void theFormStaysAsTheLinesComeAndGo_data()
  {
    QTest::addColumn<bool>("smallest");
    QTest::newRow("room to spare") << false;
    QTest::newRow("at its smallest") << true;
  }
  void theFormStaysAsTheLinesComeAndGo()
  {
    QFETCH(bool, smallest);
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    if(smallest)
    {
      w.window.resize(450, w.window.minimumSizeHint().height());
      QTRY_COMPARE(w.window.height(), w.window.minimumSizeHint().height());
    }
    const QRect form = w.window.centralWidget()->geometry();
    const int height = w.window.height();
    QString text = "Export cancelled after slice 79:";
    for(int lines = 1; lines <= 4; ++lines)
    {
      while(w.linesNeeded(text) < lines)
      {
        text += " 79 of 80 slices";
      }
      w.window.statusBar()->showMessage(text);
      // The line is as high once the window's layout has given the bar its height.
      QTRY_VERIFY(w.line->height() >= lines * w.lineSpacing());
      QCOMPARE(w.window.centralWidget()->geometry(), form);
      QVERIFY(w.window.statusBar()->geometry().top() > form.bottom());
    }
    w.window.statusBar()->showMessage("Export Complete");
    QTRY_COMPARE(w.window.height(), height);
    QCOMPARE(w.window.centralWidget()->geometry(), form);
  }

  // A window whose lower edge is the screen's does not grow past it: the form gives
  // way, and the bar stays on the screen.
  void atTheScreensEdgeTheFormGivesWay()
  {
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    const QRect screen = w.window.screen()->availableGeometry();
    w.window.move(w.window.x(), screen.bottom() - w.window.frameGeometry().height() + 1);
    QTRY_COMPARE(w.window.frameGeometry().bottom(), screen.bottom());
    const int height = w.window.height();
    const QRect form = w.window.centralWidget()->geometry();
    w.window.statusBar()->showMessage(kLong);
    QTRY_VERIFY(w.line->height() >= w.linesNeeded(kLong) * w.lineSpacing());
    QTRY_VERIFY(w.window.centralWidget()->height() < form.height());
    QCOMPARE(w.window.height(), height);
    QVERIFY(w.window.frameGeometry().bottom() <= screen.bottom());
  }

  // Widened, the window gives the text fewer lines, and the bar follows.
  void theLinesFollowTheWidth()
  {
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    w.window.statusBar()->showMessage(kLong);
    QTRY_VERIFY(w.line->height() >= w.linesNeeded(kLong) * w.lineSpacing());
    const int narrow = w.line->height();
    w.window.resize(1200, 465);
    QTRY_VERIFY(w.line->height() < narrow);
    QTRY_VERIFY(w.line->height() >= w.linesNeeded(kLong) * w.lineSpacing());
  }

  void aTextBeyondTheMostLinesIsWholeInTheToolTip()
  {
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QString huge;
    for(int i = 0; i < 40; ++i)
    {
      huge += QString("Slice %1 is not in the archive; ").arg(i);
    }
    w.window.statusBar()->showMessage(huge);
    QTRY_COMPARE(w.line->height(), QVLNStatusLine::MostLines * w.line->lineHeight() + 1);
    QCOMPARE(w.line->toolTip(), huge);
    QCOMPARE(w.window.statusBar()->currentMessage(), huge);
  }

  void reasonsAreListedUpToTen()
  {
    QStringList reasons;
    for(int i = 1; i <= 12; ++i)
    {
      reasons << QString("Slice %1 is not in the archive").arg(i);
    }
    const QStringList lines = QVLN::reasonLines(reasons, true).split('\n');
    QCOMPARE(lines.size(), 11);
    QCOMPARE(lines[9], QString("Slice 10 is not in the archive"));
    QCOMPARE(lines[10], QString("... and 2 more slice(s) (see log)"));
    QCOMPARE(QVLN::reasonLines(reasons.mid(0, 2), false), reasons.mid(0, 2).join("\n"));
    QCOMPARE(QVLN::reasonLines(reasons, false).split('\n').last(), QString("... and 2 more slice(s)"));
  }
};

VLN_QTEST_MAIN(StatusLineTest)
#include "StatusLineTest.moc"
