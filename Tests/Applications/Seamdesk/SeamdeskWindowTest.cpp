// The tile-alignment window without a display: its form, choosing and
// dropping archives, the names it proposes, the start checks, progress and
// messages, the settings it keeps, and its states during and after a run.
#include "Applications/Seamdesk/Seamdesk.h"
#include "EndToEnd/EndToEndSupport.h"
#include "QtSupport/QVLNApplication.h"
#include "SeamdeskTestSupport.h"
#include "Support/ArchiveHolder.h"
#include "Support/Archives/ArchiveSurgery.h"
#include "Support/FullDisk/FullDisk.h"
#include "Support/Qt/QtTestMain.h"
#include "Support/Qt/ScriptedDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <limits>
#include <memory>

using SeamdeskTest::alignButton;
using SeamdeskTest::chooseArchive;
using SeamdeskTest::isIdle;
using SeamdeskTest::widget;

namespace
{
// The widgets that a run disables, in the window's order.
const char* const LockedDuringRun[] = {"inputFileLE", "logFileLE",       "tempFileLE",
                                       "browseButton", "logFileBrowseBtn", "tempFileBrowseBtn",
                                       "threadsSB",    "dataRecordCombo",  "sliceStartLE",
                                       "sliceEndLE"};

QLineEdit* field(const QWidget* w, const char* name) { return widget<QLineEdit>(w, name); }

bool lockedWidgetsEnabled(const QWidget* w, bool enabled)
{
  for(const char* name : LockedDuringRun)
  {
    if(widget<QWidget>(w, name)->isEnabled() != enabled)
    {
      return false;
    }
  }
  return true;
}

QStringList comboItems(const QWidget* w)
{
  QStringList items;
  auto* combo = widget<QComboBox>(w, "dataRecordCombo");
  for(int i = 0; i < combo->count(); ++i)
  {
    items << combo->itemText(i);
  }
  return items;
}

// Sends a drag enter and then a drop of these URLs; true when each was accepted.
struct DropOutcome
{
  bool enterAccepted = false;
  bool dropAccepted = false;
};
DropOutcome dragAndDrop(QWidget* window, const QList<QUrl>& urls)
{
  QMimeData mime;
  mime.setUrls(urls);
  DropOutcome out;
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &enter);
  out.enterAccepted = enter.isAccepted();
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &drop);
  out.dropAccepted = drop.isAccepted();
  return out;
}

void writeText(const QString& path)
{
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("not an archive\n");
}

// Makes path a file that the archive library refuses in the given way
// ("missing", "text": not an archive, "held": a copy of archive that another
// program holds) and returns the library's reason; empty when it could not.
QString makeRefused(const QString& kind, const QString& path, const QString& archive,
                    std::unique_ptr<VLNTest::ArchiveHolder>& holder)
{
  const QString native = QDir::toNativeSeparators(path);
  if(kind == "missing")
  {
    return "The file does not exist: " + native;
  }
  if(kind == "text")
  {
    writeText(path);
    return "The file is not an archive: " + native;
  }
  if(!QFile::copy(archive, path))
  {
    return QString();
  }
  holder = std::make_unique<VLNTest::ArchiveHolder>(path.toStdString());
  return holder->holds() ? "The archive is in use by another program: " + native : QString();
}

// Types text into a path field of the shown window, as a user does, and leaves it
// with Tab.
void typeAndTab(QWidget* window, const char* name, const QString& text)
{
  QLineEdit* e = widget<QLineEdit>(window, name);
  QApplication::setActiveWindow(window);
  e->setFocus();
  QTRY_VERIFY(e->hasFocus());
  e->selectAll();
  QTest::keyClick(e, Qt::Key_Delete);
  QTest::keyClicks(e, text);
  QTest::keyClick(e, Qt::Key_Tab);
  QVERIFY(!e->hasFocus());
}

// Types path into the archive field, as a user does, and ends with Enter.
void typeArchivePath(QWidget* window, const QString& path)
{
  QLineEdit* input = widget<QLineEdit>(window, "inputFileLE");
  input->clear();
  QTest::keyClicks(input, path);
  QTest::keyClick(input, Qt::Key_Return);
}
} // namespace

class SeamdeskWindowTest : public QObject
{
  Q_OBJECT

private:
  QTemporaryDir root;
  QString archive;       // <root>/data/exp.part.dvx, slices 3..6, "Zeiss Image"
  QString otherArchive;  // <root>/other/run.h5, slices 1..2, "Other Record"

