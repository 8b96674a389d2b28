// The import window: names an instrument settings file and a new archive,
// shows the tile grid and slice range found beside the settings file, collects
// the eight required metadata texts and the tile options, and runs the import
// engine on a worker thread while it shows the engine's progress and messages.
#ifndef HOARDEX_HOARDEX_H
#define HOARDEX_HOARDEX_H

#include "ui_Hoardex.h"

#include "QtSupport/QRegistrationThread.h"

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>

class Archiver;
class DVXLogger;
class IDataModel;
class IRequiredMetaData;
class IVLNProgress;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QLineEdit;
class QSettings;
class QVLNStatusLine;
class VLNImageProcessingProperties;

class Hoardex : public QMainWindow, private Ui_Hoardex
{
  Q_OBJECT

public:
  explicit Hoardex(QWidget* parent = nullptr);
  // Cancels and waits for an import that still runs.
  ~Hoardex() override;

  void setupGui();
  void readSettings();
  void writeSettings();
  // Switches the input widgets that must not change while an import runs.
  void setWidgetListEnabled(bool enabled);

  // The settings-file intake: fills the form from the file named in vlrFileLE
  // and from the slice folders beside it.
  void extractMetaInformation();
  void _verifyPathExists(QString& path, QLineEdit* field);
  void _verifyOutputPathParentExists(QString& path, QLineEdit* field);
  void _setNewImageDimensionLabels();

  bool _checkRequiredMetaData();
  std::shared_ptr<IRequiredMetaData> _extractRequiredMetaData();
  void _readRequiredMetaDataFromPrefs(QSettings& prefs);
  void _writeRequiredMetaDataToPrefs(QSettings& prefs);
  // Empty when the required metadata is incomplete.
  std::shared_ptr<IDataModel> _createDVXDataModel();
  // The tile options as the Image Processing tab sets them.
  std::shared_ptr<VLNImageProcessingProperties> _createImageProcessingProperties();

  // The thread of the running or last import; empty before the first one and
  // after its end has been handled.
  std::shared_ptr<QRegistrationThread<Archiver>> getImportThread() const { return importThread; }

protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private slots:
  void on_importBtn_clicked();
  void on_vlrBtn_clicked();
  void on_outputFileBtn_clicked();
  void on_topInsetSB_valueChanged(int value);
  void on_bottomInsetSB_valueChanged(int value);
  void on_leftInsetSB_valueChanged(int value);
  void on_rightInsetSB_valueChanged(int value);
  void on_aboutBtn_clicked();
  void threadFinished();
  void threadProgressed(float percent);
  void threadHasMessage(QString message);
  // Runs once the worker has left the engine: every report of the engine has
  // been shown by then, so the sink and the thread object are let go here.
  void importThreadFinished();
  // A path typed or pasted into vlrFileLE is taken up once its editing ends.
  void vlrFileEdited();
  // Once the output path or the slice range is mended, what was said about it goes.
  void outputFileEdited();
  void sliceRangeEdited();

private:
  void startImport();
  void cancelImport();
  // Shows a failed start check in the status bar and in a critical box; the
  // status text goes once the fields it is about are mended.
  void reportStartError(const QString& title, const QString& statusText, const QString& boxText,
                        std::initializer_list<const QObject*> fields = {});
  // True when the output file may be written: it does not exist, or its
  // overwrite was agreed for this very path.
  bool confirmOutputFile();
  // Waits for the last import's thread and handles its pending reports, so
  // that nothing of it arrives after this point.
  void settleLastImport();
  // Runs the intake, and marks the field, when vlrFileLE names another file
  // than the last intake read.
  void takeUpSettingsPath();
  // Why the last intake found nothing that an import could start from: the
  // status text and the box text, and whether the slice range is the cause
  // (empty texts: nothing).
  struct IntakeProblem
  {
    QString status;
    QString box;
    bool ofTheRange = false;
  };
  IntakeProblem intakeProblem() const;
  // False, after telling the user why, when the last intake found nothing
  // that an import could start from.
  bool intakeAllowsImport();
  // The intake itself, without telling.
  void readIntake();
  // After an intake: its problem in the status bar, or what was said about the
  // settings file goes.
  void tellIntakeProblem();

  QVLNStatusLine* statusLine = nullptr;
  std::shared_ptr<QRegistrationThread<Archiver>> importThread;
  std::shared_ptr<IVLNProgress> importProgress;
  QString filePrefix;
  bool outputFileConfirmed = false;
  // The path whose overwrite was agreed; a different path asks again.
  QString confirmedOutputFile;
  QString openDialogLastDirectory;
  QList<QWidget*> widgetList;
  std::shared_ptr<DVXLogger> logger;

  // What the last intake found.
  struct Intake
  {
    bool done = false;
    QString path;              // the text of vlrFileLE it read
    bool settingsOpened = false;
    bool prefixUsable = false; // the file set a FilePrefix that names slice folders
    QList<int> slices;         // slice folders found, ascending
    bool gridFound = false;    // a slice's "_meta.xml" gave a tile grid
  };
  Intake lastIntake;

  // The run under way: whether the user cancelled it (or closed the window),
  // and the last report it made, which tells how it ended.
  bool runCancelled = false;
  // The archive it writes and the slice folders of its range, for the ending
  // of a cancel.
  QString runArchive;
  QList<int> runSlices;
  QString lastRunMessage;
  // The run's reports that named a problem (errors, slices without metadata,
  // values that are not numbers), in the order they came: the first ones, as
  // many as the box names and one more (the last report may be among them and
  // is not named twice), and how many there were in all.
  static constexpr int ProblemsNamed = 12;
  QStringList runProblems;
  qint64 runProblemCount = 0;
  bool lastMessageIsProblem = false;
  // The last report and the problems before it, for the box at the end.
  QString runReport() const;
};

#endif
