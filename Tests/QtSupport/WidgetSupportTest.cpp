// The shared widgets: the path completer's two kinds and the about box.
#include "QtSupport/QVLNDialogs.h"
#include "QtSupport/QVLNFileCompleter.h"
#include "QtSupport/VLNAboutBox.h"
#include "Support/Qt/QtTestMain.h"
#include "Support/Qt/ScriptedDialogs.h"

#include <QDir>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <QDirModel>
#pragma GCC diagnostic pop
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

namespace
{
// Every completion the completer offers for the prefix.
QStringList completionsFor(QCompleter& completer, const QString& prefix)
{
  completer.setCompletionPrefix(prefix);
  QStringList out;
  // setCurrentRow() returns false past the last row, which ends the loop; without a match the list
  // stays empty.
  for(int i = 0; completer.setCurrentRow(i); ++i)
  {
    out << completer.currentCompletion();
  }
  // Sorted so that the model's own order does not matter; expected lists must be in the same
  // order.
  out.sort();
  return out;
}

// Creates an empty file, since the tests depend on names only. It must return void, because
// QVERIFY leaves the function with a plain return.
void touch(const QString& path)
{
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
}
} // namespace

class WidgetSupportTest : public QObject
{
  Q_OBJECT

private:
  // Made with the test object and removed with its contents when that object goes; all completer
  // tests read the same tree.
  QTemporaryDir root;

private slots:
  // Qt Test runs this once before the other tests, so the tree is ready for each of them.
  void initTestCase()
  {
    QVERIFY(root.isValid());
    QDir d(root.path());
    QVERIFY(d.mkdir("sub"));
    QVERIFY(d.mkdir("other"));
    // "D.DVX" checks that the suffix matches in either case. "run.dvx.bak" has an archive suffix
    // only in the middle and "plain" has none, so both must stay out, like "notes.txt".
    for(const char* name : {"a.dvx", "b.h5", "c.hdf5", "D.DVX", "notes.txt", "run.dvx.bak", "plain"})
    {
      touch(d.filePath(name));
    }
  }

  void archiveCompleterOffersFoldersAndArchivesOnly()
  {
    // The second argument picks the kind: false offers folders and archives, true folders only.
    QVLNFileCompleter completer(nullptr, false);
    const QString dir = root.path() + "/";
    QStringList expected;
    for(const char* name : {"D.DVX", "a.dvx", "b.h5", "c.hdf5", "other", "sub"})
    {
      expected << dir + name;
    }
    expected.sort();
    QCOMPARE(completionsFor(completer, dir), expected);
  }

  void folderCompleterOffersNoFiles()
  {
    QVLNFileCompleter completer(nullptr, true);
    const QString dir = root.path() + "/";
    QCOMPARE(completionsFor(completer, dir), QStringList({dir + "other", dir + "sub"}));
  }

  void completionsUseSlashes()
  {
    QVLNFileCompleter completer(nullptr, false);
    for(const QString& c : completionsFor(completer, root.path() + "/s"))
    {
      QVERIFY(!c.contains('\\'));
      // A completion is the full path, not just the entry's name: for "/s" it is the root followed
      // by "/sub".
      QVERIFY(c.startsWith(root.path() + "/"));
    }
  }

  void completersOfOneKindShareOneModel()
  {
    QVLNFileCompleter a(nullptr, false);
    QVLNFileCompleter b(nullptr, false);
    QVLNFileCompleter c(nullptr, true);
    QCOMPARE(a.model(), b.model());
    QVERIFY(a.model() != c.model());
    // The cast to the base class gives QCOMPARE two pointers of one type.
    QCOMPARE(static_cast<QAbstractItemModel*>(QVLNFileCompleter::fileDirModel()), a.model());
    QCOMPARE(static_cast<QAbstractItemModel*>(QVLNFileCompleter::pathDirModel()), c.model());
  }

