// The window as it starts: name, title, size, the zoom and mode lists, the
// File menu; the small slots (zoom, mode, about, save canvas, exit); drags and
// drops; window settings and the recent-file list; the dock helper and the
// number text.
#include "Layerdesk.h"
#include "LayerdeskTestSupport.h"
#include "QDockUtilities.h"
#include "QRecentFileList.h"
#include "QVLNFixedSliceBox.h"
#include "QVLNMovingSliceBox.h"
#include "StringUtils.h"
#include "VLNCompositionRenderer.h"

#include "DVX/DVXTestUtil.h"
#include "QtSupport/QVLNApplication.h"
#include "Support/Qt/QtTestMain.h"
#include "Support/Qt/ScriptedDialogs.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QImage>
#include <QStatusBar>
#include <QDoubleSpinBox>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QUrl>
#include <QtTest>

using namespace LayerdeskTest;

namespace
{
// The default text is no HDF5 content, so a file made here exists and may have an archive suffix,
// yet fails when it is opened as an archive. An existing file is emptied first, since opening for
// writing only truncates it.
void touch(const QString& path, const QByteArray& bytes = "not an archive\n")
{
  QFile f(path);
  // On failure QVERIFY records the failure and returns from this helper alone; the calling test
  // carries on. It needs a void function, which is why the helper returns nothing.
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Builds what a file manager hands over in a drag: a list of file URLs. The caller owns the
// result. Qt's drag and drop events keep just the pointer, so the data has to outlive the events
// made from it.
QMimeData* filesData(const QStringList& files)
{
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for(const QString& f : files)
  {
    urls << QUrl::fromLocalFile(f);
  }
  data->setUrls(urls);
  return data;
}

// The settings group of a window, as the tests expect it: an empty path stands for a window with
// no archive open, and "/data/exp1/run.dvx" gives "MainWindow-", "exp1", the separator and
// "run.dvx".
QString windowGroup(const QString& archive)
{
  return "MainWindow-" + QRecentFileList::parentAndFileName(archive);
}

// The warnings Qt writes while it runs, collected in place of its own output.
QStringList g_warnings;
// A plain function because qInstallMessageHandler takes a function pointer, which leaves no room
// for captured state; the texts go to g_warnings instead.
void collectWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
  // Messages of other types are dropped while this handler is installed, so they do not show up in
  // the test's output either.
  if(type == QtWarningMsg)
  {
    g_warnings << text;
  }
}
} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in "_data" fills a table first,
// and the test of the same name then runs once per row, reading its values with QFETCH. Most tests
// build a window of their own, so what they share is the folder, the stored settings and the
// recent-file list.
class WindowTest : public QObject
{
  Q_OBJECT

private:
  // One folder for the whole run, removed with the test object. Files of earlier tests and rows
  // stay in it, so tests that need several files use subfolders such as "drag", "drop" and
  // "recent".
  QTemporaryDir root;

private slots:
  // Runs once, before the other slots. The application must be set up before the first window or
  // settings object is made.
  void initTestCase()
  {
    QVLN::setUpApplication(*qApp, "Layerdesk");
    QVERIFY(root.isValid());
  }

  // Runs before every test and every data row. A window stores its size and place when it closes,
  // and without this clearing the next one would start with those values instead of the form's. It
  // does not reset the recent-file list held in memory; the test of that list does so itself.
  void init() { Layerdesk::openSettings()->clear(); }

  // Relies on the cleared settings: the size of 955 x 819 is seen only when no stored size
  // replaces it.
  void startsAsTheFormSays()
  {
    Layerdesk window;
    QCOMPARE(window.objectName(), QString("Layerdesk"));
    QCOMPARE(window.windowTitle(), QString("Velorin Slice Alignment"));
    QCOMPARE(window.size(), QSize(955, 819));
    QVERIFY(window.acceptDrops());
    QCOMPARE(fixedPanel(window)->title(), QString());
    QCOMPARE(movingPanel(window)->title(), QString());
    QCOMPARE(window.findChild<QLabel*>("dvxFileName")->text(), QString("No File Open..."));
    QCOMPARE(window.findChild<QLabel*>("sliceEndLE")->text(), QString("500"));
    QCOMPARE(window.findChild<QSpinBox*>("originSlice")->maximum(), 99);
    QVERIFY(!window.findChild<QCheckBox*>("useSliceAsOrigin")->isChecked());
    // The home folder, which Qt's dialogs do not find behind "~".
    QCOMPARE(window.lastDirectory(), QDir::homePath());
    QVERIFY(!window.archive());
    QCOMPARE(window.archivePath(), QString());
    // With no archive open the whole window is still enabled. The search is recursive, and a
    // widget inside a disabled parent counts as disabled too; the object name in the message tells
    // which one failed.
    for(QWidget* w : window.findChildren<QWidget*>())
    {
      QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    }
  }

  // Every slot named for a widget's signal finds exactly that signal.
  void startsWithoutConnectByNameWarnings()
  {
    // The list is global, so texts gathered earlier must go before this count starts.
    g_warnings.clear();
    const QtMessageHandler before = qInstallMessageHandler(collectWarning);
    {
      // The inner block destroys the window while the collecting handler is still installed, so
      // warnings from both building and tearing down are caught.
      Layerdesk window;
    }
    // Put back before any check: a failing QVERIFY2 returns at once and would otherwise leave the
    // collecting handler in place for the following tests.
    qInstallMessageHandler(before);
    // Keeps just the warnings that name Qt's connect-by-name step; others, such as those of the
    // platform plugin, do not fail this test.
    const QStringList byName = g_warnings.filter("connectSlotsByName");
    QVERIFY2(byName.isEmpty(), qPrintable(byName.join('\n')));
  }

