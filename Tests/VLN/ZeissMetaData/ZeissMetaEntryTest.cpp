/* Metadata entries: parsing from text (kept value on failure, classic notation
 * whatever the locale), printing and attribute storage. */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "DVX/H5Utilities.h"
#include "TestHelpers.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"
#include "VLN/ZeissMetaData/ZeissMetaEntry.h"
#include "VLN/ZeissMetaData/ZeissMetaFactory.h"

using VLNTestH5::ScratchFile;

// Tests metadata entries in three respects: taking a value from text, creation by factories, and
// storage as HDF5 attributes. setValue returns 1 when it takes the text and 0 when it does not,
// and then the old value stays. An entry's id selects the attribute name, so it must be set before
// writeHDF5Attribute or readHDF5Attribute; id 515, for example, is stored as ImageWidth. The
// storage tests write into a ScratchFile, look at the attribute directly and read it back into a
// second entry.
TEST(Int32Entry, SetValueFromText)
{
  struct Case
  {
    const char* text;
    int expectedResult;
    int32_t expectedValue;
  };
  const Case cases[] = {
      {"42", 1, 42},         {" 42abc", 1, 42},  {"-7", 1, -7},       {"abc", 0, 5},
      {"", 0, 5},            {"4294967296", 0, 5}, {"-2147483649", 0, 5}, {"2147483647", 1, 2147483647},
  };
  for(const Case& c : cases)
  {
    Int32ZeissMetaEntry e;
    // Starts from 5 so that a refused text, which must leave 5, can be told from one that resets
    // the value to 0.
    e.setValue(int32_t(5));
    // Integer text counts up to the first character that does not fit, so " 42abc" gives 42.
    // Numbers out of range are refused and not wrapped: 4294967296 would become 0 in 32 bits, and
    // -2147483649 is one below the smallest int32_t.
    EXPECT_EQ(e.setValue(std::string(c.text)), c.expectedResult) << c.text;
    EXPECT_EQ(e.getValue(), c.expectedValue) << c.text;
  }
}

TEST(Int64Entry, SetValue)
{
  Int64ZeissMetaEntry e;
  // The 32-bit -1 must keep its sign when widened and not turn into 4294967295.
  EXPECT_EQ(e.setValue(int32_t(-1)), 1);
  EXPECT_EQ(e.getValue(), int64_t(-1));
  EXPECT_EQ(e.setValue(std::string("4294967296")), 1);
  EXPECT_EQ(e.getValue(), int64_t(4294967296LL));
  EXPECT_EQ(e.setValue(std::string("x")), 0);
  EXPECT_EQ(e.getValue(), int64_t(4294967296LL));
}

TEST(FloatEntry, SetValueFromText)
{
  struct Case
  {
    const char* text;
    int expectedResult;
    float expectedValue;
  };
  const Case cases[] = {
      {"1.5", 1, 1.5f}, {" 1.5", 1, 1.5f}, {"1e3", 1, 1000.0f}, {"-0.25", 1, -0.25f},
      {"1.5 ", 0, 9.0f}, {"1,5", 0, 9.0f},  {"", 0, 9.0f},       {"abc", 0, 9.0f},
  };
  for(const Case& c : cases)
  {
    FloatZeissMetaEntry e;
    e.value = 9.0f;
    // Float text must fit up to its end: "1.5 " and "1,5" are refused as a whole, where an integer
    // entry would keep the leading digits. A blank in front is allowed.
    EXPECT_EQ(e.setValue(std::string(c.text)), c.expectedResult) << c.text;
    EXPECT_EQ(e.value, c.expectedValue) << c.text;
  }
}

TEST(StringEntry, EmptyTextIsTaken)
{
  StringZeissMetaEntry e;
  e.value = "old";
  // Empty text is a proper value for a string entry and clears the old one, while the number
  // entries refuse it and keep theirs.
  EXPECT_EQ(e.setValue(std::string()), 1);
  EXPECT_EQ(e.value, "");
}