  void aboutBoxNamesTheProgramAndItsVersion()
  {
    VLNAboutBox box(nullptr);
    QCOMPARE(box.windowTitle(), QString("About"));
    // Until a name is set, the label keeps its placeholder text.
    QCOMPARE(box.findChild<QLabel*>("appName")->text(), QString("TextLabel"));
    box.setApplicationName("Seamdesk");
    QCOMPARE(box.windowTitle(), QString("About Seamdesk"));
    QCOMPARE(box.findChild<QLabel*>("appName")->text(), QString("Seamdesk"));
    QCOMPARE(box.findChild<QLabel*>("appVersion")->text(), QString("Version 2009.09.08"));
    QCOMPARE(box.size(), QSize(525, 256));
    QCOMPARE(box.objectName(), QString("VLNAboutBox"));
    QVERIFY(box.isModal());
    QCOMPARE(box.windowModality(), Qt::ApplicationModal);
    // An empty name still goes through the title's pattern, leaving "About " with its trailing
    // space, unlike the "About" of a new box.
    box.setApplicationName("");
    QCOMPARE(box.windowTitle(), QString("About "));
  }

  void aboutBoxListsThePackagesInOrder()
  {
    VLNAboutBox box(nullptr);
    const QString page = box.findChild<QTextBrowser*>("textBrowser")->toPlainText();
    QVERIFY(page.startsWith("This program uses the following Open-Source software packages:"));
    int at = 0;
    for(const char* name : {"Tiff Library (", "Expat Library (", "HDF5 Library (", "Qt (", "Boost (", "ITK ("})
    {
      // Each search starts at the previous hit, so a package out of order is not found and gives
      // -1. That fails the check below just as a missing one does.
      const int found = page.indexOf(name, at);
      QVERIFY2(found > at, name);
      at = found;
    }
    QVERIFY(page.indexOf("The license and source code for each software package can be obtained "
                         "from their respective web sites.",
                         at) > at);
  }

  void aboutBoxOkAcceptsAndIsTheDefault()
  {
    VLNAboutBox box(nullptr);
    auto* ok = box.findChild<QPushButton*>("okButton");
    QVERIFY(ok->isDefault());
    QCOMPARE(ok->text(), QString("OK"));
    box.show();
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(box.result(), int(QDialog::Accepted));
    QVERIFY(!box.isVisible());

    // A new box, because the first already holds Accepted and could not show that the Return key
    // works.
    VLNAboutBox second(nullptr);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    // The key goes to the dialog itself, which passes Return on to its default button.
    QTest::keyClick(&second, Qt::Key_Return);
    QCOMPARE(second.result(), int(QDialog::Accepted));
  }

  void scriptedDialogsRecordAndAnswer()
  {
    VLNTest::ScopedDialogs dialogs;
    // One answer for two path dialogs: openFileName() takes it, and saveFileName() finds none left
    // and returns an empty string, as after a cancel.
    dialogs->pathAnswers = {"/x/y.dvx"};
    // Used up by the warning. The question then gets Cancel, although it offered only Yes.
    dialogs->buttonAnswers = {QMessageBox::Yes};
    QVLNDialogs& d = QVLNDialogs::instance();
    QCOMPARE(d.openFileName(nullptr, "Open File", "/home", "DVX (*.dvx)"), QString("/x/y.dvx"));
    QCOMPARE(d.saveFileName(nullptr, "Save", "/home/a.log", "Log Files (*.log)"), QString());
    QCOMPARE(d.warning(nullptr, "T", "text", QMessageBox::No | QMessageBox::Yes, QMessageBox::No),
             QMessageBox::Yes);
    QCOMPARE(d.question(nullptr, "T", "text", QMessageBox::Yes, QMessageBox::Yes),
             QMessageBox::Cancel);
    d.critical(nullptr, "Error", "Bad.");
    // Each of the five dialogs is recorded in call order, answered or not: open, save, warning,
    // question, critical.
    QCOMPARE(int(dialogs->calls.size()), 5);
    QCOMPARE(dialogs->calls[0].directory, QString("/home"));
    QCOMPARE(dialogs->calls[0].filter, QString("DVX (*.dvx)"));
    // For a save dialog this field holds the whole suggested path, file name included.
    QCOMPARE(dialogs->calls[1].directory, QString("/home/a.log"));
    QCOMPARE(dialogs->calls[2].defaultButton, QMessageBox::No);
    QCOMPARE(dialogs->callsOf("critical").at(0).text, QString("Bad."));
  }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included here as
// well.
VLN_QTEST_MAIN(WidgetSupportTest)
#include "WidgetSupportTest.moc"