  void opensNoLargerThanItsScreen_data()
  {
    QTest::addColumn<QSize>("before");
    QTest::newRow("the form's size") << QSize(955, 819);
    QTest::newRow("smaller than the screen") << QSize(500, 400);
  }
  void opensNoLargerThanItsScreen()
  {
    // The size is set before the window is shown, since the limit is checked on the shown window.
    QFETCH(QSize, before);
    const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size();
    Layerdesk window;
    window.resize(before);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // boundedTo takes the smaller width and the smaller height separately. On a screen with 800 x
    // 800 free, 955 x 819 becomes 800 x 800 and 500 x 400 stays as it is.
    QCOMPARE(window.size(), before.boundedTo(room));
  }

  void theLeftColumnScrollsAndNoRowOverlaps_data()
  {
    QTest::addColumn<int>("height");
    // The heights run from far too low for the column to higher than a usual screen, so rows with
    // and without a vertical scroll bar can both occur.
    for(int h : {300, 500, 600, 740, 800, 1000, 1400})
    {
      QTest::newRow(qPrintable(QString("%1 px high").arg(h))) << h;
    }
  }
  void theLeftColumnScrollsAndNoRowOverlaps()
  {
    QFETCH(int, height);
    Layerdesk window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A laptop screen of 1280 x 800 holds the window with room for its frame.
    QVERIFY2(window.minimumSizeHint().height() <= 740, qPrintable(QString::number(window.minimumSizeHint().height())));
    window.resize(1280, height);
    // A window cannot get lower than its minimum, so a row such as 300 px ends at the minimum
    // height instead. The resize may take effect later, hence the compare that keeps trying while
    // events run.
    QTRY_COMPARE(window.height(), std::max(height, window.minimumSizeHint().height()));
    // Lets the layouts and scroll bars settle at the new size before anything is measured.
    QApplication::processEvents();
    auto* area = window.findChild<QScrollArea*>("leftScrollArea");
    QVERIFY(area != nullptr);
    QWidget* column = area->widget();
    QCOMPARE(column->objectName(), QString("leftColumn"));
    // The column is never squeezed below what its rows need: it scrolls instead.
    QVERIFY(column->height() >= column->minimumSizeHint().height());
    // Both directions are checked: a scroll range exists exactly when the viewport is lower than
    // the column's minimum. A range without need fails as much as a missing one.
    QCOMPARE(area->verticalScrollBar()->maximum() > 0, area->viewport()->height() < column->minimumSizeHint().height());
    // Nothing of the column is cut off at the side: what the frame cannot
    // show is reached by scrolling sideways.
    QVERIFY2(column->width() >= column->minimumSizeHint().width(),
             qPrintable(QString("%1 < %2").arg(column->width()).arg(column->minimumSizeHint().width())));
    // The range must be just the hidden width: a column of 420 px in a viewport of 400 px gives
    // 20, and a column that fits gives 0.
    QCOMPARE(area->horizontalScrollBar()->maximum(), std::max(0, column->width() - area->viewport()->width()));
    // No two widgets of the column overlap, and each one has the height it needs.
    QList<QWidget*> shown;
    for(QWidget* w : column->findChildren<QWidget*>())
    {
      // Picks the widgets a user reads or operates; frames and group boxes are left out because
      // they enclose others by design. Children of spin boxes and combo boxes, such as their inner
      // line edit, lie on top of their parent and would be reported as overlaps. isVisibleTo
      // leaves out widgets hidden within the column.
      if(w->isVisibleTo(column) && (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                                    qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                                    qobject_cast<QComboBox*>(w)) &&
         !qobject_cast<QAbstractSpinBox*>(w->parentWidget()) && !qobject_cast<QComboBox*>(w->parentWidget()))
      {
        shown << w;
      }
    }
    // Guards the loops below: with an empty or short list they would pass without having compared
    // much.
    QVERIFY(shown.size() > 60);
    for(int i = 0; i < shown.size(); ++i)
    {
      // The widgets have different parents, so their own positions cannot be compared; mapTo
      // brings them into the column's coordinates.
      const QRect a(shown[i]->mapTo(column, QPoint(0, 0)), shown[i]->size());
      QVERIFY2(a.height() >= shown[i]->minimumSizeHint().height(), qPrintable(shown[i]->objectName()));
      QVERIFY2(column->rect().contains(a), qPrintable(shown[i]->objectName()));
      // Starting behind i compares each pair once and no widget with itself.
      for(int j = i + 1; j < shown.size(); ++j)
      {
        const QRect b(shown[j]->mapTo(column, QPoint(0, 0)), shown[j]->size());
        QVERIFY2(!a.intersects(b), qPrintable(shown[i]->objectName() + " overlaps " + shown[j]->objectName()));
      }
    }
    // Scrolled to the end, the last row of the moving panel is in view.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
    // The scrolled positions must have reached the widgets before the button is mapped into the
    // viewport.
    QApplication::processEvents();
    QPushButton* store = movingPanel(window)->storeAlignedButton;
    // Measured against the viewport this time, not the column: the question is whether the button
    // can be seen, not whether it has a place.
    const QRect inView(store->mapTo(area->viewport(), QPoint(0, 0)), store->size());
    QVERIFY2(area->viewport()->rect().contains(inView), qPrintable(QString("%1,%2 %3x%4").arg(inView.x()).arg(inView.y()).arg(inView.width()).arg(inView.height())));
    // Checks nothing; it puts the measured sizes into the log, for judging the limits used above.
    qInfo("window %dx%d, minimum %dx%d, column %dx%d (minimum %dx%d), viewport %dx%d", window.width(), window.height(),
          window.minimumSizeHint().width(), window.minimumSizeHint().height(), column->width(), column->height(),
          column->minimumSizeHint().width(), column->minimumSizeHint().height(), area->viewport()->width(),
          area->viewport()->height());
  }

