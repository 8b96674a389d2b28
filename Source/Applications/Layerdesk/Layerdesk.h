// The manual slice alignment window: the open archive's facts, the fixed and
// the moving slice panel, and the canvas on which the user lays the moving
// slice over the fixed one, drags it into place and stores the corrected
// position in the archive. All work runs on the window thread.
#ifndef VLN_LAYERDESK_LAYERDESK_H
#define VLN_LAYERDESK_LAYERDESK_H

#include "ui_Layerdesk.h"

#include "DVX/DVXLogger.h"
#include "DVX/IDataFile.h"
#include "VLN/SliceModel/VLNSliceInfo.h"

#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QSettings;
class QVLNSliceBox;
class VLNMosaic;

class Layerdesk : public QMainWindow, private Ui::Layerdesk
{
  Q_OBJECT

public:
  explicit Layerdesk(QWidget* parent = nullptr);
  ~Layerdesk() override;

  // The window's settings store (native format, user scope): organisation
  // domain and "Layerdesk". main keeps the recent-file list in it too.
  static std::unique_ptr<QSettings> openSettings();
  // The painter mode of an item of the mode list; an index outside it gives Exclusion.
  static QPainter::CompositionMode compositionModeForIndex(int index);
  // The region image of a mosaic: 8-bit indexed with a grey colour table,
  // one image pixel per mosaic byte. Null for a mosaic without pixels.
  static QImage regionImage(const VLNMosaic& mosaic);

  // What the window holds, for the tests and the screenshot driver.
  IDataFile::Pointer archive() const { return dataFile; }
  QString lastDirectory() const { return openDialogLastDirectory; }
  QString archivePath() const { return currentArchivePath; }

protected:
  void closeEvent(QCloseEvent* event) override;
  // The first show makes a window larger than its screen's free area fit it.
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private slots:
  // The index argument names the one signal they are bound to by name (the
  // combo box also has a text overload).
  void on_zoomCBox_currentIndexChanged(int);
  void on_modeComboBox_currentIndexChanged(int);
  void on_useSliceAsOrigin_stateChanged(int);
  void on_originSlice_valueChanged(int);
  void on_actionOpen_triggered();
  void on_actionAbout_triggered();
  void on_actionExit_triggered();
  void on_actionSave_Canvas_triggered();
  void on_nextSlice_clicked();
  void on_previousSlice_clicked();
  void rotationTextChanged();
  void updateRecentFileList(const QString& file);
  void openRecentFile();
  void fixedSliceBoxLoadSlice();
  void movingSliceBoxLoadSlice();
  // Stores the moving panel's registered origin in the archive.
  void updateMovingAsAligned(bool);
  void updateFixedROI(bool);
  void updateMovingROI(bool);

private:
  void setupGui();
  void readSettings();
  void writeSettings();

  // Opening (menu, recent file, drop).
  void _openFile(QString& path);
  // Forgets both panels' slices and the canvas images.
  void clearSlices();
  // Forgets one panel's slice and its side of the canvas after a load that
  // failed; why is kept for a store that would need the slice.
  void forgetSlice(QVLNSliceBox* panel, const std::string& why);

  // Slices and region images.
  std::string sliceGroupPath(int slice) const;
  // The slice's record from the archive; null, after a line that begins with
  // prefix, when it cannot be read.
  VLNSliceInfo::Pointer readSliceRecord(int slice, const std::string& prefix);
  // Reads the slice and hands it to the panel with its ROI (origin = the
  // slice's image origin; size = one tile, or the panel's own one). False,
  // after a line, when the slice cannot be read or its region cannot be made.
  bool loadIntoPanel(QVLNSliceBox* panel, int slice, const std::string& prefix, bool keepRoiSize);
  // Why no region of that size can be made of the slice (a scale that is no
  // scale, more bytes or pixels a side than an image the canvas holds); "" when
  // one can.
  static std::string regionProblem(VLNSliceInfo& record, const float size[2]);
  // Whether a region of that size can be made of the slice; a line says why not.
  bool regionFits(VLNSliceInfo& record, const float size[2]);
  // Why the panel's ROI, as its fields give it, makes no region image of its
  // slice; "" when it makes one.
  std::string roiRefusal(QVLNSliceBox* panel);
  QImage _exportSlice(VLNSliceInfo::Pointer record, QVLNSliceBox* panel);
  // Exports the panel's slice and shows it on its side of the canvas.
  void showRegion(QVLNSliceBox* panel);
  // Loads the slice the panel's box names; "" or why it was not loaded (the
  // panel then holds no slice).
  std::string loadSlice(QVLNSliceBox* panel);
  // Loads both panels after a step of their boxes.
  void stepLoad();
  // "Load Error: " and the reasons, each once; "" when there are none.
  QString loadErrorText(const std::vector<std::string>& failures);
  // The load error in the status bar, or the status bar cleared.
  void showLoadOutcome(const std::vector<std::string>& failures);
  void updateROI(QVLNSliceBox* panel);
  void checkUsingOriginSlice();
  bool _getSliceOrigin(int slice, float* origin);
  void _initializeMovingImageOffset();
  // Control point 0 at the moving slice's centre of rotation and the canvas
  // turned by its rotation, for the present zoom.
  void placeCentreOfRotation();
  // The zoom of "Fit In Window": the fixed image fits the scroll area.
  double fitInWindowFactor() const;

  // Write-back. Why a store may not run now, or "" when it may.
  std::string storeRefusal() const;
  int _updateAsAlignedValues(VLNSliceInfo::Pointer record, float x, float y);
  // An aligned centre as the store moves it: the path of the tile dataset or
  // slice group, and (u, v).
  struct ShiftedCentre
  {
    std::string path;
    float u;
    float v;
  };
  // The aligned centres of the slice's tiles moved by d microns; false (the tile
  // named) when one cannot be read.
  bool shiftedTileCentres(VLNSliceInfo& record, const std::string& recordPath, const double d[2],
                          std::vector<ShiftedCentre>& tiles);
  // Writes the slice's centre and then its tiles' and flushes them; false (each
  // failure named) when the archive did not take them all.
  bool storeCentres(int slice, const ShiftedCentre& sliceCentre, const std::vector<ShiftedCentre>& tiles);

  // Reports. complain writes one line (time stamp, prefix, text) through the
  // logger and keeps the text, so that the step that fails can show why.
  void complain(const std::string& prefix, const std::string& text);
  // The status bar shows status; a box (through the dialog seam) says text.
  void showFailure(const QString& status, const QString& text);
  // An open that failed says why; opened: the new archive is held, but
  // none of its slices is shown.
  void refuseOpen(const QString& path, const QString& why, bool opened);
  // An archive that was not opened: the line on standard output, then refuseOpen.
  void refuseUnopened(const QString& path, const std::string& whyNot);
  // After a store the disk refused: the archive opened anew, so that the window
  // shows what the file holds; "" or why it could not be opened again.
  std::string reopenArchive();

  IDataFile::Pointer dataFile;
  QString openDialogLastDirectory;
  QString currentArchivePath;
  DVXLogger::Pointer logger;
  // The text of the last line complain wrote.
  std::string lastProblem;
  // The status text of the last ROI refused; it goes with the next ROI shown.
  QString shownRoiRefusal;
  // Why the disk refused the last store's writes; "" when it took them.
  std::string refusedWrite;
  bool shownOnce = false;
  // Why a panel holds no slice after its last load ("" when it holds one, or
  // none was asked for).
  std::string fixedNotLoaded;
  std::string movingNotLoaded;
};

#endif
