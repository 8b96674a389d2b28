// The tile-alignment window: picks an archive, its record and slice range, the
// log and restart files and the thread count, runs the tile-alignment engine
// on a background thread and shows its messages and progress. One button
// starts a run and, while it lasts, cancels it.
#ifndef VLN_APPLICATIONS_SEAMDESK_SEAMDESK_H
#define VLN_APPLICATIONS_SEAMDESK_SEAMDESK_H

#include "ui_Seamdesk.h"

#include "DVX/DVXTypes.h"
#include "QtSupport/QRegistrationThread.h"
#include "VLN/Panoprint/IVLNProgress.h"
#include "VLN/Seamweld/Seamweld.h"

#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QString>

#include <memory>

class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QLineEdit;
class QMimeData;
class QVLNStatusLine;

class Seamdesk : public QMainWindow, private Ui::Seamdesk
{
  Q_OBJECT

public:
  explicit Seamdesk(QWidget* parent = nullptr);
  // Cancels and waits for a run that is still going, so the archive and the
  // restart file are never cut off mid-write, however the program ends.
  ~Seamdesk() override;

protected slots:
  void on_browseButton_clicked();
  void on_stitchButton_clicked();
  void on_logFileBrowseBtn_clicked();
  void on_tempFileBrowseBtn_clicked();
  void on_aboutBtn_clicked();

private slots:
  // A typed archive path is loaded when its editing ends (Tab, Enter, a click
  // elsewhere), unless the field still names the archive tried last.
  void archivePathEdited();
  void threadFinished();
  void threadProgressed(float percent);
  void threadHasMessage(QString message);

protected:
  // During a run: cancel, say so in the status bar, wait for the engine to
  // stop; then save the settings and close.
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void setupGui();
  void readSettings();
  void writeSettings();
  void extractSliceBoundaries(const IDataModelPtr& model);
  void extractListOfRecords(const IDataModelPtr& model);
  void setWidgetListEnabled(bool enabled);

  void startAlignment();
  void cancelAlignment();
  // True while the engine's thread has not ended.
  bool alignmentRunning() const;
  // Cancels the engine, shows the notice (if any) and waits until the
  // engine's thread has ended.
  void stopRunningAlignment(const QString& notice = QString());
  // Waits for the last run's thread and hands its queued reports to the
  // window, so that none of them lands in the next run.
  void finishPreviousRun();
  // Disconnects the sink from the window and lets go of it.
  void releaseProgress();
  // Steps after an archive was chosen, dropped or typed: remembered folder,
  // then loadArchive with the proposed log and restart-file names.
  bool takeInputFile(const QString& path);
  // Reads the record list and the slice range of the archive that the input
  // field names (read-only) and, with proposeNames, proposes the log and
  // restart-file names beside it. An archive that cannot be loaded leaves
  // the field marked and none of the previous archive's values in the form
  // (the names only with proposeNames); the status bar says why, and with
  // tell a box too. True when it was loaded.
  bool loadArchive(bool proposeNames, bool tell);
  // Forgets the values of the archive loaded last: records, slice range and,
  // with names, the log and restart-file names.
  void clearArchiveValues(bool names);
  // Whether the engine will be able to open the archive for writing; if not,
  // marks the field and says why in the status bar and a box.
  bool archiveOpensForWriting();
  // The status bar and a box say why an archive is refused.
  void refuseArchive(const QString& why, bool tell);
  // "<folder>/<base name of the input><suffix>" for a Save As dialog.
  QString proposedFileName(const QString& suffix) const;
  void chooseSaveFile(QLineEdit* field, const QString& title, const QString& suffix,
                      const QString& filter);
  // The log or restart file named (typed and left, or chosen): once it is usable,
  // what the status bar said about it goes. A path refused for what the file holds
  // stays refused until another is named.
  void pathFieldGiven(QLineEdit* field);
  // The local path of the first URL that the drag carries ("" for none); its
  // folder becomes the remembered one.
  QString takeDraggedPath(const QMimeData* mime);

  QVLNStatusLine* statusLine = nullptr;
  QString openDialogLastDirectory;
  QList<QWidget*> widgetList;
  // The text of each path field when a run was last refused for its file.
  QMap<QLineEdit*, QString> refusedPaths;
  // The field's text when an archive was loaded from it last ("" for none):
  // the form holds that archive's records and slice range.
  QString loadedArchive;
  // The field's text when an archive was last tried, loaded or not, so that
  // the same text is not tried again each time the field loses its focus.
  QString triedArchive;
  // Shows how the run ended, from the engine's outcome: the reason and a box
  // when it could not start, the pairs left when it ended with some, the
  // slices it left out by number (and why, in a box), a write into the
  // archive or the restart file that failed (and the engine's line, in a
  // box), a cancelled run as cancelled; a run that aligned every pair says so.
  void showOutcome(const SeamweldOutcome& outcome);

  std::shared_ptr<QRegistrationThread<Seamweld>> workerThread;
  std::shared_ptr<IVLNProgress> progress;
  // The outcome of the current run, which the engine fills before its end
  // report; read once its thread has ended.
  std::shared_ptr<const SeamweldOutcome> runOutcome;
};

#endif