  void zoomList()
  {
    Layerdesk window;
    auto* zoom = window.findChild<QComboBox*>("zoomCBox");
    const QStringList texts = {"5%", "10%", "25%", "50%", "100%", "150%", "200%", "400%", "600%", "Fit In Window"};
    // Goes with texts entry by entry. The -1.0 of "Fit In Window" is a marker stored in the list,
    // not a factor to draw with.
    const double factors[] = {0.05, 0.1, 0.25, 0.5, 1.0, 1.5, 2.0, 4.0, 6.0, -1.0};
    QCOMPARE(zoom->count(), texts.size());
    for(int i = 0; i < zoom->count(); ++i)
    {
      QCOMPARE(zoom->itemText(i), texts[i]);
      QCOMPARE(zoom->itemData(i).toDouble(), factors[i]);
    }
    // Index 4 is "100%", which matches the factor of 1.0 that canvas and moving panel start with.
    QCOMPARE(zoom->currentIndex(), 4);
    QCOMPARE(canvas(window)->zoomFactor, 1.0);
    QCOMPARE(movingPanel(window)->zoomFactor, 1.0);
    // Index 7 is "400%". One change in the list has to reach both the canvas and the moving panel.
    zoom->setCurrentIndex(7);
    QCOMPARE(canvas(window)->zoomFactor, 4.0);
    QCOMPARE(movingPanel(window)->zoomFactor, 4.0);
    // With no image to fit, "Fit In Window" is 1: no zoom of 0 or less is passed on.
    zoom->setCurrentIndex(9);
    QCOMPARE(canvas(window)->zoomFactor, 1.0);
    QCOMPARE(movingPanel(window)->zoomFactor, 1.0);
  }

  void modeList_data()
  {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("mode");
    // The order is what is tested: a row's position is the index expected in the combo box.
    // "Exclusion" is 0, "Difference" 7 and "Soft Light" 20, so inserting a mode shifts all those
    // behind it.
    const std::pair<const char*, QPainter::CompositionMode> rows[] = {
        {"Exclusion", QPainter::CompositionMode_Exclusion},
        {"Source", QPainter::CompositionMode_Source},
        {"Destination", QPainter::CompositionMode_Destination},
        {"Source Over", QPainter::CompositionMode_SourceOver},
        {"Destination Over", QPainter::CompositionMode_DestinationOver},
        {"Source In", QPainter::CompositionMode_SourceIn},
        {"Dest In", QPainter::CompositionMode_DestinationIn},
        {"Difference", QPainter::CompositionMode_Difference},
        {"Dest Out", QPainter::CompositionMode_DestinationOut},
        {"Source Atop", QPainter::CompositionMode_SourceAtop},
        {"Dest Atop", QPainter::CompositionMode_DestinationAtop},
        {"Plus", QPainter::CompositionMode_Plus},
        {"Multiply", QPainter::CompositionMode_Multiply},
        {"Screen", QPainter::CompositionMode_Screen},
        {"Overlay", QPainter::CompositionMode_Overlay},
        {"Darken", QPainter::CompositionMode_Darken},
        {"Lighten", QPainter::CompositionMode_Lighten},
        {"Color Dodge", QPainter::CompositionMode_ColorDodge},
        {"Color Burn", QPainter::CompositionMode_ColorBurn},
        {"Hard Light", QPainter::CompositionMode_HardLight},
        {"Soft Light", QPainter::CompositionMode_SoftLight},
    };
    int i = 0;
    for(const auto& r : rows)
    {
      // The mode travels through the table as an int, and the test casts the canvas's mode the
      // same way before comparing.
      QTest::newRow(r.first) << i++ << QString(r.first) << static_cast<int>(r.second);
    }
  }
  void modeList()
  {
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(int, mode);
    Layerdesk window;
    auto* modes = window.findChild<QComboBox*>("modeComboBox");
    QCOMPARE(modes->count(), 21);
    QCOMPARE(modes->currentIndex(), 0);
    QCOMPARE(canvas(window)->compositionMode, QPainter::CompositionMode_Exclusion);
    QCOMPARE(modes->itemText(index), text);
    // The entries carry no data, so the mode can come from the position alone; that is why the
    // order of the list must agree with compositionModeForIndex.
    QVERIFY(!modes->itemData(index).isValid());
    // Setting the index a combo box already has emits no signal. Row 0 therefore goes to 1 first
    // and back, so that choosing "Exclusion" is really a change; for the other rows 0 is the
    // current index and this line does nothing.
    modes->setCurrentIndex(index == 0 ? 1 : 0);
    modes->setCurrentIndex(index);
    QCOMPARE(static_cast<int>(canvas(window)->compositionMode), mode);
  }

