// Settings file: the line parser's rules, the read loop and the copy of every
// field into the archive model's user metadata.
#include "VLN/Import/VLNMetaData.h"

#include "ImportTestSupport.h"

#include "DVX/DVXAsciiStringData.h"
#include "DVX/DVXDataModel.h"
#include "DVX/IDVXArray.h"

#include <gtest/gtest.h>

#include <sstream>

using ImportTest::TempDir;
using ImportTest::writeText;

namespace
{

// Follows settings text from the file into typed fields and on into the archive model. The line
// table writes one small file per case, reads it into a fresh VLNMetaData and compares a single
// getter, printed as text, so that numbers, flags and strings share one table. The other tests
// cover trimming, an overlong line, a file that cannot be opened, the printed listing and the
// typed entries that copyToModel adds.
struct LineCase
{
  const char* text;   // the settings file's content
  const char* field;  // which getter to look at
  const char* expect; // its value, printed
};

// A field name without a branch here gives an empty string, so a new table case may need a new
// branch. CoolentDo is cast to int because a stream would write the flag as a raw character
// instead of a digit.
std::string fieldValue(const VLNMetaData& m, const std::string& field)
{
  std::ostringstream s;
  if (field == "SampleNumber") { s << m.getSampleNumber(); }
  else if (field == "TrackWidth") { s << m.getTrackWidth(); }
  else if (field == "CoolentDo") { s << int(m.getCoolentDo()); }
  else if (field == "FilePrefix") { s << m.getFilePrefix(); }
  else if (field == "OperatorName") { s << m.getOperatorName(); }
  else if (field == "SampleMag") { s << m.getSampleMag(); }
  else if (field == "VLComString") { s << m.getVLComString(); }
  else if (field == "MachineID") { s << m.getMachineID(); }
  return s.str();
}

} // namespace

TEST(VLNMetaData, LineRulesTable)
{
  // One blank goes from each side of a key, so two leading blanks leave one and the key no longer
  // matches. A number takes its leading part (12abc gives 12), and one that does not parse or fit
  // keeps the earlier value. Text runs from after the first quote to the last one, so "a"b"c"
  // gives a"b"c; without quotes a carriage return stays in the value. An empty text gets a
  // different marker from a key that never appeared.
  const LineCase cases[] = {
    {"SampleNumber=5\n", "SampleNumber", "5"},
    {"SampleNumber = 5\n", "SampleNumber", "5"},
    {"SampleNumber= 5 \n", "SampleNumber", "5"},
    {" SampleNumber=5\n", "SampleNumber", "5"},
    {"  SampleNumber=5\n", "SampleNumber", "0"},
    {"SampleNumber  =5\n", "SampleNumber", "0"},
    {"SampleNumber=12abc\n", "SampleNumber", "12"},
    {"SampleNumber=7\nSampleNumber=8\n", "SampleNumber", "8"},
    {"SampleNumber=7\nSampleNumber=x\n", "SampleNumber", "7"},
    {"SampleNumber=99999999999\n", "SampleNumber", "0"},
    {"#SampleNumber=5\n", "SampleNumber", "0"},
    {" #SampleNumber=5\n", "SampleNumber", "0"},
    {"samplenumber=5\n", "SampleNumber", "0"},
    {"SampleNumber=5", "SampleNumber", "5"},
    {"SampleNumber=5\r\n", "SampleNumber", "5"},
    {"TrackWidth=1.5e-3\n", "TrackWidth", "0.0015"},
    {"TrackWidth=2\nTrackWidth=abc\n", "TrackWidth", "2"},
    {"CoolentDo=True\n", "CoolentDo", "1"},
    {"CoolentDo=true\n", "CoolentDo", "0"},
    {"CoolentDo=True and more\n", "CoolentDo", "1"},
    {"CoolentDo=1\n", "CoolentDo", "0"},
    {"CoolentDo=True\nCoolentDo=False\n", "CoolentDo", "0"},
    {"CoolentDo=True\r\n", "CoolentDo", "1"},
    {"FilePrefix=\"Ti64_A\"\n", "FilePrefix", "Ti64_A"},
    {"FilePrefix=Ti64_A\n", "FilePrefix", "Ti64_A"},
    {"FilePrefix=\n", "FilePrefix", "VLR Value Not Set in VLR File"},
    {"FilePrefix=\"\"\n", "FilePrefix", "VLR Value Not Set in VLR File"},
    {"FilePrefix=\"a\"b\"c\"\n", "FilePrefix", "a\"b\"c"},
    {"FilePrefix=x\"abc\n", "FilePrefix", "abc"},
    {"FilePrefix=Ti64\r\n", "FilePrefix", "Ti64\r"},
    {"FilePrefix=\"Ti64\"\r\n", "FilePrefix", "Ti64"},
    {"FilePrefix=a=b\n", "FilePrefix", "a=b"},
    {"OperatorName=\"op1\"\n", "OperatorName", "VLR VALUE NOT FOUND"},
    {"Operatorname=\"op1\"\n", "OperatorName", "op1"},
    {"SampleMag=5000000000\n", "SampleMag", "5000000000"},
    {"nothing here\n", "MachineID", "VLR VALUE NOT FOUND"},
    {"\n\n", "VLComString", ""},
  };
  for (const LineCase& c : cases)
  {
    // The folder and the object are new for each case, because a field keeps its value when a line
    // is not taken and would carry over into the next case.
    TempDir dir;
    writeText(dir / "s.vlr", c.text);
    VLNMetaData m;
    // The read returns 1 even when no line sets a field; the result tells that the file was
    // opened, not that a key was found.
    EXPECT_EQ(m.readVLRFile(dir / "s.vlr"), 1) << c.text;
    EXPECT_EQ(fieldValue(m, c.field), c.expect) << "settings: " << c.text;
  }
}