  QString makeArchive(const QString& path, int first, int count, const char* record)
  {
    std::string error;
    const std::string made = SeamdeskTest::writeArchive(path.toStdString(), first, count, 64, 48,
                                                        record, error);
    return made.empty() ? QString() : QString::fromStdString(made);
  }

private slots:
  void initTestCase()
  {
    QVLN::setUpApplication(*qApp, "Seamdesk");
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath("data"));
    QVERIFY(QDir(root.path()).mkpath("other"));
    archive = makeArchive(root.filePath("data/exp.part.dvx"), 3, 4, "Zeiss Image");
    otherArchive = makeArchive(root.filePath("other/run.h5"), 1, 2, "Other Record");
    QVERIFY(!archive.isEmpty());
    QVERIFY(!otherArchive.isEmpty());
  }

  void init() { QSettings().clear(); }

  void formHasTheNamesCaptionsAndTips_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("tip");
    QTest::newRow("label") << "label" << "DVX File:" << "";
    QTest::newRow("inputFileLE") << "inputFileLE" << "" << "Input DVX based Velorin data file to process";
    QTest::newRow("browseButton") << "browseButton" << "Open..." << "";
    QTest::newRow("label_6") << "label_6" << "Log File:" << "";
    QTest::newRow("logFileLE") << "logFileLE" << ""
                               << "File to write any messages into during the processing";
    QTest::newRow("logFileBrowseBtn") << "logFileBrowseBtn" << "Save As..." << "";
    QTest::newRow("label_7") << "label_7" << "Temp File:" << "";
    QTest::newRow("tempFileLE") << "tempFileLE" << "" << "Restart File - only usful for debugging";
    QTest::newRow("tempFileBrowseBtn") << "tempFileBrowseBtn" << "Save As..." << "";
    QTest::newRow("label_2") << "label_2" << "Data Record:" << "";
    QTest::newRow("dataRecordCombo") << "dataRecordCombo" << "" << "The data record to process";
    QTest::newRow("label_4") << "label_4" << "Start Slice:" << "";
    QTest::newRow("sliceStartLE") << "sliceStartLE" << "" << "The starting slice to process";
    QTest::newRow("label_5") << "label_5" << "End Slice:" << "";
    QTest::newRow("sliceEndLE") << "sliceEndLE" << "" << "The ending slice (inclusive) to process";
    QTest::newRow("verboseCB") << "verboseCB" << "Verbose Output"
                               << "Display as many debugging messages as possible.";
    QTest::newRow("label_3") << "label_3" << "Num. of Threads:" << "";
    QTest::newRow("threadsSB") << "threadsSB" << "" << "The number of threads to use during processing.";
    QTest::newRow("outputTE") << "outputTE" << "" << "";
    QTest::newRow("aboutBtn") << "aboutBtn" << " ? "
                              << "Click this button to show the current version number and license information";
    QTest::newRow("progressBar") << "progressBar" << "" << "";
    QTest::newRow("stitchButton") << "stitchButton" << "Align"
                                  << "Click this button to start processing the file.";
  }
  void formHasTheNamesCaptionsAndTips()
  {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, tip);
    Seamdesk window;
    auto* w = window.findChild<QWidget*>(name);
    QVERIFY2(w != nullptr, qPrintable(name));
    QCOMPARE(w->toolTip(), tip);
    QString text;
    if(auto* label = qobject_cast<QLabel*>(w))
    {
      text = label->text();
    }
    else if(auto* button = qobject_cast<QAbstractButton*>(w))
    {
      text = button->text();
    }
    QCOMPARE(text, caption);
  }

  void formHasItsSettings()
  {
    Seamdesk window;
    QCOMPARE(window.objectName(), QString("Seamdesk"));
    QCOMPARE(window.windowTitle(), QString("Velorin Tile Alignment"));
    QCOMPARE(window.size(), QSize(539, 384));
    QVERIFY(window.acceptDrops());
    auto* threads = widget<QSpinBox>(&window, "threadsSB");
    QCOMPARE(threads->minimum(), 1);
    QCOMPARE(threads->maximum(), 16);
    auto* output = widget<QPlainTextEdit>(&window, "outputTE");
    QVERIFY(output->isReadOnly());
    QCOMPARE(output->lineWrapMode(), QPlainTextEdit::NoWrap);
    QVERIFY(!output->isUndoRedoEnabled());
    QVERIFY(!output->centerOnScroll());
    auto* bar = widget<QProgressBar>(&window, "progressBar");
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QVERIFY(!bar->isEnabled());
    QVERIFY(alignButton(&window)->isDefault());
    QVERIFY(!widget<QPushButton>(&window, "aboutBtn")->isFlat());
    QVERIFY(field(&window, "inputFileLE")->completer() != nullptr);
    QVERIFY(widget<QMenuBar>(&window, "menubar") != nullptr);
    QVERIFY(widget<QStatusBar>(&window, "statusbar") != nullptr);
    QVERIFY(lockedWidgetsEnabled(&window, true));
  }

  void choosingAnArchiveProposesItsNames()
  {
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    const QString dir = QFileInfo(archive).absolutePath();
    chooseArchive(&window, dialogs, archive);
    QCOMPARE(int(dialogs->calls.size()), 1);
    QCOMPARE(dialogs->calls[0].kind, QString("open"));
    QCOMPARE(dialogs->calls[0].title, QString("Open File"));
    QCOMPARE(dialogs->calls[0].directory, QDir::homePath());
    QCOMPARE(dialogs->calls[0].filter, QString("DVX (*.dvx *.h5 *.hdf5)"));

    QCOMPARE(field(&window, "inputFileLE")->text(), archive);
    QCOMPARE(comboItems(&window), QStringList({"Zeiss Image"}));
    QCOMPARE(field(&window, "sliceStartLE")->text(), QString("3"));
    QCOMPARE(field(&window, "sliceEndLE")->text(), QString("6"));
    QCOMPARE(field(&window, "logFileLE")->text(), QDir::toNativeSeparators(dir + "/exp_Seamweld.log"));
    QCOMPARE(field(&window, "tempFileLE")->text(),
             QDir::toNativeSeparators(dir + "/exp_SeamweldData.bin"));

    // The next open dialog starts where the archive was; cancelling it changes nothing.
    widget<QPushButton>(&window, "browseButton")->click();
    QCOMPARE(dialogs->calls[1].directory, dir);
    QCOMPARE(field(&window, "inputFileLE")->text(), archive);
    QCOMPARE(field(&window, "logFileLE")->text(), QDir::toNativeSeparators(dir + "/exp_Seamweld.log"));
  }

  void saveAsDialogsProposeNamesBesideTheArchive_data()
  {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("filter");
    QTest::newRow("log") << "logFileBrowseBtn" << "logFileLE" << "Save Log File As ..."
                         << "_Seamweld.log" << "Log Files (*.log)";
    QTest::newRow("restart") << "tempFileBrowseBtn" << "tempFileLE" << "Save Seamweld Temp File As ..."
                             << "_SeamweldData.bin" << "Binary Files (*.bin)";
  }
  void saveAsDialogsProposeNamesBesideTheArchive()
  {
    QFETCH(QString, button);
    QFETCH(QString, target);
    QFETCH(QString, title);
    QFETCH(QString, suffix);
    QFETCH(QString, filter);
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    const QString dir = QFileInfo(archive).absolutePath();
    auto* edit = window.findChild<QLineEdit*>(target);

    // Before any archive: the home folder and no base name.
    dialogs->pathAnswers = {QString()};
    window.findChild<QPushButton*>(button)->click();
    QCOMPARE(dialogs->calls.back().directory, QDir::homePath() + QDir::separator() + suffix);
    QCOMPARE(edit->text(), QString());

    chooseArchive(&window, dialogs, archive);
    const QString chosenDir = root.filePath("elsewhere");
    dialogs->pathAnswers = {chosenDir + "/picked" + suffix, QString()};
    window.findChild<QPushButton*>(button)->click();
    const VLNTest::DialogCall call = dialogs->calls.back();
    QCOMPARE(call.kind, QString("save"));
    QCOMPARE(call.title, title);
    QCOMPARE(call.filter, filter);
    QCOMPARE(call.directory, dir + QDir::separator() + "exp" + suffix);
    QCOMPARE(edit->text(), QDir::toNativeSeparators(chosenDir + "/picked" + suffix));

    // A cancelled dialog keeps the field; the remembered folder stays the archive's.
    window.findChild<QPushButton*>(button)->click();
    QCOMPARE(edit->text(), QDir::toNativeSeparators(chosenDir + "/picked" + suffix));
    QCOMPARE(dialogs->calls.back().directory, dir + QDir::separator() + "exp" + suffix);
  }

  void aSecondArchiveReplacesTheRecordList()
  {
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    dialogs->pathAnswers = {archive, otherArchive};
    widget<QPushButton>(&window, "browseButton")->click();
    widget<QPushButton>(&window, "browseButton")->click();
    QCOMPARE(comboItems(&window), QStringList({"Other Record"}));
    QCOMPARE(field(&window, "sliceStartLE")->text(), QString("1"));
    QCOMPARE(field(&window, "sliceEndLE")->text(), QString("2"));
    QCOMPARE(field(&window, "logFileLE")->text(),
             QDir::toNativeSeparators(root.filePath("other/run_Seamweld.log")));
  }

  // An archive that cannot be loaded, chosen or typed: the library's reason in
  // the status bar and a box, the field marked, and nothing of the archive
  // loaded before left for a run (records, slices, log and restart names).
  void aRefusedArchiveSaysWhyAndLeavesNothingOfTheOneBefore_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("typed");
    for(bool typed : {false, true})
    {
      const char* way = typed ? "typed" : "chosen";
      QTest::newRow(qPrintable(QString("missing, %1").arg(way))) << "missing" << typed;
      QTest::newRow(qPrintable(QString("not an archive, %1").arg(way))) << "text" << typed;
      QTest::newRow(qPrintable(QString("held by another program, %1").arg(way))) << "held" << typed;
    }
  }
  void aRefusedArchiveSaysWhyAndLeavesNothingOfTheOneBefore()
  {
    QFETCH(QString, kind);
    QFETCH(bool, typed);
    QTemporaryDir dir;
    const QString refused = dir.filePath("refused.h5");
    std::unique_ptr<VLNTest::ArchiveHolder> holder;
    const QString reason = makeRefused(kind, refused, archive, holder);
    QVERIFY(!reason.isEmpty());

    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    window.statusBar()->showMessage("before");
    chooseArchive(&window, dialogs, archive);
    QCOMPARE(window.statusBar()->currentMessage(), QString());
    if(typed)
    {
      typeArchivePath(&window, refused);
    }
    else
    {
      chooseArchive(&window, dialogs, refused);
    }
    const auto boxes = dialogs->callsOf("critical");
    QCOMPARE(int(boxes.size()), 1);
    QCOMPARE(boxes[0].title, QString("Seamdesk Error"));
    QCOMPARE(boxes[0].text, reason);
    QCOMPARE(window.statusBar()->currentMessage(), reason);
    QCOMPARE(field(&window, "inputFileLE")->text(), refused);
    QCOMPARE(field(&window, "inputFileLE")->styleSheet(), QString("border: 2px solid red;"));
    QVERIFY(comboItems(&window).isEmpty());
    for(const char* name : {"sliceStartLE", "sliceEndLE", "logFileLE", "tempFileLE"})
    {
      QVERIFY2(field(&window, name)->text().isEmpty(), name);
    }
    // Editing that ends again on the same text asks nothing more.
    QTest::keyClick(field(&window, "inputFileLE"), Qt::Key_Return);
    QCOMPARE(int(dialogs->callsOf("critical").size()), 1);

    // A good archive afterwards clears the mark and the message.
    typeArchivePath(&window, otherArchive);
    QCOMPARE(field(&window, "inputFileLE")->styleSheet(), QString());
    QCOMPARE(window.statusBar()->currentMessage(), QString());
    QCOMPARE(comboItems(&window), QStringList({"Other Record"}));
    QCOMPARE(field(&window, "sliceEndLE")->text(), QString("2"));
  }

  // A path typed into the field and ended with Enter, or not ended at all
  // before Align, is the archive that is aligned: its records, slices, log and
  // restart names, in a fresh window as after another archive; the other
  // archive's log is left as it was.
  void aTypedArchivePathIsTheOneAligned_data()
  {
    QTest::addColumn<bool>("otherFirst");
    QTest::addColumn<bool>("enter");
    QTest::newRow("fresh, Enter") << false << true;
    QTest::newRow("fresh, straight to Align") << false << false;
    QTest::newRow("after another archive, Enter") << true << true;
    QTest::newRow("after another archive, straight to Align") << true << false;
  }
  void aTypedArchivePathIsTheOneAligned()
  {
    QFETCH(bool, otherFirst);
    QFETCH(bool, enter);
    QTemporaryDir dir;
    const QString first = dir.filePath("A3.h5");
    const QString typed = dir.filePath("B6.h5");
    QVERIFY(QFile::copy(otherArchive, first));
    QVERIFY(QFile::copy(archive, typed));
    const std::string firstLog = dir.filePath("A3_Seamweld.log").toStdString();
    const std::string firstRestart = dir.filePath("A3_SeamweldData.bin").toStdString();
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    if(otherFirst)
    {
      chooseArchive(&window, dialogs, first);
      alignButton(&window)->click();
      QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);
      QCOMPARE(field(&window, "logFileLE")->text(), QDir::toNativeSeparators(QString::fromStdString(firstLog)));
    }
    const std::string firstLogBefore = E2E::readFile(firstLog);
    const std::string firstRestartBefore = E2E::readFile(firstRestart);

    field(&window, "inputFileLE")->clear();
    QTest::keyClicks(field(&window, "inputFileLE"), typed);
    if(enter)
    {
      QTest::keyClick(field(&window, "inputFileLE"), Qt::Key_Return);
      QCOMPARE(comboItems(&window), QStringList({"Zeiss Image"}));
      QCOMPARE(field(&window, "sliceStartLE")->text(), QString("3"));
      QCOMPARE(field(&window, "sliceEndLE")->text(), QString("6"));
      QCOMPARE(field(&window, "logFileLE")->text(), QDir::toNativeSeparators(dir.filePath("B6_Seamweld.log")));
      QCOMPARE(field(&window, "tempFileLE")->text(), QDir::toNativeSeparators(dir.filePath("B6_SeamweldData.bin")));
    }
    alignButton(&window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);
    QVERIFY2(dialogs->callsOf("critical").empty(),
             qPrintable(dialogs->callsOf("critical").empty() ? QString() : dialogs->callsOf("critical")[0].text));
    QCOMPARE(comboItems(&window), QStringList({"Zeiss Image"}));
    QCOMPARE(field(&window, "logFileLE")->text(), QDir::toNativeSeparators(dir.filePath("B6_Seamweld.log")));
    // Every pair of slices 3..6 of the typed archive was aligned.
    std::vector<E2E::TilePairRecord> pairs;
    QVERIFY(E2E::readTilePairs(dir.filePath("B6_SeamweldData.bin").toStdString(), pairs));
    QCOMPARE(int(pairs.size()), 4 * 5);
    for(const E2E::TilePairRecord& pair : pairs)
    {
      QCOMPARE(pair.complete, 1);
    }
    QVERIFY(E2E::readFile(firstLog) == firstLogBefore);
    QVERIFY(E2E::readFile(firstRestart) == firstRestartBefore);
  }

  void startChecks_data()
  {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("box");
    const QString startText = "Only Numbers should be used in the Slice Start Text Field";
    const QString endText = "Only Numbers should be used in the Slice End Text Field";
    QTest::newRow("no input file") << "" << "1" << "2" << "Import Error: Input File must be specified"
                                   << "Input File must be specified.";
    QTest::newRow("start with a letter") << "archive" << "12a" << "14" << "" << startText;
    QTest::newRow("start empty") << "archive" << "" << "14" << "" << startText;
    QTest::newRow("start hexadecimal") << "archive" << "0x3" << "14" << "" << startText;
    QTest::newRow("end with a letter") << "archive" << "3" << "6b" << "" << endText;
    QTest::newRow("end empty") << "archive" << "3" << "" << "" << endText;
    QTest::newRow("both bad: start first") << "archive" << "a" << "b" << "" << startText;
  }
  void startChecks()
  {
    QFETCH(QString, input);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, status);
    QFETCH(QString, box);
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    if(input == "archive")
    {
      chooseArchive(&window, dialogs, archive);
    }
    window.statusBar()->showMessage("before");
    field(&window, "sliceStartLE")->setText(start);
    field(&window, "sliceEndLE")->setText(end);
    alignButton(&window)->click();

    const auto boxes = dialogs->callsOf("critical");
    QCOMPARE(int(boxes.size()), 1);
    QCOMPARE(boxes[0].title, QString("Seamdesk Error"));
    QCOMPARE(boxes[0].text, box);
    QCOMPARE(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(window.statusBar()->currentMessage(), status);
    // No run: still idle, and nothing was written beside the archive.
    QCOMPARE(alignButton(&window)->text(), QString("Align"));
    QVERIFY(lockedWidgetsEnabled(&window, true));
    QVERIFY(!widget<QProgressBar>(&window, "progressBar")->isEnabled());
    QTest::qWait(50);
    QVERIFY(!QFile::exists(root.filePath("data/exp_SeamweldData.bin")));
  }

  void storedThreadCount_data()
  {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("shown");
    QTest::newRow("missing") << QVariant() << 1;
    QTest::newRow("not a number") << QVariant("abc") << 1;
    QTest::newRow("number and letter") << QVariant("4x") << 1;
    QTest::newRow("five") << QVariant(5) << 5;
    QTest::newRow("above the range") << QVariant(40) << 16;
    QTest::newRow("zero") << QVariant(0) << 1;
    QTest::newRow("negative") << QVariant("-3") << 1;
  }
  void storedThreadCount()
  {
    QFETCH(QVariant, stored);
    QFETCH(int, shown);
    {
      QSettings settings;
      if(stored.isValid())
      {
        settings.setValue("threads", stored);
      }
    }
    Seamdesk window;
    QCOMPARE(widget<QSpinBox>(&window, "threadsSB")->value(), shown);
  }

  void settingsAreSavedOnCloseAndRestored()
  {
    const QString log = root.filePath("logs/run.log");
    const QString restart = root.filePath("logs/run.bin");
    {
      Seamdesk window;
      window.show();
      field(&window, "inputFileLE")->setText(archive);
      field(&window, "logFileLE")->setText(log);
      field(&window, "tempFileLE")->setText(restart);
      widget<QSpinBox>(&window, "threadsSB")->setValue(3);
      widget<QCheckBox>(&window, "verboseCB")->setChecked(true);
      // The record choice and the slice range are not stored.
      field(&window, "sliceStartLE")->setText("4");
      QVERIFY(window.close());
    }
    {
      QSettings settings;
      QCOMPARE(settings.value("inputFile").toString(), archive);
      QCOMPARE(settings.value("logfile").toString(), log);
      QCOMPARE(settings.value("tempFile").toString(), restart);
      QCOMPARE(settings.value("threads").toInt(), 3);
      QCOMPARE(settings.value("verbose").toBool(), true);
      QVERIFY(!settings.contains("sliceStart"));
      QCOMPARE(settings.allKeys().size(), 5);
    }
    Seamdesk window;
    QCOMPARE(field(&window, "inputFileLE")->text(), archive);
    QCOMPARE(field(&window, "logFileLE")->text(), log);
    QCOMPARE(field(&window, "tempFileLE")->text(), restart);
    QCOMPARE(widget<QSpinBox>(&window, "threadsSB")->value(), 3);
    QVERIFY(widget<QCheckBox>(&window, "verboseCB")->isChecked());
    // Records and the full slice range are read afresh from the stored archive.
    QCOMPARE(comboItems(&window), QStringList({"Zeiss Image"}));
    QCOMPARE(field(&window, "sliceStartLE")->text(), QString("3"));
    QCOMPARE(field(&window, "sliceEndLE")->text(), QString("6"));
  }

  void aStoredArchiveThatIsGoneLeavesRecordsEmpty()
  {
    QSettings().setValue("inputFile", root.filePath("gone.dvx"));
    QSettings().setValue("logfile", root.filePath("kept.log"));
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    QCOMPARE(field(&window, "inputFileLE")->text(), root.filePath("gone.dvx"));
    QVERIFY(comboItems(&window).isEmpty());
    QCOMPARE(field(&window, "sliceStartLE")->text(), QString());
    // Said in the status bar and by the mark, without a box before the window shows.
    QCOMPARE(window.statusBar()->currentMessage(), "The file does not exist: " + root.filePath("gone.dvx"));
    QCOMPARE(field(&window, "inputFileLE")->styleSheet(), QString("border: 2px solid red;"));
    QVERIFY(dialogs->callsOf("critical").empty());
    // The stored names are the user's own.
    QCOMPARE(field(&window, "logFileLE")->text(), root.filePath("kept.log"));
  }

  void dropRule_data()
  {
    QTest::addColumn<QString>("name"); // under <root>/drops/
    QTest::addColumn<bool>("accepted");
    QTest::newRow("dvx") << "a.dvx" << true;
    QTest::newRow("h5") << "b.h5" << true;
    QTest::newRow("hdf5") << "c.hdf5" << true;
    QTest::newRow("base name with dots") << "d.part.dvx" << true;
    QTest::newRow("folder named like an archive") << "folder.dvx" << false;
    QTest::newRow("other suffix") << "notes.txt" << false;
    QTest::newRow("archive suffix inside") << "e.dvx.bak" << false;
    QTest::newRow("capital suffix") << "F.DVX" << false;
    QTest::newRow("no suffix") << "plain" << false;
    QTest::newRow("missing file") << "gone.dvx" << false;
  }
  void dropRule()
  {
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    QDir drops(root.filePath("drops"));
    if(!drops.exists())
    {
      QVERIFY(drops.mkpath("."));
      QVERIFY(drops.mkdir("folder.dvx"));
      for(const char* f : {"a.dvx", "b.h5", "c.hdf5", "d.part.dvx", "notes.txt", "e.dvx.bak",
                           "F.DVX", "plain"})
      {
        QVERIFY(QFile::copy(archive, drops.filePath(f)));
      }
    }
    Seamdesk window;
    field(&window, "inputFileLE")->setText("kept");
    field(&window, "logFileLE")->setText("kept.log");
    field(&window, "tempFileLE")->setText("kept.bin");
    const QString path = drops.filePath(name);
    const DropOutcome out = dragAndDrop(&window, {QUrl::fromLocalFile(path)});
    QCOMPARE(out.enterAccepted, accepted);
    QCOMPARE(out.dropAccepted, accepted);
    if(accepted)
    {
      const QString stem = drops.absolutePath() + "/" + name.section('.', 0, 0);
      QCOMPARE(field(&window, "inputFileLE")->text(), QDir::toNativeSeparators(path));
      QCOMPARE(field(&window, "logFileLE")->text(), QDir::toNativeSeparators(stem + "_Seamweld.log"));
      QCOMPARE(field(&window, "tempFileLE")->text(),
               QDir::toNativeSeparators(stem + "_SeamweldData.bin"));
      QCOMPARE(comboItems(&window), QStringList({"Zeiss Image"}));
      QCOMPARE(field(&window, "sliceStartLE")->text(), QString("3"));
    }
    else
    {
      QCOMPARE(field(&window, "inputFileLE")->text(), QString("kept"));
      QCOMPARE(field(&window, "logFileLE")->text(), QString("kept.log"));
      QCOMPARE(field(&window, "tempFileLE")->text(), QString("kept.bin"));
      QVERIFY(comboItems(&window).isEmpty());
    }
  }

  void aDropOfSeveralFilesTakesTheFirstAndOneWithoutUrlsIsRefused()
  {
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    const DropOutcome two =
      dragAndDrop(&window, {QUrl::fromLocalFile(otherArchive), QUrl::fromLocalFile(archive)});
    QVERIFY(two.enterAccepted && two.dropAccepted);
    QCOMPARE(field(&window, "inputFileLE")->text(), otherArchive);
    QCOMPARE(comboItems(&window), QStringList({"Other Record"}));
    // The dropped archive's folder is where the next open dialog starts.
    widget<QPushButton>(&window, "browseButton")->click();
    QCOMPARE(dialogs->calls.back().directory, QFileInfo(otherArchive).absolutePath());

    const DropOutcome none = dragAndDrop(&window, {});
    QVERIFY(!none.enterAccepted && !none.dropAccepted);
    QCOMPARE(field(&window, "inputFileLE")->text(), otherArchive);
  }

  void progressShowsTruncatedPercent_data()
  {
    QTest::addColumn<float>("fraction");
    QTest::addColumn<int>("shown");
    QTest::newRow("start") << 0.0f << 0;
    QTest::newRow("just below one") << 0.9999f << 99;
    QTest::newRow("one") << 1.0f << 100;
    QTest::newRow("a third") << (1.0f / 3.0f) << 33;
    QTest::newRow("above one") << 1.5f << 100;
    QTest::newRow("negative") << -0.5f << 0;
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << 0;
  }
  void progressShowsTruncatedPercent()
  {
    QFETCH(float, fraction);
    QFETCH(int, shown);
    Seamdesk window;
    auto* bar = widget<QProgressBar>(&window, "progressBar");
    bar->setValue(42);
    QVERIFY(QMetaObject::invokeMethod(&window, "threadProgressed", Q_ARG(float, fraction)));
    QCOMPARE(bar->value(), shown);
  }

  void messagesGoToTheStatusBarAndWithVerboseToTheOutput()
  {
    Seamdesk window;
    auto* output = widget<QPlainTextEdit>(&window, "outputTE");
    auto* verbose = widget<QCheckBox>(&window, "verboseCB");
    QVERIFY(QMetaObject::invokeMethod(&window, "threadHasMessage", Q_ARG(QString, "first")));
    QVERIFY(QMetaObject::invokeMethod(&window, "threadHasMessage", Q_ARG(QString, "second")));
    QCOMPARE(window.statusBar()->currentMessage(), QString("second"));
    QCOMPARE(output->toPlainText(), QString());
    verbose->setChecked(true);
    QVERIFY(QMetaObject::invokeMethod(&window, "threadHasMessage", Q_ARG(QString, "third")));
    QVERIFY(QMetaObject::invokeMethod(&window, "threadHasMessage",
                                      Q_ARG(QString, QString::fromUtf8("caf\u00e9"))));
    QCOMPARE(window.statusBar()->currentMessage(), QString::fromUtf8("caf\u00e9"));
    QCOMPARE(output->toPlainText(), QString::fromUtf8("third\ncaf\u00e9"));
  }

  void aboutBoxNamesTheProgram()
  {
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    QString version;
    bool modal = false;
    dialogs->onExec = [&](QDialog* box) {
      version = box->findChild<QLabel*>("appVersion")->text();
      modal = box->isModal();
      return int(QDialog::Accepted);
    };
    widget<QPushButton>(&window, "aboutBtn")->click();
    const auto shown = dialogs->callsOf("exec");
    QCOMPARE(int(shown.size()), 1);
    QCOMPARE(shown[0].title, QString("About Seamdesk"));
    QCOMPARE(version, QString("Version 2009.09.08"));
    QVERIFY(modal);
  }

  void aRunLocksTheFieldsAndCancelGivesAlignBackAtOnce()
  {
    QTemporaryDir dir;
    const QString copy = dir.filePath("run.dvx");
    QVERIFY(QFile::copy(archive, copy));
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    window.show();
    chooseArchive(&window, dialogs, copy);
    widget<QCheckBox>(&window, "verboseCB")->setChecked(true);
    auto* bar = widget<QProgressBar>(&window, "progressBar");

    alignButton(&window)->click();
    QCOMPARE(alignButton(&window)->text(), QString("Cancel"));
    QVERIFY(lockedWidgetsEnabled(&window, false));
    QVERIFY(bar->isEnabled());
    QCOMPARE(bar->value(), 0);
    // The verbose box and the about button stay usable.
    QVERIFY(widget<QCheckBox>(&window, "verboseCB")->isEnabled());
    QVERIFY(widget<QPushButton>(&window, "aboutBtn")->isEnabled());
    // While the engine has the archive, drops are refused.
    QVERIFY(!dragAndDrop(&window, {QUrl::fromLocalFile(otherArchive)}).enterAccepted);

    // Cancel waits for the engine; the caption is back at once, the fields
    // only when the engine's end-of-run report arrives.
    alignButton(&window)->click();
    QCOMPARE(alignButton(&window)->text(), QString("Align"));
    QVERIFY(lockedWidgetsEnabled(&window, false));
    QTRY_VERIFY_WITH_TIMEOUT(lockedWidgetsEnabled(&window, true), 30000);
    QVERIFY(!bar->isEnabled());
    QCOMPARE(bar->value(), 0);
    const QStringList lines = widget<QPlainTextEdit>(&window, "outputTE")->toPlainText().split('\n');
    QVERIFY(lines.contains("Process was Canceled."));
    QVERIFY(lines.last().startsWith("Ending Threaded Velorin Stitching with 1 Threads."));

    // Align again runs to the end.
    alignButton(&window)->click();
    QCOMPARE(alignButton(&window)->text(), QString("Cancel"));
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);
    QVERIFY(dialogs->callsOf("critical").empty());
  }

  void alignRightAfterCancelHandsOverTheLastRunsReportsFirst()
  {
    // Align, Cancel and Align again with no event loop in between: the first
    // run's end-of-run report must not end the second run in the window.
    QTemporaryDir dir;
    const QString copy = dir.filePath("run.dvx");
    QVERIFY(QFile::copy(archive, copy));
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    chooseArchive(&window, dialogs, copy);
    alignButton(&window)->click();
    alignButton(&window)->click();
    alignButton(&window)->click();
    QCOMPARE(alignButton(&window)->text(), QString("Cancel"));
    QVERIFY(lockedWidgetsEnabled(&window, false));
    QCoreApplication::processEvents();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);
    // Idle only once the second run has aligned every pair.
    std::vector<E2E::TilePairRecord> pairs;
    QVERIFY(E2E::readTilePairs(QVLN::toEnginePath(field(&window, "tempFileLE")->text()), pairs));
    QCOMPARE(int(pairs.size()), 4 * 5);
    for(const E2E::TilePairRecord& pair : pairs)
    {
      QCOMPARE(pair.complete, 1);
    }
  }

  // A run that cannot start says why in the status bar and in one error box,
  // and nothing is written: an archive the window cannot load or that the
  // engine could not open for writing, with the archive library's reason
  // (no run starts); a restart file of another archive, with the engine's.
  void aRunThatCannotStartSaysWhy_data()
  {
    QTest::addColumn<QString>("input");
    QTest::newRow("archive missing") << "missing";
    QTest::newRow("not an archive") << "text";
    QTest::newRow("held by another program") << "held";
    QTest::newRow("held by another program after it was loaded") << "held later";
    QTest::newRow("restart file of another archive") << "restart";
  }
  void aRunThatCannotStartSaysWhy()
  {
    QFETCH(QString, input);
    QTemporaryDir dir;
    const QString copy = dir.filePath("run.dvx");
    const QString restart = dir.filePath("run_SeamweldData.bin");
    const QString log = dir.filePath("run_Seamweld.log");
    std::unique_ptr<VLNTest::ArchiveHolder> holder;
    QString reason;
    if(input == "restart")
    {
      QVERIFY(QFile::copy(archive, copy));
      // The restart file of an archive whose tiles lie elsewhere.
      std::string error;
      const std::string other = dir.filePath("other.dvx").toStdString();
      QVERIFY2(!SeamdeskTest::writeArchive(other, 3, 4, 80, 60, "Zeiss Image", error).empty(), error.c_str());
      {
        Seamweld engine(other, "Zeiss Image", "", 1, 3, 6);
        engine.restartFile = QVLN::toEnginePath(restart);
        engine.run();
      }
      reason = "Error: the restart file '" + QDir::toNativeSeparators(restart) +
               "' was made for another archive or other positions";
    }
    else if(input != "held later")
    {
      reason = makeRefused(input, copy, archive, holder);
      QVERIFY(!reason.isEmpty());
    }
    else
    {
      QVERIFY(QFile::copy(archive, copy));
    }
    // While another program holds the copy its bytes are that program's; the
    // copy was made of the archive.
    const std::string archiveBefore = E2E::readFile((input == "held" ? archive : copy).toStdString());
    const std::string restartBefore = E2E::readFile(restart.toStdString());

    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    if(input == "restart" || input == "held later")
    {
      chooseArchive(&window, dialogs, copy);
    }
    else
    {
      // Typed, and Align pressed before the field's editing ended.
      field(&window, "inputFileLE")->setText(copy);
    }
    if(input == "held later")
    {
      holder = std::make_unique<VLNTest::ArchiveHolder>(copy.toStdString());
      QVERIFY2(holder->holds(), holder->said().c_str());
      reason = "The archive is in use by another program: " + QDir::toNativeSeparators(copy);
    }
    field(&window, "tempFileLE")->setText(restart);
    field(&window, "logFileLE")->setText(log);
    widget<QCheckBox>(&window, "verboseCB")->setChecked(true);
    alignButton(&window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);

    const QString status = window.statusBar()->currentMessage();
    const auto boxes = dialogs->callsOf("critical");
    QCOMPARE(int(boxes.size()), 1);
    QCOMPARE(boxes[0].title, QString("Seamdesk Error"));
    QCOMPARE(boxes[0].text, status);
    const QString output = widget<QPlainTextEdit>(&window, "outputTE")->toPlainText();
    if(input == "restart")
    {
      QVERIFY2(status.startsWith(reason), qPrintable(status));
      QVERIFY(output.contains(status));
    }
    else
    {
      QCOMPARE(status, reason);
      QCOMPARE(field(&window, "inputFileLE")->styleSheet(), QString("border: 2px solid red;"));
      // No engine ran: it sent nothing and wrote no log.
      QCOMPARE(output, QString());
      QVERIFY(!QFile::exists(log));
    }
    if(input == "held later")
    {
      // The archive's own values stay for the next try, which runs once the
      // other program has let go, and the mark goes.
      QCOMPARE(comboItems(&window), QStringList({"Zeiss Image"}));
      QCOMPARE(field(&window, "sliceStartLE")->text(), QString("3"));
      holder.reset();
      QVERIFY(E2E::readFile(copy.toStdString()) == archiveBefore);
      QVERIFY(E2E::readFile(restart.toStdString()) == restartBefore);
      alignButton(&window)->click();
      QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);
      QCOMPARE(int(dialogs->callsOf("critical").size()), 1);
      QCOMPARE(field(&window, "inputFileLE")->styleSheet(), QString());
      QVERIFY(QFile::exists(restart));
      return;
    }
    holder.reset();
    QVERIFY(E2E::readFile(copy.toStdString()) == archiveBefore);
    QVERIFY(E2E::readFile(restart.toStdString()) == restartBefore);
  }

  // A log or restart file the run cannot use refuses it, in the status bar and
  // one box, with nothing written: a log file that is the archive or the restart
  // file (by another spelling too) or lies in a folder that does not exist, a
  // restart file there or one made for another archive. The message stays while
  // the field is left as it was or given another unusable path, and goes once a
  // usable path is typed and the field left with Tab.
  void aRefusedFileIsToldUntilItsFieldIsMended_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::newRow("log file that is the archive") << "logFileLE" << "archive";
    QTest::newRow("log file that is the restart file") << "logFileLE" << "restart";
    QTest::newRow("log file in a folder that does not exist") << "logFileLE" << "no folder";
    QTest::newRow("restart file in a folder that does not exist") << "tempFileLE" << "no folder";
    QTest::newRow("restart file of another archive") << "tempFileLE" << "other";
  }
  void aRefusedFileIsToldUntilItsFieldIsMended()
  {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("sub"));
    const QString copy = QDir::toNativeSeparators(dir.filePath("run.dvx"));
    const QString restart = QDir::toNativeSeparators(dir.filePath("run.bin"));
    QVERIFY(QFile::copy(archive, copy));
    const bool isLog = name == "logFileLE";
    const QString suffix = isLog ? ".log" : ".bin";
    QString bad = QDir::toNativeSeparators(dir.filePath("none/x" + suffix));
    QString reason;
    if(kind == "no folder")
    {
      reason = QString("Error: the %1 '%2' cannot be written (No such file or directory); name a file in a folder "
                       "that can be written")
                 .arg(isLog ? "log file" : "restart file", bad);
    }
    else if(kind == "other")
    {
      // The restart file of an archive whose tiles lie elsewhere.
      std::string error;
      const std::string other = dir.filePath("other.dvx").toStdString();
      QVERIFY2(!SeamdeskTest::writeArchive(other, 3, 4, 80, 60, "Zeiss Image", error).empty(), error.c_str());
      bad = QDir::toNativeSeparators(dir.filePath("other.bin"));
      {
        Seamweld engine(other, "Zeiss Image", "", 1, 3, 6);
        engine.restartFile = QVLN::toEnginePath(bad);
        engine.run();
      }
      reason = "Error: the restart file '" + bad + "' was made for another archive or other positions";
    }
    else
    {
      // The restart file holds a run's progress, which the log would destroy.
      {
        Seamweld engine(copy.toStdString(), "Zeiss Image", "", 1, 3, 3);
        engine.restartFile = QVLN::toEnginePath(restart);
        engine.run();
      }
      QVERIFY(QFile::exists(restart));
      const QString target = kind == "archive" ? copy : restart;
      bad = kind == "archive" ? target : QDir::toNativeSeparators(dir.filePath("sub/../run.bin"));
      reason = QString("Error: the log file '%1' is the same file as the %2 '%3'; writing the log there would "
                       "destroy it; name another log file")
                 .arg(bad, kind == "archive" ? "archive" : "restart file", target);
    }
    const std::string archiveBefore = E2E::readFile(copy.toStdString());
    const std::string restartBefore = E2E::readFile(restart.toStdString());

    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    chooseArchive(&window, dialogs, copy);
    field(&window, "tempFileLE")->setText(restart);
    field(&window, "logFileLE")->setText(QDir::toNativeSeparators(dir.filePath("run.log")));
    field(&window, name.toLatin1().constData())->setText(bad);
    alignButton(&window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);
    QString status = window.statusBar()->currentMessage();
    QVERIFY2(status.startsWith(reason), qPrintable(status));
    const auto boxes = dialogs->callsOf("critical");
    QCOMPARE(int(boxes.size()), 1);
    QCOMPARE(boxes[0].text, status);
    QVERIFY(E2E::readFile(copy.toStdString()) == archiveBefore);
    QVERIFY(E2E::readFile(restart.toStdString()) == restartBefore);
    QVERIFY(!QFile::exists(dir.filePath("none")));
    if(isLog)
    {
      // Refused before it was opened: no log was made.
      QVERIFY(!QFile::exists(dir.filePath("run.log")));
    }

    // Left as it was, or given another path no run can use: the message stays.
    typeAndTab(&window, name.toLatin1().constData(), bad);
    QCOMPARE(window.statusBar()->currentMessage(), status);
    typeAndTab(&window, name.toLatin1().constData(), QDir::toNativeSeparators(dir.filePath("gone/y" + suffix)));
    QCOMPARE(window.statusBar()->currentMessage(), status);
    if(isLog)
    {
      typeAndTab(&window, name.toLatin1().constData(), copy);
      QCOMPARE(window.statusBar()->currentMessage(), status);
    }
    // Mended: a new file in a folder that exists.
    const QString mended = QDir::toNativeSeparators(dir.filePath("sub/new" + suffix));
    typeAndTab(&window, name.toLatin1().constData(), mended);
    QCOMPARE(window.statusBar()->currentMessage(), QString());
    // The run then starts with the mended file.
    alignButton(&window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);
    QCOMPARE(int(dialogs->callsOf("critical").size()), 1);
    QVERIFY(QFile::exists(mended));
  }

  // Work left undone ends the run with its count: pairs that could not be
  // registered, and slices the archive lacks, named (the log says why, and the
  // box too: with Verbose off nothing else shows it), even when every pair of
  // the other slices was aligned.
  void aRunThatLeavesWorkUndoneSaysHowMuch_data()
  {
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QString>("box"); // how the box begins; none when empty
    QTest::newRow("a tile image") << QStringList{"/Data/4/2/Zeiss Image"}
                                  << "Alignment finished with errors: 2 tile pair(s) not aligned (see log)"
                                  << QStringList{"Tile pair 1-2 of slice 4 was not aligned"} << QString();
    QTest::newRow("a slice") << QStringList{"/Data/4"} << "Alignment finished with errors: slice(s) 4 left out (see log)"
                             << QStringList{"Slice 4 is not in the archive"}
                             << "The alignment finished with errors: slice(s) 4 left out.\n\n";
    QTest::newRow("two slices apart") << QStringList{"/Data/3", "/Data/5"}
                                      << "Alignment finished with errors: slice(s) 3, 5 left out (see log)"
                                      << QStringList{"Slice 3 is not in the archive", "Slice 5 is not in the archive"}
                                      << "The alignment finished with errors: slice(s) 3, 5 left out.\n\n";
    QTest::newRow("three slices in a row") << QStringList{"/Data/4", "/Data/5", "/Data/6"}
                                           << "Alignment finished with errors: slice(s) 4 to 6 left out (see log)"
                                           << QStringList{"Slice 4 is not in the archive", "Slice 6 is not in the archive"}
                                           << "The alignment finished with errors: slice(s) 4 to 6 left out.\n\n";
    QTest::newRow("a slice and a tile image")
      << QStringList{"/Data/3", "/Data/5/2/Zeiss Image"}
      << "Alignment finished with errors: 2 tile pair(s) not aligned, slice(s) 3 left out (see log)"
      << QStringList{"Slice 3 is not in the archive", "Tile pair 1-2 of slice 5 was not aligned"}
      << "The alignment finished with errors: 2 tile pair(s) not aligned, slice(s) 3 left out.\n\n";
  }

  void aRunThatLeavesWorkUndoneSaysHowMuch()
  {
    QFETCH(QStringList, removed);
    QFETCH(QString, status);
    QFETCH(QStringList, logged);
    QFETCH(QString, box);
    QTemporaryDir dir;
    const QString copy = dir.filePath("run.dvx");
    QVERIFY(QFile::copy(archive, copy));
    {
      VLNTest::ArchiveSurgery surgery(copy.toStdString());
      QVERIFY(surgery.ok());
      for(const QString& link : removed)
      {
        QVERIFY(surgery.removeLink(link.toStdString()));
      }
    }
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    chooseArchive(&window, dialogs, copy);
    alignButton(&window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);
    QCOMPARE(window.statusBar()->currentMessage(), status);
    // Verbose is off: the pane stays empty.
    QCOMPARE(widget<QPlainTextEdit>(&window, "outputTE")->toPlainText(), QString());
    const auto boxes = dialogs->callsOf("critical");
    const std::string log = E2E::readFile(dir.filePath("run_Seamweld.log").toStdString());
    for(const QString& line : logged)
    {
      QVERIFY2(log.find(line.toStdString()) != std::string::npos, log.c_str());
    }
    if(box.isEmpty())
    {
      QVERIFY(boxes.empty());
      return;
    }
    QCOMPARE(int(boxes.size()), 1);
    QCOMPARE(boxes[0].title, QString("Seamdesk Error"));
    QVERIFY2(boxes[0].text.startsWith(box), qPrintable(boxes[0].text));
    // Each slice left out with the engine's reason, as the log has it.
    for(const QString& line : logged)
    {
      if(line.startsWith("Slice "))
      {
        QVERIFY2(boxes[0].text.contains(line), qPrintable(boxes[0].text));
      }
    }
  }

  // A write the disk refuses is a failure in the status bar and a box that
  // gives the engine's line, never a finished run: the restart file's saves
  // (the run still aligns and writes back every slice), and the archive's
  // write-back (the run stops there). The window runs in a child process
  // whose one folder lies on a full disk; the archive, log and restart file
  // are each in a folder of their own.
  void aWriteTheDiskRefusesIsToldInTheStatusBarAndABox_data()
  {
    QTest::addColumn<QString>("full"); // the folder on the full disk
    QTest::addColumn<int>("room");     // the bytes it has free
    QTest::addColumn<QString>("status"); // a pattern of the whole message
    QTest::addColumn<QString>("box");  // a pattern of how the box's engine line begins
    // Room for the first save (a page), which the run needs to start, but
    // not for the next beside it.
    QTest::newRow("restart file") << "restart" << 4096
                                  << "Alignment finished with errors: the restart file could not be saved \\(see log\\)"
                                  << "Error: the restart file '%1' could not be saved \\(No space left on device\\)";
    // The pairs not aligned: the slice refused and those not registered when
    // the run stopped (how many, the threads decide).
    QTest::newRow("archive") << "archive" << 0
                             << "Alignment finished with errors: \\d+ tile pair\\(s\\) not aligned, the archive "
                                "could not be written \\(see log\\)"
                             << "Error: the aligned tile positions of slice \\d+ could not be written into the "
                                "archive '%2' \\(No space left on device\\); the run stops";
  }
  void aWriteTheDiskRefusesIsToldInTheStatusBarAndABox()
  {
    QFETCH(QString, full);
    QFETCH(int, room);
    QFETCH(QString, status);
    QFETCH(QString, box);
    const QString child = qEnvironmentVariable("VLN_SEAMDESK_ON_A_FULL_DISK");
    if(child.isEmpty())
    {
      QTemporaryDir dir;
      for(const char* folder : {"archive", "log", "restart"})
      {
        QVERIFY(QDir(dir.path()).mkdir(folder));
      }
      const QString copy = dir.filePath("archive/run.dvx");
      QVERIFY(QFile::copy(archive, copy));
      const std::string before = E2E::readFile(copy.toStdString());
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      // Copying every page it writes: the write-back rewrites values in place.
      for(const auto& setting :
          VLNTest::fullDiskEnvironment(dir.filePath(full).toStdString(), room, VLNTest::DiskCounting::CopyOnWrite))
      {
        env.insert(QString::fromStdString(setting.first), QString::fromStdString(setting.second));
      }
      env.insert("VLN_SEAMDESK_ON_A_FULL_DISK", dir.path());
      QProcess run;
      run.setProcessEnvironment(env);
      run.setProcessChannelMode(QProcess::MergedChannels);
      const QString name = QString("aWriteTheDiskRefusesIsToldInTheStatusBarAndABox:") + QTest::currentDataTag();
      run.start(QCoreApplication::applicationFilePath(), {name});
      QVERIFY(run.waitForFinished(300000));
      const QByteArray out = run.readAll();
      QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, out.constData());
      QVERIFY2(out.contains("PASS   : SeamdeskWindowTest::aWriteTheDiskRefusesIsToldInTheStatusBarAndABox("),
               out.constData());
      QVERIFY2(!out.contains("Sanitizer"), out.constData());
      if(full == "archive")
      {
        // The refused write-back left the file on the disk as it stood.
        QVERIFY(E2E::readFile(copy.toStdString()) == before);
      }
      return;
    }
    const QString copy = QDir::toNativeSeparators(child + "/archive/run.dvx");
    const QString restart = QDir::toNativeSeparators(child + "/restart/run.bin");
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    chooseArchive(&window, dialogs, copy);
    field(&window, "logFileLE")->setText(QDir::toNativeSeparators(child + "/log/run.log"));
    field(&window, "tempFileLE")->setText(restart);
    alignButton(&window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 120000);
    const QString shown = window.statusBar()->currentMessage();
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(status)).match(shown).hasMatch(),
             qPrintable(shown));
    const auto boxes = dialogs->callsOf("critical");
    QCOMPARE(int(boxes.size()), 1);
    QCOMPARE(boxes[0].title, QString("Seamdesk Error"));
    // %1 the restart file, %2 the archive (arg() would fill the lowest of those present).
    QString pattern = box;
    pattern.replace("%1", QRegularExpression::escape(restart)).replace("%2", QRegularExpression::escape(copy));
    const QRegularExpression line("\n\n" + pattern);
    QVERIFY2(line.match(boxes[0].text).hasMatch(), qPrintable(boxes[0].text));
  }

  // A restart file whose pairs were all done before (here by a run on another
  // copy of the same archive) leaves nothing to register: the run says so
  // rather than read as the run that did the work. A copy made before that
  // run (the archive imported again) takes the file's aligned positions and
  // says it did; one made after it holds them, and nothing is written.
  void aRunWhosePairsWereAllDoneBeforeSaysWhatItWrote()
  {
    QTemporaryDir dir;
    const QString first = dir.filePath("first.dvx");
    const QString second = dir.filePath("second.dvx");
    const QString third = dir.filePath("third.dvx");
    const QString restart = QDir::toNativeSeparators(dir.filePath("shared.bin"));
    QVERIFY(QFile::copy(archive, first));
    QVERIFY(QFile::copy(archive, second));
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    chooseArchive(&window, dialogs, first);
    field(&window, "tempFileLE")->setText(restart);
    alignButton(&window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);
    QCOMPARE(window.statusBar()->currentMessage(), QString("Alignment finished: 20 of 20 tile pair(s) aligned"));

    chooseArchive(&window, dialogs, second);
    field(&window, "tempFileLE")->setText(restart);
    alignButton(&window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);
    QCOMPARE(window.statusBar()->currentMessage(),
             QString("Alignment finished: 20 of 20 tile pair(s) aligned in an earlier run (restart file %1); "
                     "the results of 4 slice(s) were written from it")
               .arg(restart));
    for (int slice = 3; slice <= 6; ++slice)
    {
      std::vector<float> u1, v1, u2, v2;
      QVERIFY(E2E::readAlignedCentres(first.toStdString(), slice, 6, u1, v1));
      QVERIFY(E2E::readAlignedCentres(second.toStdString(), slice, 6, u2, v2));
      QVERIFY(u1 == u2 && v1 == v2);
    }

    QVERIFY(QFile::copy(first, third));
    const std::string untouched = E2E::readFile(third.toStdString());
    chooseArchive(&window, dialogs, third);
    field(&window, "tempFileLE")->setText(restart);
    alignButton(&window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);
    QCOMPARE(window.statusBar()->currentMessage(),
             QString("Alignment finished: 20 of 20 tile pair(s) aligned in an earlier run (restart file %1); "
                     "nothing was written")
               .arg(restart));
    QVERIFY(E2E::readFile(third.toStdString()) == untouched);
    QVERIFY(dialogs->callsOf("critical").empty());
  }

  // The output pane shows the run under way only: a new run, on another archive,
  // starts with it empty.
  void eachRunStartsWithAnEmptyOutputPane()
  {
    QTemporaryDir dir;
    const QString first = dir.filePath("first.dvx");
    const QString second = dir.filePath("second.h5");
    QVERIFY(QFile::copy(archive, first));
    QVERIFY(QFile::copy(otherArchive, second));
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    auto* output = widget<QPlainTextEdit>(&window, "outputTE");
    widget<QCheckBox>(&window, "verboseCB")->setChecked(true);
    chooseArchive(&window, dialogs, first);
    alignButton(&window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);
    QVERIFY2(output->toPlainText().contains("Stitching Slices 3 to 6"), qPrintable(output->toPlainText()));

    chooseArchive(&window, dialogs, second);
    // A start that is refused starts nothing and keeps the lines shown.
    field(&window, "sliceStartLE")->setText("one");
    alignButton(&window)->click();
    QVERIFY(output->toPlainText().contains("Stitching Slices 3 to 6"));
    field(&window, "sliceStartLE")->setText("1");
    alignButton(&window)->click();
    QCOMPARE(output->toPlainText(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);
    const QString shown = output->toPlainText();
    QVERIFY2(shown.startsWith("Stitching Slices 1 to 2\n"), qPrintable(shown.left(200)));
    QVERIFY2(!shown.contains("Slices 3 to 6"), qPrintable(shown));
    QCOMPARE(int(shown.count("Stitching Slices")), 1);
    QCOMPARE(int(dialogs->callsOf("critical").size()), 1); // the refused start only
  }

  // A cancelled run ends saying so, not as a finished one, and names the slices
  // it left out.
  void aCancelledRunEndsSayingItWasCancelled_data()
  {
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("pairs");
    QTest::newRow("whole archive") << QString() << QString() << 20;
    QTest::newRow("a slice missing") << "/Data/5" << ", slice(s) 5 left out" << 15;
  }
  void aCancelledRunEndsSayingItWasCancelled()
  {
    QFETCH(QString, removed);
    QFETCH(QString, ending);
    QFETCH(int, pairs);
    QTemporaryDir dir;
    const QString copy = dir.filePath("run.dvx");
    QVERIFY(QFile::copy(archive, copy));
    if(!removed.isEmpty())
    {
      VLNTest::ArchiveSurgery surgery(copy.toStdString());
      QVERIFY(surgery.ok());
      QVERIFY(surgery.removeLink(removed.toStdString()));
    }
    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    chooseArchive(&window, dialogs, copy);
    alignButton(&window)->click();
    alignButton(&window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 60000);
    const QString status = window.statusBar()->currentMessage();
    QVERIFY2(status.startsWith("Alignment cancelled: "), qPrintable(status));
    QVERIFY2(status.endsWith(QString(" of %1 tile pair(s) not aligned%2").arg(pairs).arg(ending)), qPrintable(status));
    QVERIFY(dialogs->callsOf("critical").empty());
  }
};

VLN_QTEST_MAIN(SeamdeskWindowTest)
#include "SeamdeskWindowTest.moc"