  void modeOutsideTheListIsExclusion()
  {
    // The valid indexes are 0 to 20, so 21 is the first one past the end and -1 is what a combo
    // box reports with nothing chosen.
    for(int index : {-1, 21, 22, 1000})
    {
      QCOMPARE(Layerdesk::compositionModeForIndex(index), QPainter::CompositionMode_Exclusion);
    }
    QCOMPARE(Layerdesk::compositionModeForIndex(3), QPainter::CompositionMode_SourceOver);
    QCOMPARE(Layerdesk::compositionModeForIndex(7), QPainter::CompositionMode_Difference);
    Layerdesk window;
    auto* modes = window.findChild<QComboBox*>("modeComboBox");
    // Index 12 is "Multiply". Without this step the canvas would still have its starting mode,
    // Exclusion, and the check after -1 would prove nothing.
    modes->setCurrentIndex(12);
    modes->setCurrentIndex(-1);
    QCOMPARE(canvas(window)->compositionMode, QPainter::CompositionMode_Exclusion);
  }

  void rotationTurnsTheCanvasWhileTyping()
  {
    Layerdesk window;
    QDoubleSpinBox* rotation = movingPanel(window)->rotationSB;
    // setValue emits valueChanged but not editingFinished, so the canvas must have turned on the
    // first signal already.
    rotation->setValue(12.5);
    QCOMPARE(canvas(window)->getRotation(), 12.5);
    // Emitted by hand to stand for leaving the field. The angle must stay at 12.5 in both places,
    // neither added a second time nor reset.
    emit rotation->editingFinished();
    QCOMPARE(canvas(window)->getRotation(), 12.5);
    QCOMPARE(rotation->value(), 12.5);
  }

  void fileMenuOrderAndShortcut()
  {
    Layerdesk window;
    auto* file = window.findChild<QMenu*>("menuFile");
    QCOMPARE(file->title(), QString("File"));
    const QList<QAction*> items = file->actions();
    // Six entries with the submenu and the separator counted, which fixes the indexes used below.
    QCOMPARE(items.size(), 6);
    QCOMPARE(items[0]->objectName(), QString("actionOpen"));
    QCOMPARE(items[0]->text(), QString("Open ..."));
    QCOMPARE(items[0]->shortcut(), QKeySequence("Ctrl+O"));
    // An application shortcut also works while another window of the program is active.
    QCOMPARE(items[0]->shortcutContext(), Qt::ApplicationShortcut);
    QCOMPARE(items[1]->menu(), window.findChild<QMenu*>("menu_RecentFiles"));
    QCOMPARE(items[1]->text(), QString("Recent Files"));
    QVERIFY(items[2]->isSeparator());
    QCOMPARE(items[3]->text(), QString("Save Canvas..."));
    QCOMPARE(items[4]->text(), QString("About..."));
    QCOMPARE(items[5]->text(), QString("Exit"));
    // Save Canvas, About and Exit, the entries behind the separator, have no shortcut.
    for(int i = 3; i < 6; ++i)
    {
      QVERIFY(items[i]->shortcut().isEmpty());
    }
  }

  void aboutBoxNamesTheProgram()
  {
    VLNTest::ScopedDialogs dialogs;
    QString title;
    // Called in place of the dialog's own exec, so the test does not wait for a user. The title is
    // copied here because the dialog need not exist any more once the call has returned.
    dialogs->onExec = [&title](QDialog* d) {
      title = d->windowTitle();
      return 0;
    };
    Layerdesk window;
    window.findChild<QAction*>("actionAbout")->trigger();
    QCOMPARE(dialogs->callsOf("exec").size(), size_t(1));
    QCOMPARE(title, QString("About Layerdesk"));
  }

  void saveCanvasAsksAndWrites()
  {
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    QAction* save = window.findChild<QAction*>("actionSave_Canvas");
    // No answer is queued, which counts as a cancel, but the call is recorded all the same and can
    // be examined.
    save->trigger(); // cancelled
    QCOMPARE(dialogs->callsOf("save").size(), size_t(1));
    const VLNTest::DialogCall call = dialogs->callsOf("save")[0];
    QCOMPARE(call.title, QString("Save Canvas Image As ..."));
    // The suggestion is made of the last directory and a fixed file name.
    QCOMPARE(call.directory, QDir::homePath() + "/Canvas.tif");
    QCOMPARE(call.filter, QString("TIF (*.tif *.tiff)"));
    const QString path = root.filePath("canvas.tif");
    // The width and height differ, so swapped sides would be noticed. A QPixmap made this way has
    // undefined pixels, which is why just the size of the saved file is compared.
    canvas(window)->setFixedImage(QPixmap(12, 7));
    dialogs->pathAnswers.push_back(path);
    save->trigger();
    QCOMPARE(QImage(path).size(), QSize(12, 7));
    // The file went into the test's folder, yet the last directory is still the home folder:
    // saving a canvas does not move it.
    QCOMPARE(window.lastDirectory(), QDir::homePath());
  }