TEST(VLNMetaData, TrimRemovesOneBlankEachSide)
{
  EXPECT_EQ(VLNMetaData::trimString("  a  "), " a ");
  // Tabs and carriage returns are not blanks here, which is why an unquoted value from a file with
  // CRLF line ends keeps its "\r".
  EXPECT_EQ(VLNMetaData::trimString("\ta\r"), "\ta\r");
  EXPECT_EQ(VLNMetaData::trimString(" "), "");
}

TEST(VLNMetaData, OverlongLineIsPassedOverAndTheReadGoesOn)
{
  TempDir dir;
  // The fields before and after the long line show that reading resumes at the next full line, and
  // the last line also shows that a missing final newline does no harm.
  std::string text = "SampleNumber=3\nVLComString=" + std::string(5000, 'x') + "\nRPM=150\nMachineID=M1";
  writeText(dir / "s.vlr", text);
  VLNMetaData m;
  ASSERT_EQ(m.readVLRFile(dir / "s.vlr"), 1);
  EXPECT_EQ(m.getSampleNumber(), 3);
  // The long value is dropped as a whole; no shortened part of it is stored.
  EXPECT_EQ(m.getVLComString(), "");
  EXPECT_EQ(m.getRPM(), 150);
  EXPECT_EQ(m.getMachineID(), "M1");
}

TEST(VLNMetaData, MissingFileAndEmptyPath)
{
  VLNMetaData m;
  // Set beforehand to show that neither a failed open nor an empty path resets the fields. The
  // failed open returns -10 with one message, while the empty path returns 1.
  m.setSampleNumber(4);
  testing::internal::CaptureStdout();
  EXPECT_EQ(m.readVLRFile("/nonexistent/dir/s.vlr"), -10);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "VLR file could not be opened: /nonexistent/dir/s.vlr\n");
  EXPECT_EQ(m.readVLRFile(""), 1);
  EXPECT_EQ(m.getSampleNumber(), 4);
}

TEST(VLNMetaData, DefaultsAndPrintLabels)
{
  VLNMetaData m;
  EXPECT_EQ(m.getFilePrefix(), "VLR VALUE NOT FOUND");
  EXPECT_EQ(m.getVLComString(), "");
  m.setCoolentDo(1);
  std::ostringstream os;
  m.printMetaData(os);
  const std::string text = os.str();
  EXPECT_NE(text.find("OperatorName: VLR VALUE NOT FOUND\n"), std::string::npos);
  // The listing streams the flag as a character, so the byte with value 1 is expected and not the
  // digit "1".
  EXPECT_NE(text.find(std::string("CoolentDo: ") + char(1) + "\n"), std::string::npos);
  // One line per field, matching the 56 entries that copyToModel adds; a new field changes both
  // counts.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 56);
  EXPECT_STREQ(m.getNameOfClass(), "VLNMetaData");
}

