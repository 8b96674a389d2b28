// Where each window program keeps its fields: after the set-up that its main makes,
// the window reads what a user put into the settings file that the README names, and
// writes its fields back into that file. A wrong organisation or program name would
// lose every user's stored fields without a word. The same set-up makes a write past
// a file-size limit fail instead of ending the program.
#include "Applications/Hoardex/Hoardex.h"
#include "Applications/Hoardex/HoardexStartUp.h"
#include "Applications/Seamdesk/Seamdesk.h"
#include "Applications/Seamdesk/SeamdeskStartUp.h"
#include "Layerdesk.h"
#include "LayerdeskStartUp.h"
#include "Panodesk.h"
#include "PanodeskStartUp.h"
#include "QRecentFileList.h"

#include "Support/Qt/QtTestMain.h"
#include "Support/Qt/ScriptedDialogs.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QSettings>
#include <QtTest>

#include <signal.h>

#include <functional>
#include <memory>

namespace
{
// One program: main's set-up, its window, and one stored field with its key.
struct Program
{
  QString name;
  QString folder; // under ~/.config (here $XDG_CONFIG_HOME), as the README names it
  std::function<void()> setUp;
  std::function<std::unique_ptr<QMainWindow>()> window;
  QString key;
  QString field; // the line edit restored from key
};

std::unique_ptr<QSettings> layerdeskSettings;

QList<Program> programs()
{
  QApplication& app = *static_cast<QApplication*>(QCoreApplication::instance());
  return {
    {"Seamdesk", "Marvendale Software", [&app] { setUpSeamdesk(app); },
     [] { return std::unique_ptr<QMainWindow>(new Seamdesk()); }, "logfile", "logFileLE"},
    {"Hoardex", "Marvendale Software", [&app] { setUpHoardex(app); },
     [] { return std::unique_ptr<QMainWindow>(new Hoardex()); }, "outputFile", "outputFileLE"},
    {"Panodesk", "Marvendale Software", [&app] { setUpPanodesk(app); },
     [] { return std::unique_ptr<QMainWindow>(new Panodesk()); }, "filePrefix", "filePrefix"},
    // Layerdesk's main reads the recent-file list before its window exists and writes it
    // back after the event loop; its window keeps its place and size in the same file.
    {"Layerdesk", "marvendale.example", [&app] { layerdeskSettings = setUpLayerdesk(app); },
     [] { return std::unique_ptr<QMainWindow>(new Layerdesk()); }, "RecentFiles/recentFileList", ""},
  };
}
} // namespace

class SettingsLocationTest : public QObject
{
  Q_OBJECT

private slots:
  void eachProgramUsesTheFileTheReadmeNames_data()
  {
    QTest::addColumn<int>("row");
    int i = 0;
    for(const Program& p : programs())
    {
      QTest::newRow(p.name.toLatin1().constData()) << i++;
    }
  }
  void eachProgramUsesTheFileTheReadmeNames()
  {
    QFETCH(int, row);
    const Program p = programs()[row];
    const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    QVERIFY(!config.isEmpty());
    const QString file = config + "/" + p.folder + "/" + p.name + ".conf";
    VLNTest::TempDir dir;
    const QString stored = QString::fromStdString(dir.file("stored.txt"));
    const QString added = QString::fromStdString(dir.file("added.txt"));
    for(const QString& path : {stored, added})
    {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // What a user pre-fills by hand.
    {
      QSettings prefilled(file, QSettings::IniFormat);
      prefilled.setValue(p.key, p.field.isEmpty() ? QVariant(QStringList{stored}) : QVariant(stored));
      prefilled.sync();
      QCOMPARE(prefilled.status(), QSettings::NoError);
    }

    VLNTest::ScopedDialogs dialogs;
    p.setUp();
    QCOMPARE(QCoreApplication::applicationName(), p.name);
    {
      std::unique_ptr<QMainWindow> window = p.window();
      if(p.field.isEmpty())
      {
        QCOMPARE(QRecentFileList::instance()->fileList(), QStringList{stored});
        QRecentFileList::instance()->addFile(added);
      }
      else
      {
        QLineEdit* field = window->findChild<QLineEdit*>(p.field);
        QVERIFY(field != nullptr);
        QCOMPARE(field->text(), stored);
        field->setText(added);
      }
      QVERIFY(window->close());
    }
    if(layerdeskSettings)
    {
      // As main does after the event loop.
      QRecentFileList::instance()->writeList(*layerdeskSettings);
      layerdeskSettings.reset();
    }

    QSettings written(file, QSettings::IniFormat);
    if(p.field.isEmpty())
    {
      QCOMPARE(written.value(p.key).toStringList(), QStringList({stored, added}));
      bool placeKept = false;
      for(const QString& k : written.allKeys())
      {
        placeKept = placeKept || (k.startsWith("MainWindow-") && k.endsWith("/Size"));
      }
      QVERIFY2(placeKept, qPrintable(written.allKeys().join(", ")));
    }
    else
    {
      QCOMPARE(written.value(p.key).toString(), added);
    }
    // Nothing of the program lands beside it under the other folder.
    for(const QString& folder : {QString("Marvendale Software"), QString("marvendale.example")})
    {
      if(folder != p.folder)
      {
        QVERIFY(!QFileInfo::exists(config + "/" + folder + "/" + p.name + ".conf"));
      }
    }
  }

  // After main's set-up a write past a file-size limit (ulimit -f) fails, as a
  // write to a full disk does, instead of SIGXFSZ ending the program in the
  // middle of the file it writes.
  void eachProgramsSetUpMakesAFileSizeLimitAWriteError_data() { eachProgramUsesTheFileTheReadmeNames_data(); }
  void eachProgramsSetUpMakesAFileSizeLimitAWriteError()
  {
    QFETCH(int, row);
    const Program p = programs()[row];
    ::signal(SIGXFSZ, SIG_DFL);
    p.setUp();
    layerdeskSettings.reset();
    struct sigaction action;
    QCOMPARE(::sigaction(SIGXFSZ, nullptr, &action), 0);
    QVERIFY(action.sa_handler == SIG_IGN);
  }
};

VLN_QTEST_MAIN(SettingsLocationTest)
#include "SettingsLocationTest.moc"