  // A save that cannot write says why, in the status bar and a box, and
  // writes nothing; one that succeeds names the file.
  void saveCanvasSaysWhatBecameOfTheFile_data()
  {
    QTest::addColumn<QString>("name");     // under the test's folder
    QTest::addColumn<QString>("why");      // "" when saved; %1: the test's folder
    QTest::newRow("saved") << QString("shot.tif") << QString();
    QTest::newRow("saved over an older file") << QString("old.tif") << QString();
    QTest::newRow("folder that does not exist")
        << QString("missing/shot.tif") << QString("the folder %1/missing does not exist");
    QTest::newRow("a file where the folder should be")
        << QString("plain.txt/shot.tif") << QString("%1/plain.txt is not a folder");
    QTest::newRow("no image suffix")
        << QString("shot") << QString("the file name has no suffix that names an image format, such as .tif");
    QTest::newRow("unknown image suffix") << QString("shot.xyz") << QString("no image format is known for the suffix .xyz");
  }
  void saveCanvasSaysWhatBecameOfTheFile()
  {
    QFETCH(QString, name);
    QFETCH(QString, why);
    // A fresh folder for each row, not the shared one, since its complete listing is compared at
    // the end.
    QTemporaryDir folder;
    touch(folder.filePath("plain.txt"));
    touch(folder.filePath("old.tif"));
    // The messages name the path with the platform's separators, so the expected text must be
    // built from the same form.
    const QString path = QDir::toNativeSeparators(folder.filePath(name));
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    canvas(window)->setFixedImage(QPixmap(13, 7));
    dialogs->pathAnswers.push_back(path);
    const std::string printed = logged([&] { window.findChild<QAction*>("actionSave_Canvas")->trigger(); });
    const auto boxes = dialogs->callsOf("critical");
    // An empty reason marks the rows that succeed. They end in this block, and what follows is for
    // the refused ones.
    if(why.isEmpty())
    {
      QCOMPARE(window.statusBar()->currentMessage(), "Canvas saved to " + path);
      QVERIFY(boxes.empty());
      QCOMPARE(QImage(path).size(), QSize(13, 7));
      return;
    }
    // For a reason without %1, arg leaves the text as it is, so one line serves all the rows.
    const QString text = "The canvas could not be saved to " + path + ": " + why.arg(QDir::toNativeSeparators(folder.path()));
    // The same sentence goes to three places: after "Save Error: " in the status bar, plain in the
    // box, and after "Error: " in the printed log.
    QCOMPARE(window.statusBar()->currentMessage(), "Save Error: " + text);
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].title, QString("Layerdesk Error"));
    QCOMPARE(boxes[0].text, text);
    // The search begins at the closing bracket, so whatever the log line has in front of it is not
    // compared.
    QVERIFY2(printed.find("] Error: " + text.toStdString() + "\n") != std::string::npos, printed.c_str());
    // Nothing written: no file, no folder, and the other files as they were.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(folder.filePath("missing")));
    // Sorted by name, the two files made at the start are all there is: neither a new file nor a
    // "missing" folder was left behind.
    QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({"old.tif", "plain.txt"}));
    QFile old(folder.filePath("old.tif"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("not an archive\n"));
  }

  // An empty canvas (no archive open) is no image: said so, nothing written.
  void saveCanvasOfNothingIsRefused()
  {
    // The folder exists and the suffix is a known one, so the empty canvas is the only reason left
    // to refuse.
    QTemporaryDir folder;
    const QString path = QDir::toNativeSeparators(folder.filePath("empty.tif"));
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    dialogs->pathAnswers.push_back(path);
    logged([&] { window.findChild<QAction*>("actionSave_Canvas")->trigger(); });
    QCOMPARE(window.statusBar()->currentMessage(),
             "Save Error: The canvas could not be saved to " + path + ": the canvas shows no image");
    QCOMPARE(dialogs->callsOf("critical").size(), size_t(1));
    QVERIFY(!QFileInfo::exists(path));
  }

  void dragEnterAcceptsExistingFiles_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    // Existence decides here, not the suffix: a text file is accepted, while a folder named like
    // an archive is not. The suffix matters only at the drop.
    QTest::newRow("archive suffix") << QString("run.dvx") << true;
    QTest::newRow("any suffix") << QString("notes.txt") << true;
    QTest::newRow("folder") << QString("folder.dvx") << false;
    QTest::newRow("missing") << QString("gone.dvx") << false;
  }
  void dragEnterAcceptsExistingFiles()
  {
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    // Makes "drag" and the folder inside it in one call, and succeeds again for later rows when
    // both are there.
    QDir(root.path()).mkpath("drag/folder.dvx");
    const QString folder = root.filePath("drag");
    touch(folder + "/run.dvx");
    touch(folder + "/notes.txt");
    Layerdesk window;
    // Declared before the event, so the data is destroyed after it.
    std::unique_ptr<QMimeData> data(filesData({folder + "/" + name}));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once, without the event loop, so the answer can be read from the event
    // on the next line.
    QCoreApplication::sendEvent(&window, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    // Refused or not, the drag moves the last directory.
    QCOMPARE(window.lastDirectory(), folder);
  }

  void dragWithoutFilesIsRefused()
  {
    Layerdesk window;
    QMimeData data;
    // Text alone gives mime data without any URL, the case where there is no first file to look
    // at.
    data.setText("no files");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    QVERIFY(!enter.isAccepted());
  }

  void dropOpensOnlyArchiveSuffixes_data()
  {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("tried");
    QTest::newRow("dvx") << QStringList{"a.dvx"} << true;
    QTest::newRow("h5") << QStringList{"a.h5"} << true;
    QTest::newRow("hdf5") << QStringList{"a.hdf5"} << true;
    // The suffix is compared with its case: "b.H5" is not tried although "a.h5" is.
    QTest::newRow("upper-case H5") << QStringList{"b.H5"} << false;
    QTest::newRow("txt") << QStringList{"notes.txt"} << false;
    QTest::newRow("folder") << QStringList{"folder.dvx"} << false;
    // Just the first file of a drop counts. With "notes.txt" in front, the archive behind it is
    // not tried.
    QTest::newRow("first of several") << QStringList{"notes.txt", "a.dvx"} << false;
    QTest::newRow("several, archive first") << QStringList{"a.h5", "notes.txt"} << true;
  }
  void dropOpensOnlyArchiveSuffixes()
  {
    QFETCH(QStringList, names);
    QFETCH(bool, tried);
    const QString folder = root.filePath("drop");
    QDir(root.path()).mkpath("drop/folder.dvx");
    for(const char* n : {"a.dvx", "a.h5", "a.hdf5", "b.H5", "notes.txt"})
    {
      touch(folder + "/" + n);
    }
    QStringList files;
    for(const QString& n : names)
    {
      files << folder + "/" + n;
    }
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    std::unique_ptr<QMimeData> data(filesData(files));
    // The drag enters before it drops, as it would with a real mouse; the entering is what moves
    // the last directory.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    std::string printed;
    {
      // Captures standard output during the drop alone. The text is taken before the block ends,
      // as the capture ends with it.
      DVXTest::CaptureCout out;
      QCoreApplication::sendEvent(&window, &drop);
      printed = out.text();
    }
    // A text file with an archive suffix is tried and fails to open.
    const std::string line = "] Error opening DVX File: " + (folder + "/" + names[0]).toStdString() + "\n";
    // names[0] is the file the window looks at, so its line must appear when it was tried and must
    // be absent when it was not.
    QCOMPARE(printed.find(line) != std::string::npos, tried);
    // A refused open is told in the window too.
    QCOMPARE(dialogs->callsOf("critical").size(), size_t(tried ? 1 : 0));
    QCOMPARE(window.lastDirectory(), folder);
    QVERIFY(!window.archive());
    // A failed open leaves the window as it was, with no archive and the starting text in the
    // label.
    QCOMPARE(window.findChild<QLabel*>("dvxFileName")->text(), QString("No File Open..."));
  }

  void openDialogAsksAndTestsTheSuffix()
  {
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    touch(root.filePath("dialog.txt"));
    touch(root.filePath("dialog.dvx"));
    std::string printed;
    {
      DVXTest::CaptureCout out;
      // Three rounds: a file of a wrong suffix, a cancel, and a file with the right suffix but no
      // archive in it. The order fixes the indexes of the calls and boxes below.
      openThroughDialog(window, *dialogs, root.filePath("dialog.txt"));
      openThroughDialog(window, *dialogs, QString()); // cancelled
      openThroughDialog(window, *dialogs, root.filePath("dialog.dvx"));
      printed = out.text();
    }
    const auto calls = dialogs->callsOf("open");
    // The cancelled dialog is counted here, but it brings up no error box, so three calls go with
    // two boxes further down.
    QCOMPARE(calls.size(), size_t(3));
    QCOMPARE(calls[0].title, QString("Open DVX File"));
    QCOMPARE(calls[0].directory, QDir::homePath());
    // The archives' filter first: the dialog shows it.
    QCOMPARE(calls[0].filter, QString("HDF5 (*.h5 *.hdf5 *.dvx);;All Files (*)"));
    QCOMPARE(calls[2].directory, QDir::homePath()); // a file refused does not move it
    // A file of another suffix, offered by "All Files (*)", is not opened but
    // refused as the text file named like an archive is, which is tried.
    for(const char* name : {"dialog.txt", "dialog.dvx"})
    {
      QVERIFY(printed.find("] Error opening DVX File: " + root.filePath(name).toStdString() + "\n") != std::string::npos);
    }
    const auto boxes = dialogs->callsOf("critical");
    QCOMPARE(boxes.size(), size_t(2));
    QVERIFY2(boxes[0].text.contains("The file is not an archive: " + root.filePath("dialog.txt")), qPrintable(boxes[0].text));
    QVERIFY2(boxes[1].text.contains("The file is not an archive: " + root.filePath("dialog.dvx")), qPrintable(boxes[1].text));
    QVERIFY(!window.archive());
  }

  void settingsAreWrittenOnCloseUnderDomainAndProgram()
  {
    // Kept outside the block, because it is compared after the window is gone.
    QByteArray splitterState;
    {
      Layerdesk window;
      window.resize(640, 480);
      window.move(12, 34);
      window.findChild<QSplitter*>("splitter")->setSizes({200, 400});
      // Read back after setSizes instead of computed, since the splitter fits the wished sizes to
      // the room it has.
      splitterState = window.findChild<QSplitter*>("splitter")->saveState();
      // Exit closes the window, and the block's end destroys it, so the settings are written
      // before they are read below.
      window.findChild<QAction*>("actionExit")->trigger();
    }
    // Opened by domain and program name, not through openSettings, so that the two can be
    // compared: both must lead to the same file.
    QSettings settings(QVLN::OrganizationDomain, "Layerdesk");
    QVERIFY(settings.fileName().endsWith("marvendale.example/Layerdesk.conf"));
    QCOMPARE(Layerdesk::openSettings()->fileName(), settings.fileName());
    settings.beginGroup(windowGroup(QString()));
    QCOMPARE(settings.value("Size").toSize(), QSize(640, 480));
    QCOMPARE(settings.value("Position").toPoint(), QPoint(12, 34));
    QVERIFY(!settings.value("Layout").toByteArray().isEmpty());
    // The splitter's state is stored outside the window's group, under a key without an archive
    // name, so the group has to be left first.
    settings.endGroup();
    QCOMPARE(settings.value("Splitter/splitterSizes").toByteArray(), splitterState);
    // The next window comes back the same.
    Layerdesk again;
    QCOMPARE(again.size(), QSize(640, 480));
    QCOMPARE(again.pos(), QPoint(12, 34));
    QCOMPARE(again.findChild<QSplitter*>("splitter")->saveState(), splitterState);
  }

  void storedPlaceIsKeptOnTheScreen_data()
  {
    // The rows are worked out from the real screen, so they hold for a screen of any size and for
    // one whose free area does not start at 0,0.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("placed");
    QTest::addColumn<QSize>("sized");
    QTest::newRow("inside") << area.topLeft() + QPoint(10, 20) << QSize(300, 200) << area.topLeft() + QPoint(10, 20)
                            << QSize(300, 200);
    // A place that does not fit goes to the area's top left corner, not to the nearest fitting
    // spot. On a free area of 800 x 800 at 0,0, x is 700 and 300 px of width would end at 1000, so
    // the window comes to 0,0 and not to 500,5.
    QTest::newRow("off to the right") << area.topLeft() + QPoint(area.width() - 100, 5) << QSize(300, 200)
                                      << area.topLeft() << QSize(300, 200);
    QTest::newRow("far away") << QPoint(5000, 5000) << QSize(300, 200) << area.topLeft() << QSize(300, 200);
    QTest::newRow("above and left") << area.topLeft() - QPoint(50, 50) << QSize(300, 200) << area.topLeft()
                                    << QSize(300, 200);
    // The size is cut first to the area, 1000 x 900 to 800 x 800, and a window that fills the area
    // fits only at its corner.
    QTest::newRow("larger than the screen") << area.topLeft() + QPoint(10, 10) << area.size() + QSize(200, 100)
                                            << area.topLeft() << area.size();
  }
  void storedPlaceIsKeptOnTheScreen()
  {
    QFETCH(QPoint, position);
    QFETCH(QSize, size);
    QFETCH(QPoint, placed);
    QFETCH(QSize, sized);
    {
      // Writes what an earlier window would have stored. The block ends the settings object, and
      // so writes it out, before the window below reads it.
      std::unique_ptr<QSettings> settings = Layerdesk::openSettings();
      settings->beginGroup(windowGroup(QString()));
      settings->setValue("Position", position);
      settings->setValue("Size", size);
    }
    Layerdesk window;
    QCOMPARE(window.pos(), placed);
    QCOMPARE(window.size(), sized);
  }

  void settingsOfAnOpenArchiveAreAGroupOfTheirOwn()
  {
    QCOMPARE(windowGroup("/data/exp1/run.dvx"), "MainWindow-exp1" + QString(QDir::separator()) + "run.dvx");
    // An archive's window therefore does not overwrite the size and place kept for a window
    // without one.
    QVERIFY(windowGroup("/data/exp1/run.dvx") != windowGroup(QString()));
  }

  void parentAndFileName_data()
  {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    // The paths go in with "/", as Qt writes them, and come out with the platform's separator.
    const QString sep = QDir::separator();
    QTest::newRow("archive") << QString("/data/exp1/run.dvx") << "exp1" + sep + "run.dvx";
    QTest::newRow("deep") << QString("/a/b/c/d.h5") << "c" + sep + "d.h5";
    QTest::newRow("spaces") << QString("/x/my run/slice set.hdf5") << "my run" + sep + "slice set.hdf5";
  }
  void parentAndFileName()
  {
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QCOMPARE(QRecentFileList::parentAndFileName(path), shown);
  }

  void recentListTakesExistingNewFilesInOrder()
  {
    // One list for the whole program, shared by the windows and surviving each test, so this test
    // brings it to a known state first and empties it at the end.
    QRecentFileList* list = QRecentFileList::instance();
    QCOMPARE(QRecentFileList::instance(), list);
    QSettings empty(root.filePath("empty.ini"), QSettings::IniFormat);
    // Reading from a store that has no list replaces the present one with an empty one.
    list->readList(empty);
    QVERIFY(list->fileList().isEmpty());
    QDir(root.path()).mkpath("recent/one");
    QDir(root.path()).mkpath("recent/two");
    const QString a = root.filePath("recent/one/run.dvx");
    const QString b = root.filePath("recent/two/Run.dvx");
    const QString c = root.filePath("recent/two/run.dvx");
    touch(a);
    touch(b);
    touch(c);
    // The signal's argument is the file added, so the spy tells both how often the list changed
    // and with what.
    QSignalSpy changed(list, &QRecentFileList::fileListChanged);
    list->addFile(a);
    list->addFile(root.filePath("recent/missing.dvx"));
    list->addFile(a);
    list->addFile(b);
    list->addFile(c); // differs from b only in case
    QCOMPARE(list->fileList(), QStringList({a, b, c}));
    // Five additions, three changes: the missing file is ignored, and so is the second a, which
    // was the most recent already. The second signal, at index 1, thus belongs to b.
    QCOMPARE(changed.count(), 3);
    QCOMPARE(changed.at(1).at(0).toString(), b);

    // The menu: the most recent at the top, directory and file name, the full
    // path as data.
    Layerdesk window;
    // Asks the menu anew at each call, because an addition rebuilds it and pointers taken before
    // must not be used afterwards.
    const auto menu = [&]() { return window.findChild<QMenu*>("menu_RecentFiles")->actions(); };
    const QList<QAction*> items = menu();
    // The menu runs against the list: a, b, c in the list are shown as c, b, a.
    QCOMPARE(items.size(), 3);
    const QString sep = QDir::separator();
    QCOMPARE(items[0]->text(), "two" + sep + "run.dvx");
    QCOMPARE(items[1]->text(), "two" + sep + "Run.dvx");
    QCOMPARE(items[2]->text(), "one" + sep + "run.dvx");
    QCOMPARE(items[2]->data().toString(), a);
    QVERIFY(items[0]->isVisible());
    // An addition rebuilds it, the new one at the top.
    const QString d = root.filePath("recent/one/later.h5");
    touch(d);
    list->addFile(d);
    QCOMPARE(menu().size(), 4);
    QCOMPARE(menu().first()->data().toString(), d);
    // One listed before and opened again goes to the top, listed once.
    changed.clear();
    list->addFile(a);
    // Moving an entry to the end is one change with one signal, not a removal and an addition. The
    // list a, b, c, d becomes b, c, d, a.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(list->fileList(), QStringList({b, c, d, a}));
    QCOMPARE(menu().size(), 4);
    QCOMPARE(menu().first()->data().toString(), a);
    QCOMPARE(menu().last()->data().toString(), b);
    // The most recent again: nothing changes.
    list->addFile(a);
    QCOMPARE(changed.count(), 1);

    // Stored oldest first, as ever, and read back as it is, without checks and
    // without a signal.
    QSettings store(root.filePath("recent.ini"), QSettings::IniFormat);
    list->writeList(store);
    QCOMPARE(store.value("RecentFiles/recentFileList").toStringList(), QStringList({b, c, d, a}));
    // "/gone/x.dvx" does not exist. Reading keeps it all the same, whereas addFile would have
    // ignored it.
    store.setValue("RecentFiles/recentFileList", QStringList({"/gone/x.dvx", a}));
    changed.clear();
    list->readList(store);
    QCOMPARE(list->fileList(), QStringList({"/gone/x.dvx", a}));
    QCOMPARE(changed.count(), 0);
    // Leaves the list empty for the tests that follow.
    list->readList(empty);
  }

  void dockBroughtBackOntoTheScreen()
  {
    // A null dock is allowed and must be passed over.
    QDockUtilities::sanityCheckDock(nullptr);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QDockWidget dock;
    // Floating makes the dock a window of its own, so its position is measured on the screen.
    dock.setFloating(true);
    dock.resize(120, 20);
    dock.show();
    // Taken after the dock is shown, as the frame the window system adds is known only then.
    const int height = dock.frameSize().height();
    // The top edge below the area: back inside it, the bottom edge on the area's.
    dock.move(area.left() + 30, area.top() + area.height() + 50);
    QDockUtilities::sanityCheckDock(&dock);
    QCOMPARE(dock.pos().x(), area.left() + 30);
    // On an area of 800 px starting at 0, a dock 20 px high that was moved to 850 comes back to
    // 780. Its x was in range and stays.
    QCOMPARE(dock.pos().y(), area.top() + area.height() - height);
    // Off to the left: to the area's left edge.
    dock.move(area.left() - 400, area.top() + 10);
    QDockUtilities::sanityCheckDock(&dock);
    // Just the side that is out of range is corrected: x moves to the edge, y keeps its 10.
    QCOMPARE(dock.pos(), QPoint(area.left(), area.top() + 10));
    // Inside: left alone.
    dock.move(area.left() + 5, area.top() + 6);
    QDockUtilities::sanityCheckDock(&dock);
    QCOMPARE(dock.pos(), QPoint(area.left() + 5, area.top() + 6));
  }

  void numberText_data()
  {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("negative") << -12 << QString("-12");
    QTest::newRow("zero") << 0 << QString("0");
    QTest::newRow("slice") << 40 << QString("40");
    // The smallest int has no positive counterpart, so a conversion that first turns the number
    // positive would go wrong here.
    QTest::newRow("smallest") << std::numeric_limits<int>::min() << QString("-2147483648");
  }
  void numberText()
  {
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(StringUtils::numToString(value)), text);
  }
};

// The include below brings in the code that Qt's moc makes for this class. It is needed because
// the class with Q_OBJECT stands in a source file and not in a header.
VLN_QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