namespace
{
// A numeric facet that writes and reads numbers the German way: "1.234,5".
struct CommaDecimal : std::numpunct<char>
{
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // One byte with the value 3, not the digit character: groups of three digits.
  std::string do_grouping() const override { return "\3"; }
};

// Switches the process to a comma-decimal locale for C (strtod, printf) and C++
// streams; restores both afterwards. The C part needs a de_DE locale: the system's,
// or one compiled into a scratch folder with localedef.
class CommaLocale
{
public:
  CommaLocale()
  {
    // A null argument only asks for the current locale. The answer is copied because later
    // setlocale calls may overwrite the returned text.
    m_OldC = std::setlocale(LC_ALL, nullptr);
    m_OldCpp = std::locale();
    m_CSet = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if(!m_CSet)
    {
      // Tried only when the system has no such locale. Its output is discarded, and a failure just
      // leaves m_CSet false.
      const std::string cmd = "localedef -i de_DE -f UTF-8 '" + m_Dir.file("de_DE.UTF-8") + "' >/dev/null 2>&1";
      if(std::system(cmd.c_str()) == 0)
      {
        // Makes the C library look for locales in the scratch folder, so it has to be set before
        // setlocale is called again.
        setenv("LOCPATH", m_Dir.path().c_str(), 1);
        m_CSet = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        // Set even if setlocale failed just above, because LOCPATH was changed either way and the
        // destructor has to clear it.
        m_SetLocPath = true;
      }
    }
    // The locale takes ownership of the facet, so nothing deletes it here. A locale combined this
    // way has no name, so making it global leaves the C locale chosen above alone. Streams made
    // from now on start with it.
    std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  }
  ~CommaLocale()
  {
    // The C++ locale goes back first, because making a named one global also sets the C locale.
    // The saved C setting is then restored last and wins.
    std::locale::global(m_OldCpp);
    std::setlocale(LC_ALL, m_OldC.c_str());
    if(m_SetLocPath)
    {
      unsetenv("LOCPATH");
    }
  }
  bool cLocaleIsComma() const { return m_CSet; }

private:
  VLNTest::TempDir m_Dir;
  std::string m_OldC;
  std::locale m_OldCpp;
  bool m_CSet = false;
  bool m_SetLocPath = false;
};
} // namespace

TEST(EntryParsing, CommaDecimalProcessLocaleDoesNotChangeParsing)
{
  // Has to exist before the entries parse anything and stays in force until the test ends.
  CommaLocale comma;
  if(comma.cLocaleIsComma())
  {
    // The locale really is in force for the C library.
    EXPECT_EQ(std::strtod("1,5", nullptr), 1.5);
  }
  else
  {
    std::cout << "note: no comma-decimal C locale available; checking C++ streams only" << std::endl;
  }
  FloatZeissMetaEntry f;
  f.value = 9.0f;
  EXPECT_EQ(f.setValue(std::string("1.5")), 1);
  EXPECT_EQ(f.value, 1.5f);
  // "2,5" is a valid number in the process locale, so a parser that followed it would return 1.
  // Refusal must also keep the 1.5 from before.
  EXPECT_EQ(f.setValue(std::string("2,5")), 0);
  EXPECT_EQ(f.value, 1.5f);
  EXPECT_EQ(f.setValue(std::string("12.5e-1")), 1);
  EXPECT_EQ(f.value, 1.25f);

  // Thousands grouping of the process locale does not join digits either.
  Int32ZeissMetaEntry i;
  // With the dot as thousands separator this would be 1234. In classic notation an integer ends at
  // the dot, which leaves 1.
  EXPECT_EQ(i.setValue(std::string("1.234")), 1);
  EXPECT_EQ(i.getValue(), 1);
  Int64ZeissMetaEntry l;
  EXPECT_EQ(l.setValue(std::string("1.234")), 1);
  EXPECT_EQ(l.getValue(), 1);
}

TEST(EntryFactories, CreateDefaultEntries)
{
  struct Case
  {
    ZeissMetaFactory::Pointer factory;
    const char* cls;
  };
  const Case cases[] = {
      {std::make_shared<Int32ZeissMetaFactory>(), "Int32ZeissMetaEntry"},
      {std::make_shared<Int64ZeissMetaFactory>(), "Int64ZeissMetaEntry"},
      {std::make_shared<FloatZeissMetaFactory>(), "FloatZeissMetaEntry"},
      {StringZeissMetaFactory::NewZeissMetaFactory(), "StringZeissMetaEntry"},
  };
  for(const Case& c : cases)
  {
    AbstractZeissMetaData::Pointer e = c.factory->createMetaEntry();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getNameOfClass(), c.cls);
    // A factory sets no tag, so the caller has to assign the id before the entry can be stored.
    EXPECT_EQ(e->id, 0);
    std::ostringstream os;
    e->printValue(os);
    // Number entries start at 0 and a string entry starts empty, so printing it adds nothing.
    EXPECT_EQ(os.str(), std::string(c.cls) == "StringZeissMetaEntry" ? "" : "0");
  }
}

TEST(EntryStorage, EntryWithoutTagNameIsRefused)
{
  ScratchFile f;
  AbstractZeissMetaData::Pointer e = std::make_shared<FloatZeissMetaFactory>()->createMetaEntry();
  testing::internal::CaptureStdout();
  // Id 0 has no tag name and so no attribute name. Both directions stop with -19 and a message,
  // and the count at the end shows that the file was not changed.
  EXPECT_EQ(e->writeHDF5Attribute(f.id(), "/g"), -19);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "writeHDF5Attribute: Error writing attribute. No zeiss id was found  for id=0\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(e->readHDF5Attribute(f.id(), "/g"), -19);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "readHDF5Attribute: Error reading attribute. No zeiss id was found  for id=0\n");
  EXPECT_EQ(f.attributeCount("/g"), 0);
}

