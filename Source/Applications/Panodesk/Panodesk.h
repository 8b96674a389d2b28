// The Panodesk window: exports a range of archived slices as 8-bit TIFF mosaics on a
// background thread and computes the working volume of a slice range on another. At
// most one of the two runs at a time, since both share the process logger.
#ifndef VLN_APPLICATIONS_PANODESK_PANODESK_H
#define VLN_APPLICATIONS_PANODESK_PANODESK_H

#include <QList>
#include <QMap>
#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "ui_Panodesk.h"

class DVXLogger;
struct DVXRunFile;
class QLineEdit;
class QVLNProgress;
class QVLNStatusLine;
class VLNMosaicExportQThread;
class WorkingVolumeQThread;

class Panodesk : public QMainWindow, private Ui_Panodesk
{
  Q_OBJECT

public:
  explicit Panodesk(QWidget* parent = nullptr);
  // Waits for a run still under way (an export is cancelled first): Qt aborts when
  // a running thread object is destroyed.
  ~Panodesk() override;

  void setupGui();
  void readSettings();
  void writeSettings();
  void setWidgetListEnabled(bool enabled);
  bool _verifyPathExists(const QString& path, QLineEdit* field);
  bool _verifyOutputPathParentExists(const QString& path, QLineEdit* field);
  // Fills the form from the archive that dvxFile names.
  void extractMosaicInfo();
  // Blocks until a working-volume run still under way has ended; main calls it once
  // the event loop has returned.
  void waitForWorkingVolume();

  // What the runs hold, for tests: the thread of the running or last export (empty
  // after a cancel) and of the running or last working volume.
  std::shared_ptr<VLNMosaicExportQThread> getExportThread() const { return exportThread; }
  std::shared_ptr<WorkingVolumeQThread> getWorkingVolumeThread() const { return workingVolumeThread; }
  QString getOpenDialogLastDirectory() const { return openDialogLastDirectory; }

protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

protected slots:
  void on_dvxFileBtn_clicked();
  void on_logFileBtn_clicked();
  void on_outputDirBtn_clicked();
  void on_exportBtn_clicked();
  void on_dvxFile_textChanged(const QString& text);
  void on_outputDir_textChanged(const QString& text);
  void on_logFile_textChanged(const QString& text);
  void on_aboutBtn_clicked();
  void on_calcWorkingVolume_clicked();
  void on_transferSettings_clicked();

private slots:
  // Tab, Enter or a click elsewhere after editing dvxFile: an archive that
  // cannot be read says why, once for each text.
  void archivePathEdited();
  void threadFinished();
  void threadProgressed(float percent);
  void threadHasMessage(QString message);
  void wv_threadFinished();
  void wv_threadProgressed(float percent);
  // Tab, Enter or a click elsewhere after editing a slice or region field: a value
  // that no run can use says why, at the field (marked) and in the status bar.
  void valueFieldEdited();
  // The output folder named (typed, chosen or dropped): once it exists, what was said
  // about it goes.
  void outputFolderGiven();
  // The log file named (typed or chosen): once it can be written (or is cleared),
  // what was said about it goes.
  void logFileGiven();

private:
  // Sets the export thread's cancel flag, waits for it and takes its end report at
  // once, while the thread is still held; then releases it.
  void cancelExport();
  // An Export click: the form's checks, in their order, each telling what fails with
  // nothing started (false); then the start of the export over slices first..last.
  bool exportFormUsable(int& first, int& last);
  void startExport(int first, int last);
  // Hands the new export thread every parameter of the form.
  void setExportParameters(VLNMosaicExportQThread& t, const QString& inputFile, const QString& outputPrefix,
                           int first, int last) const;
  // Both runs need an archive: false, with the status text and the box, when the
  // field is empty.
  bool archiveFieldGiven();
  // Reads a slice field as a decimal integer; shows the box named after the field
  // when it is none.
  bool readSliceField(QLineEdit* field, const char* fieldName, int& value);
  bool runUnderWay() const { return exportRunning || workingVolumeRunning; }
  // The "Mosaic Info" labels back to the form's placeholders.
  void clearMosaicInfo();
  // After the user chose, dropped or confirmed an archive: when the last read
  // of it failed, the status bar and a box say why.
  void tellIntakeProblem();
  // What an export's image names begin with: the output folder, a separator, the prefix.
  QString exportPrefix() const;
  // Opens the log file for a run, unless it is one of runFiles or cannot be written:
  // then the status bar (errorPrefix and the reason, tied to the field) and a box say
  // why, nothing is opened, and false.
  bool openLogFile(const QString& errorPrefix, const std::vector<DVXRunFile>& runFiles);
  // The marks of the output folder and the log file as the disk is now: a run
  // may have written them, or the user made the folder meanwhile.
  void refreshOutputMarks();
  // The region field k (origin x, y, width, height) as the export takes it.
  float regionValue(QLineEdit* field, int k) const;
  // Why the value of a slice or region field cannot be used, or "" (Panoprint's words
  // for the region); the size fields are also held against the first slice's tiles.
  QString valueProblem(QLineEdit* field);
  // Why the region fields make no region for an export, or "": the first of them,
  // which field gives it.
  QString regionProblem(QLineEdit** field);
  // Marks the field and says why, or clears both when it has become usable.
  void showValueProblem(QLineEdit* field, const QString& why);
  // The working volume shown belongs to one archive: another one clears it.
  void forgetWorkingVolumeUnlessOf(const QString& archive);

  QVLNStatusLine* statusLine = nullptr;
  QString openDialogLastDirectory;
  std::shared_ptr<VLNMosaicExportQThread> exportThread;
  QList<QWidget*> widgetList;
  std::shared_ptr<DVXLogger> logger;
  std::shared_ptr<WorkingVolumeQThread> workingVolumeThread;
  std::shared_ptr<QVLNProgress> workingVolumeProgress;
  // From the start of a run until its end has been reported.
  bool exportRunning = false;
  // The region of interest as the last archive read filled it: the values read and
  // the texts that show them.
  struct ShownRegion
  {
    float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    QString text[4];
  } shownRegion;
  // The working volume as the last run computed it, shown in the Working Volume tab:
  // its origin and size, in the order of the region fields.
  ShownRegion shownWorkingVolume;
  // The dvxFile text the shown working volume was computed for (empty: none shown),
  // and that of the run under way.
  QString workingVolumeArchive;
  QString workingVolumeRunArchive;
  // The problem each value field was last left with, so that a fixed value clears it.
  QMap<QLineEdit*, QString> valueProblems;
  // Whether the running or last export writes its lines to a log file.
  bool exportLogFileSet = false;
  bool workingVolumeRunning = false;
  // The last archive read: the dvxFile text it was made for, and why it failed
  // (empty when the archive was read whole).
  QString readArchive;
  QString readProblem;
  // The dvxFile text the user was last told about (or that read whole), so that
  // each loss of focus does not repeat the box.
  QString toldArchive;
};

#endif
