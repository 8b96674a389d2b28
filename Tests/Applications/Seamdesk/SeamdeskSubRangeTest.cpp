// Seamdesk's Align over part of an archive that holds two records: the slice fields
// as edited and the record chosen are what the engine gets. Only the tiles of those
// slices in that record move, and they move to where the Seamweld program puts them
// for the same range and record.
#include "Applications/Seamdesk/Seamdesk.h"
#include "EndToEnd/EndToEndSupport.h"
#include "QtSupport/QVLNApplication.h"
#include "SeamdeskTestSupport.h"
#include "Support/Archives/SyntheticArchive.h"
#include "Support/Qt/QtTestMain.h"
#include "Support/Qt/ScriptedDialogs.h"

#include "DVX/DVXDataRecord.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataModel.h"
#include "VLN/SliceModel/ZeissTileInfo.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

#include <hdf5.h>

#include <map>
#include <utility>
#include <vector>

using SeamdeskTest::alignButton;
using SeamdeskTest::chooseArchive;
using SeamdeskTest::isIdle;
using SeamdeskTest::widget;

namespace
{
const char* const First = "Zeiss Image";
const char* const Second = "Second Image";
const int FirstSlice = 1;
const int LastSlice = 4;
const int Tiles = 6;

// Aligned tile centres by record and slice: u then v of every tile.
typedef std::map<std::pair<std::string, int>, std::vector<float>> Centres;

bool readCentres(const std::string& archive, Centres& out, std::string& error)
{
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(archive, true);
  if(!file)
  {
    error = "archive does not open: " + archive;
    return false;
  }
  for(const char* record : {First, Second})
  {
    for(int s = FirstSlice; s <= LastSlice; ++s)
    {
      std::vector<float>& c = out[{record, s}];
      c.clear();
      for(int t = 0; t < Tiles; ++t)
      {
        const std::string path = "/Data/" + std::to_string(s) + "/" + std::to_string(t) + "/" + record;
        ZeissTileInfo::Pointer info = ZeissTileInfo::New();
        if(ZeissTileInfo::ReadMinimalZeissTileInfo(file->getFileId(), path, info) < 0)
        {
          error = "tile attributes do not read: " + path;
          return false;
        }
        float u = 0.0f, v = 0.0f;
        info->getAsAligned(u, v);
        c.push_back(u);
        c.push_back(v);
      }
    }
  }
  return true;
}

// An archive of slices 1 to 4 under the record First, to which a second record is
// added whose tiles (of another archive, with other stage errors) lie beside the
// first record's in every tile group.
bool writeTwoRecordArchive(const std::string& path, const std::string& scratch, std::string& error)
{
  if(SeamdeskTest::writeArchive(path, FirstSlice, LastSlice, 64, 48, First, error).empty())
  {
    return false;
  }
  VLNTest::SyntheticArchiveSpec other;
  other.firstSlice = FirstSlice;
  other.slices = LastSlice;
  other.tileWidth = 64;
  other.tileHeight = 48;
  other.stageErrorPixels = 2;
  other.errorSeed = 23;
  other.recordName = Second;
  try
  {
    VLNTest::writeSyntheticArchive(scratch, other);
  }
  catch(const std::exception& e)
  {
    error = e.what();
    return false;
  }
  const hid_t from = H5Fopen(scratch.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  const hid_t to = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  bool copied = from >= 0 && to >= 0;
  for(int s = FirstSlice; copied && s <= LastSlice; ++s)
  {
    for(int t = 0; copied && t < Tiles; ++t)
    {
      const std::string dataset = "/Data/" + std::to_string(s) + "/" + std::to_string(t) + "/" + Second;
      copied = H5Ocopy(from, dataset.c_str(), to, dataset.c_str(), H5P_DEFAULT, H5P_DEFAULT) >= 0;
    }
  }
  if(from >= 0)
  {
    H5Fclose(from);
  }
  if(to >= 0)
  {
    H5Fclose(to);
  }
  if(!copied)
  {
    error = "the second record's tiles were not copied";
    return false;
  }
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(path, false);
  if(!file || !file->getDataModel())
  {
    error = "archive does not open for writing: " + path;
    return false;
  }
  file->getDataModel()->addDataRecord(DVXDataRecord::New(1, Second, Second));
  const bool written = file->writeDataModel() >= 0;
  file->closeFile(false);
  if(!written)
  {
    error = "the data model with two records was not written";
  }
  return written;
}
} // namespace

class SeamdeskSubRangeTest : public QObject
{
  Q_OBJECT

private:
  E2E::TempDir root;

private slots:
  void initTestCase() { QVLN::setUpApplication(*qApp, "Seamdesk"); }
  void init() { QSettings().clear(); }

  void alignOfTwoSlicesInTheSecondRecordMovesThoseAlone()
  {
    const std::string archive = root / "two.h5";
    std::string error;
    QVERIFY2(writeTwoRecordArchive(archive, root / "scratch.h5", error), error.c_str());
    Centres before;
    QVERIFY2(readCentres(archive, before, error), error.c_str());

    // What the program makes of the same range and record, on a copy.
    const std::string copy = root / "seamweld.h5";
    QVERIFY(E2E::copyFile(archive, copy));
    const E2E::RunResult aligned = E2E::run({E2E::program("Seamweld"), "-i", copy, "-r", Second, "-s", "2", "-e",
                                             "3", "-t", "2", "-R", root / "seamweld.bin"});
    QVERIFY2(aligned.exitCode == 0, aligned.output.c_str());
    Centres reference;
    QVERIFY2(readCentres(copy, reference, error), error.c_str());

    VLNTest::ScopedDialogs dialogs;
    Seamdesk window;
    chooseArchive(&window, dialogs, QString::fromStdString(archive));
    auto* records = widget<QComboBox>(&window, "dataRecordCombo");
    QCOMPARE(records->count(), 2);
    // The first record is the one shown at first; the run must take the one chosen.
    QCOMPARE(records->currentText(), QString(First));
    records->setCurrentIndex(records->findText(Second));
    QCOMPARE(widget<QLineEdit>(&window, "sliceStartLE")->text(), QString::number(FirstSlice));
    QCOMPARE(widget<QLineEdit>(&window, "sliceEndLE")->text(), QString::number(LastSlice));
    widget<QLineEdit>(&window, "sliceStartLE")->setText("2");
    widget<QLineEdit>(&window, "sliceEndLE")->setText("3");
    widget<QSpinBox>(&window, "threadsSB")->setValue(2);
    alignButton(&window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(isIdle(&window), 300000);
    QVERIFY(dialogs->callsOf("critical").empty());

    Centres after;
    QVERIFY2(readCentres(archive, after, error), error.c_str());
    for(const auto& entry : after)
    {
      const std::string& record = entry.first.first;
      const int slice = entry.first.second;
      const bool chosen = record == Second && slice >= 2 && slice <= 3;
      const QByteArray where = QString("%1, slice %2").arg(QString::fromStdString(record)).arg(slice).toLatin1();
      if(chosen)
      {
        QVERIFY2(entry.second != before[entry.first], where.constData());
        QVERIFY2(entry.second == reference[entry.first], where.constData());
      }
      else
      {
        QVERIFY2(entry.second == before[entry.first], where.constData());
      }
    }
  }
};

VLN_QTEST_MAIN(SeamdeskSubRangeTest)
#include "SeamdeskSubRangeTest.moc"