TEST(EntryStorage, FloatEntryStoresThirtyTwoBitAttributeAndReplacesIt)
{
  ScratchFile f;
  FloatZeissMetaEntry e;
  // Id 2073 stands for ImageCoordinateU, the name looked up below.
  e.id = 2073;
  e.value = 12.5f;
  ASSERT_GE(e.writeHDF5Attribute(f.id(), "/g/d"), 0);
  size_t size = 0;
  EXPECT_EQ(f.attributeClass("/g/d", "ImageCoordinateU", &size), H5T_FLOAT);
  EXPECT_EQ(size, 4u);
  e.value = 13.0f;
  ASSERT_GE(e.writeHDF5Attribute(f.id(), "/g/d"), 0);
  EXPECT_EQ(f.attributeCount("/g/d"), 1);
  // A second entry makes sure that the 13.0 comes from the file and not from memory.
  FloatZeissMetaEntry back;
  back.id = 2073;
  EXPECT_GE(back.readHDF5Attribute(f.id(), "/g/d"), 0);
  EXPECT_EQ(back.value, 13.0f);
}

TEST(EntryStorage, EveryTypeRoundTrips)
{
  ScratchFile f;
  Int32ZeissMetaEntry i;
  i.id = 515;
  i.setValue(int32_t(-640));
  Int64ZeissMetaEntry l;
  l.id = 516;
  // Beyond the 32-bit range, so it survives only if all 8 bytes are stored. The entry's type
  // decides the width: ImageWidth takes 4 bytes, ImageHeight 8.
  l.setValue(std::string("5000000000"));
  StringZeissMetaEntry s;
  s.id = 1537;
  s.value = "Title with blanks";
  ASSERT_GE(i.writeHDF5Attribute(f.id(), "/g"), 0);
  ASSERT_GE(l.writeHDF5Attribute(f.id(), "/g"), 0);
  ASSERT_GE(s.writeHDF5Attribute(f.id(), "/g"), 0);
  size_t size = 0;
  EXPECT_EQ(f.attributeClass("/g", "ImageWidth", &size), H5T_INTEGER);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(f.attributeClass("/g", "ImageHeight", &size), H5T_INTEGER);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(f.attributeClass("/g", "DocumentTitle"), H5T_STRING);

  Int32ZeissMetaEntry i2;
  i2.id = 515;
  Int64ZeissMetaEntry l2;
  l2.id = 516;
  StringZeissMetaEntry s2;
  s2.id = 1537;
  EXPECT_GE(i2.readHDF5Attribute(f.id(), "/g"), 0);
  EXPECT_GE(l2.readHDF5Attribute(f.id(), "/g"), 0);
  EXPECT_GE(s2.readHDF5Attribute(f.id(), "/g"), 0);
  EXPECT_EQ(i2.getValue(), -640);
  EXPECT_EQ(l2.getValue(), 5000000000LL);
  EXPECT_EQ(s2.value, "Title with blanks");
}

TEST(EntryStorage, FailedWriteAndReadReportAndKeepTheValue)
{
  ScratchFile f;
  H5Utilities::ErrorPrintingOff quiet;

  FloatZeissMetaEntry e;
  e.id = 2073;
  e.value = 0.1f;
  testing::internal::CaptureStdout();
  EXPECT_LT(e.writeHDF5Attribute(f.id(), "/missing"), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // Two messages are expected: one from the scalar writer, then one from the entry that names
  // attribute, value and path. The "] " before the second is the end of a time stamp, which the
  // test leaves open.
  EXPECT_NE(out.find("Error getting object info.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] Error writing attribute ImageCoordinateU with value 0.1 to data set /missing\n"),
            std::string::npos)
      << out;

  StringZeissMetaEntry s;
  s.id = 1537;
  s.value = "keep";
  testing::internal::CaptureStdout();
  EXPECT_LT(s.writeHDF5Attribute(f.id(), "/missing"), 0);
  // String entries word their message differently from float entries, "adding" instead of
  // "writing".
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error adding attribute DocumentTitle with value keep"),
            std::string::npos);
  testing::internal::CaptureStdout();
  // Here the object exists and only the attribute is absent, as the write to "/missing" stored
  // nothing.
  EXPECT_LT(s.readHDF5Attribute(f.id(), "/g"), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error reading attribute DocumentTitle from data set /g"),
            std::string::npos);
  EXPECT_EQ(s.value, "keep");

  e.value = 3.0f;
  testing::internal::CaptureStdout();
  // The failed read must leave the 3.0, so a caller can fill in a default before reading.
  EXPECT_LT(e.readHDF5Attribute(f.id(), "/g"), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(e.value, 3.0f);
}