TEST(VLNMetaData, CopyToModelAddsAllFiftySixTypedEntries)
{
  TempDir dir;
  writeText(dir / "s.vlr", "CoolentDo=True\nSampleMag=5000000000\nOperatorname=\"op1\"\nTrackWidth=2.5\nRPM=9\n");
  VLNMetaData m;
  ASSERT_EQ(m.readVLRFile(dir / "s.vlr"), 1);
  std::shared_ptr<IDataModel> model = DVXDataModel::New(0.4f, "DVX", "Data");
  m.copyToModel(model);
  const auto entries = model->getUserMetaDataEntries();
  ASSERT_EQ(entries.size(), 56u);
  EXPECT_EQ(entries.front().first, "SampleNumber");
  EXPECT_EQ(entries.back().first, "TimeCollected");
  // The model uses the spelling of the settings file key, while the printed listing says
  // OperatorName; the last check of this test confirms that the other spelling finds nothing.
  EXPECT_EQ(entries[51].first, "Operatorname");

  int int32s = 0, doubles = 0, int8s = 0, int64s = 0, texts = 0;
  for (const auto& e : entries)
  {
    ASSERT_TRUE(e.second) << e.first;
    const hid_t t = e.second->getDataType();
    // Text entries are sorted out first and skip the shape checks below, which hold for single
    // numbers.
    if (std::dynamic_pointer_cast<DVXAsciiStringData>(e.second)) { ++texts; continue; }
    // H5Tequal returns a positive value for equal types, zero for different ones and a negative
    // value on failure, so a plain truth test would count a failure as a match.
    if (H5Tequal(t, H5T_NATIVE_INT32) > 0) { ++int32s; }
    else if (H5Tequal(t, H5T_NATIVE_DOUBLE) > 0) { ++doubles; }
    else if (H5Tequal(t, H5T_NATIVE_INT8) > 0) { ++int8s; }
    else if (H5Tequal(t, H5T_NATIVE_INT64) > 0) { ++int64s; }
    else { ++texts; }
    if (H5Tequal(t, H5T_NATIVE_INT32) > 0 || H5Tequal(t, H5T_NATIVE_DOUBLE) > 0 ||
        H5Tequal(t, H5T_NATIVE_INT8) > 0 || H5Tequal(t, H5T_NATIVE_INT64) > 0)
    {
      EXPECT_EQ(e.second->getNumberOfElements(), 1u) << e.first;
      EXPECT_EQ(e.second->getNumberOfDimensions(), 1) << e.first;
      uint64_t d = 0;
      e.second->getDimensions(&d);
      EXPECT_EQ(d, 1u);
    }
  }
  // The five counts add up to the 56 entries: 7 + 26 + 9 + 6 + 8. Changing the type of a field
  // moves one from one count to another.
  EXPECT_EQ(int32s, 7);
  EXPECT_EQ(doubles, 26);
  EXPECT_EQ(int8s, 9);
  EXPECT_EQ(int64s, 6);
  EXPECT_EQ(texts, 8);

  EXPECT_EQ(model->getUserMetaData("CoolentDo")->valueToString(','), "1");
  // The value is beyond the 32-bit range, so it shows that the number stays whole from the parser
  // to the model.
  EXPECT_EQ(model->getUserMetaData("SampleMag")->valueToString(','), "5000000000");
  EXPECT_EQ(model->getUserMetaData("RPM")->valueToString(','), "9");
  EXPECT_EQ(model->getUserMetaData("TrackWidth")->valueToString(','), "2.5");
  EXPECT_EQ(model->getUserMetaData("Operatorname")->valueToString(','), "op1");
  // The settings text has no FilePrefix line; fields that were not set are copied too, with their
  // default.
  EXPECT_EQ(model->getUserMetaData("FilePrefix")->valueToString(','), "VLR VALUE NOT FOUND");
  EXPECT_FALSE(model->getUserMetaData("OperatorName"));
}
