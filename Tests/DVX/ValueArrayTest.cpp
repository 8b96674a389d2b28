// Value arrays: element access, resizing and ownership, byte swapping, the
// text form, the printed description and the file exports.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale>

#include "DVX/DVXArrayTemplate.h"
#include "DVX/DVXAsciiStringData.h"
#include "DVX/DataExportProperties.h"
#include "DVXTestUtil.h"

namespace
{
// The factory's result is cast down to the typed array, which gives the tests typed access through
// getPointer and getValue. The cast yields null if the factory made an array of another element
// type.
template <typename T>
std::shared_ptr<DVXArrayTemplate<T>> single(T value)
{
  return std::dynamic_pointer_cast<DVXArrayTemplate<T>>(DVXArrayTemplate<T>::CreateSingleValueArray(value));
}

// Starts from a one-element array, resizes it to the length of the list and overwrites every
// element, the first included. Callers name T themselves, so that literals such as {-128, 127}
// become signed char and a mix such as {2.5, 10000} becomes double.
template <typename T>
std::shared_ptr<DVXArrayTemplate<T>> arrayOf(std::initializer_list<T> values)
{
  auto a = single<T>(T());
  // resize returns 1 on success. EXPECT is used because the ASSERT macros cannot be used in a
  // function that returns a value.
  EXPECT_EQ(1, a->resize(values.size()));
  uint64_t i = 0;
  for(T v : values)
  {
    *a->getPointer(i++) = v;
  }
  return a;
}

// Type 0 writes the text form with the delimiter between elements and type 1 writes the raw bytes;
// the tests below expect type 2 to be refused. The swap flag is exercised with raw exports only.
DataExportProperties::Pointer exportTo(const std::string& path, int32_t type, const std::string& delimiter,
                                       int32_t swap)
{
  DataExportProperties::Pointer p = DataExportProperties::New();
  p->setExportFile(path);
  p->setFileType(type);
  p->setDelimiter(delimiter);
  p->setByteSwap(swap);
  return p;
}
} // namespace

TEST(ValueArray, SingleValueArraysOfEveryInstance)
{
  // The native type ids get their values when HDF5 initialises, so the library is opened before
  // the table reads them.
  H5open();
  struct Row
  {
    IDVXArray::Pointer array;
    uint64_t typeSize;
    hid_t type;
    std::string text;
  };
  // The signed char rows expect numbers, so 65 must give "65" and not "A". The long long value
  // does not fit in 32 bits, which would expose a narrowing on the way to text.
  const Row rows[] = {
      {DVXArrayTemplate<double>::CreateSingleValueArray(2.5), 8, H5T_NATIVE_DOUBLE, "2.5"},
      {DVXArrayTemplate<int>::CreateSingleValueArray(42), 4, H5T_NATIVE_INT32, "42"},
      {DVXArrayTemplate<signed char>::CreateSingleValueArray(65), 1, H5T_NATIVE_INT8, "65"},
      {DVXArrayTemplate<signed char>::CreateSingleValueArray(-3), 1, H5T_NATIVE_INT8, "-3"},
      {DVXArrayTemplate<long long>::CreateSingleValueArray(5000000000LL), 8, H5T_NATIVE_INT64, "5000000000"},
  };
  for(const Row& r : rows)
  {
    SCOPED_TRACE(r.text);
    ASSERT_TRUE(r.array);
    EXPECT_EQ(1u, r.array->getNumberOfElements());
    EXPECT_EQ(1, r.array->getNumberOfDimensions());
    uint64_t dim = 0;
    r.array->getDimensions(&dim);
    EXPECT_EQ(1u, dim);
    EXPECT_EQ(r.typeSize, r.array->getTypeSize());
    // This compares ids, not type equality: the array has to hand out the predefined id itself,
    // since a copied type would have an id of its own.
    EXPECT_EQ(r.type, r.array->getDataType());
    EXPECT_NE(nullptr, r.array->getVoidPointer(0));
    // An index equal to the element count is already out of range and gives null.
    EXPECT_EQ(nullptr, r.array->getVoidPointer(1));
    EXPECT_EQ(r.text, r.array->valueToString(','));
    EXPECT_EQ(r.text, r.array->valueToString(' '));
  }
  EXPECT_EQ(42, single<int>(42)->getValue(0));
}

TEST(ValueArray, ValueToStringFormats)
{
  // Doubles carry six significant digits, so 1234567.0 is rounded to 1.23457e+06.
  EXPECT_EQ("1,2.5,1.23457e+06", arrayOf<double>({1.0, 2.5, 1234567.0})->valueToString(','));
  EXPECT_EQ("-7;0;2147483647", arrayOf<int>({-7, 0, 2147483647})->valueToString(';'));
  EXPECT_EQ("-128 127", arrayOf<signed char>({-128, 127})->valueToString(' '));
  // The process locale must not turn the decimal point into a comma.
  struct CommaDecimal : std::numpunct<char>
  {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits: an integer formatted with this locale would read 1.234.567, so the
    // check on 1234567 below catches grouping as well as the decimal point.
    std::string do_grouping() const override { return "\3"; }
  };
  // The new locale owns the facet and deletes it, so nothing here frees it. The previous global
  // locale is kept for the end of the test.
  std::locale old = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  EXPECT_EQ("0.5;1.23457e+06", arrayOf<double>({0.5, 1234567.0})->valueToString(';'));
  EXPECT_EQ("1234567", arrayOf<int>({1234567})->valueToString(';'));
  DVXTest::TempDir dir;
  // No file type is set here, so the default has to select the text form. A leak of the locale
  // would show as 2,5;10.000 in the file.
  auto p = DataExportProperties::New();
  p->setExportFile(dir.file("l.txt"));
  p->setDelimiter(";");
  EXPECT_EQ(1, arrayOf<double>({2.5, 10000})->exportToFile(p));
  EXPECT_EQ("2.5;10000", DVXTest::readFile(dir.file("l.txt")));
  // The global locale outlives the test and would change the formatting in later tests of this
  // process. The checks above are EXPECT, so a failed one still reaches this line.
  std::locale::global(old);
}

TEST(ValueArray, EmptyArrays)
{
  auto a = arrayOf<int>({1, 2, 3});
  a->initialize();
  EXPECT_EQ(0u, a->getNumberOfElements());
  EXPECT_EQ("", a->valueToString(','));
  auto b = single<double>(1.0);
  EXPECT_EQ(1, b->resize(0));
  // Starts at a value that cannot be the answer, so the 0 below proves that getDimensions wrote
  // it.
  uint64_t dim = 99;
  b->getDimensions(&dim);
  EXPECT_EQ(0u, dim);
  EXPECT_EQ(nullptr, b->getPointer(0));
  EXPECT_EQ(nullptr, b->getVoidPointer(0));
  // Owning again: growing allocates a fresh block.
  EXPECT_EQ(1, b->resize(2));
  EXPECT_NE(nullptr, b->getPointer(0));
}

TEST(ValueArray, ResizeKeepsLeadingElementsAndDimension)
{
  auto a = single<int>(7);
  int* before = a->getPointer(0);
  EXPECT_EQ(1, a->resize(1));
  EXPECT_EQ(before, a->getPointer(0)); // same count: nothing moves
  // Only element 0 is checked after growing, because the test sets no values for the added ones.
  EXPECT_EQ(1, a->resize(3));
  EXPECT_EQ(7, a->getValue(0));
  uint64_t dim = 0;
  a->getDimensions(&dim);
  EXPECT_EQ(3u, dim);
  EXPECT_EQ(3u, a->getNumberOfElements());
  EXPECT_EQ(1, a->resize(5));
  EXPECT_EQ(7, a->getValue(0));
}

// Four elements are shrunk to 2 and grown to 6; both directions must move to a new block, as the
// old one is no longer the array's to reallocate.
TEST(ValueArray, BorrowedBlockIsCopiedNeverFreed)
{
  // After releaseOwnership the block belongs to the caller: the array borrows it.
  for(uint64_t newCount : {uint64_t(2), uint64_t(6)})
  {
    SCOPED_TRACE(newCount);
    auto a = arrayOf<double>({0.5, 1.5, 2.5, 3.5});
    double* block = a->getPointer(0);
    a->releaseOwnership();
    EXPECT_EQ(1, a->resize(newCount));
    EXPECT_NE(block, a->getPointer(0));
    EXPECT_EQ(0.5, a->getValue(0));
    EXPECT_EQ(1.5, a->getValue(1));
    // Element 3 survives only when growing; after shrinking to 2 it would be out of range.
    if(newCount > 4)
    {
      EXPECT_EQ(3.5, a->getValue(3));
    }
    a.reset(); // frees only its new, owned block
    // The caller's block must still hold all four values, 0.5 to 3.5, after the array is gone.
    for(int i = 0; i < 4; ++i)
    {
      EXPECT_EQ(i + 0.5, block[i]);
    }
    std::free(block);
  }
}

TEST(ValueArray, ReleasedBlockOutlivesTheArray)
{
  int* block = nullptr;
  {
    auto a = arrayOf<int>({1, 2});
    block = a->getPointer(0);
    a->releaseOwnership();
  }
  // The array was destroyed at the end of the scope above; had it freed the block, this read and
  // the free below would touch released memory.
  EXPECT_EQ(2, block[1]);
  std::free(block);
}

TEST(ValueArray, FailedAllocationLeavesArrayUnchanged)
{
  auto a = arrayOf<double>({1.0, 2.0});
  DVXTest::CaptureCout out;
  // About 2^63 elements of 8 bytes exceed 64 bits; even the wrapped product, 2^64 - 8, is too
  // large to allocate, so the request fails either way.
  EXPECT_EQ(0, a->resize(std::numeric_limits<uint64_t>::max() / 2));
  EXPECT_EQ(2u, a->getNumberOfElements());
  EXPECT_EQ(2.0, a->getValue(1));
  EXPECT_NE(std::string::npos, out.text().find("Unable to allocate "));
  EXPECT_NE(std::string::npos, out.text().find(" elements of size 8 bytes. "));
  EXPECT_NE(std::string::npos, out.text().find("File: "));
  EXPECT_EQ('[', out.text()[0]);
}

TEST(ValueArray, ByteSwapTwiceRestores)
{
  auto d = single<double>(1.0);
  unsigned char before[8];
  std::memcpy(before, d->getPointer(0), 8);
  d->byteSwapElements();
  const unsigned char* after = reinterpret_cast<const unsigned char*>(d->getPointer(0));
  for(int i = 0; i < 8; ++i)
  {
    EXPECT_EQ(before[7 - i], after[i]);
  }
  d->byteSwapElements();
  EXPECT_EQ(1.0, d->getValue(0));
  auto c = single<signed char>(5);
  // A one-byte element has nothing to reverse and keeps its value.
  c->byteSwapElements();
  EXPECT_EQ(5, c->getValue(0));
  auto i = single<int>(1);
  i->byteSwapElements();
  EXPECT_EQ(0x01000000, i->getValue(0));
}

TEST(ValueArray, PrintSelfLayout)
{
  struct Row
  {
    const char* name;
    std::shared_ptr<IDVXArray> array;
    int32_t indent;
    std::string expectedTail;
  };
  H5open();
  // The type id is assigned at run time, so the expected text is built from it rather than written
  // out.
  const std::string intType = std::to_string(H5T_NATIVE_INT32);
  auto empty = single<int>(0);
  empty->initialize();
  std::ostringstream twelve;
  {
    auto a = single<int>(0);
    a->resize(12);
    for(int i = 0; i < 12; ++i)
    {
      *a->getPointer(i) = i;
    }
    a->printSelf(twelve, 0);
  }
  // Each tail is compared with the end of the output, after the header lines. Unlike
  // valueToString, printSelf shows the signed char 65 as the character A.
  const Row rows[] = {
      {"int 42", single<int>(42), 0, "  Begin Data\n  {  42 \n  }\n"},
      {"three", arrayOf<int>({1, 2, 3}), 0, "  Begin Data\n  {  1 \n  2   3   }\n"},
      {"empty", empty, 0, "  Begin Data\n  {  }\n"},
      {"char", single<signed char>(65), 0, "  Begin Data\n  {  A \n  }\n"},
      {"indent 1", single<int>(5), 1, "    Begin Data\n    {    5 \n    }\n"},
  };
  for(const Row& r : rows)
  {
    SCOPED_TRACE(r.name);
    std::ostringstream s;
    r.array->printSelf(s, r.indent);
    const std::string text = s.str();
    // Each indent level is two spaces.
    const std::string p(2 * r.indent, ' ');
    EXPECT_EQ(0u, text.find(p + "DVXArrayTemplate<T>\n" + p + "  Number of Elements: "));
    EXPECT_NE(std::string::npos, text.find("Number of Dimensions: 1\n"));
    EXPECT_NE(std::string::npos, text.find("DataType: "));
    // Stops the test before the unsigned subtraction below could wrap and make substr throw.
    ASSERT_GE(text.size(), r.expectedTail.size());
    EXPECT_EQ(r.expectedTail, text.substr(text.size() - r.expectedTail.size()));
  }
  // Element 0 ends the brace line, elements 1..10 the next, 11 shares the closing brace.
  EXPECT_NE(std::string::npos, twelve.str().find("  {  0 \n  1   2   3   4   5   6   7   8   9   10 \n  11   }\n"));
  std::ostringstream typeLine;
  single<int>(1)->printSelf(typeLine, 0);
  EXPECT_NE(std::string::npos, typeLine.str().find("DataType: " + intType + "\n"));
}

TEST(ValueArray, TextExport)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("ints.txt");
  // The delimiter is a whole string, placed between elements only: nothing follows the last one,
  // not even a newline.
  EXPECT_EQ(1, arrayOf<int>({1, 2, 3})->exportToFile(exportTo(path, 0, ", ", 0)));
  EXPECT_EQ("1, 2, 3", DVXTest::readFile(path));
  EXPECT_EQ(1, single<signed char>(65)->exportToFile(exportTo(path, 0, ",", 0)));
  EXPECT_EQ("65", DVXTest::readFile(path));
  EXPECT_EQ(1, arrayOf<double>({1.0, 2.5})->exportToFile(exportTo(path, 0, "\t", 0)));
  EXPECT_EQ("1\t2.5", DVXTest::readFile(path));
  auto empty = single<int>(1);
  empty->initialize();
  // The file still holds the text of the previous export, so an empty result shows that exporting
  // no elements truncates it.
  EXPECT_EQ(1, empty->exportToFile(exportTo(path, 0, ",", 0)));
  EXPECT_EQ("", DVXTest::readFile(path));

  DVXTest::CaptureCout out;
  const std::string bad = dir.file("missing/dir/x.txt");
  EXPECT_EQ(-1, single<int>(1)->exportToFile(exportTo(bad, 0, ",", 0)));
  EXPECT_EQ("Output file could not be opened.'" + bad + "'\n", out.text());
}

TEST(ValueArray, OtherFileTypeWritesNothing)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("none.bin");
  DVXTest::CaptureCout out;
  // The refusal leaves no file and prints no message, unlike a path that cannot be opened.
  EXPECT_EQ(-1, single<int>(1)->exportToFile(exportTo(path, 2, ",", 0)));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ("", out.text());
}

TEST(ValueArray, RawExportWithAndWithoutSwap)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("raw.bin");
  auto i = single<int>(1);
  EXPECT_EQ(1, i->exportToFile(exportTo(path, 1, ",", 1)));
  // The explicit length is needed because the expected bytes contain zeros, at which a plain
  // literal would end.
  EXPECT_EQ(std::string("\x00\x00\x00\x01", 4), DVXTest::readFile(path));
  // The swap is for the file only; the array in memory must read 1 again.
  EXPECT_EQ(1, i->getValue(0));
  EXPECT_EQ(1, i->exportToFile(exportTo(path, 1, ",", 0)));
  EXPECT_EQ(std::string("\x01\x00\x00\x00", 4), DVXTest::readFile(path));

  auto d = arrayOf<double>({1.0, -2.0});
  EXPECT_EQ(1, d->exportToFile(exportTo(path, 1, ",", 1)));
  const std::string bytes = DVXTest::readFile(path);
  ASSERT_EQ(16u, bytes.size());
  const unsigned char* mem = reinterpret_cast<const unsigned char*>(d->getPointer(0));
  for(int e = 0; e < 2; ++e)
  {
    for(int b = 0; b < 8; ++b)
    {
      // Each element is reversed on its own, not the whole buffer: for e = 1 and b = 0, file byte
      // 8 must equal memory byte 15.
      EXPECT_EQ(mem[8 * e + 7 - b], static_cast<unsigned char>(bytes[8 * e + b]));
    }
  }
  EXPECT_EQ(-2.0, d->getValue(1));

  // Swapped back even when the file cannot be opened.
  DVXTest::CaptureCout out;
  EXPECT_EQ(-1, i->exportToFile(exportTo(dir.file("no/such/dir.bin"), 1, ",", 1)));
  EXPECT_EQ(1, i->getValue(0));
  EXPECT_NE(std::string::npos, out.text().find("Output file could not be opened.'"));
}

TEST(ValueArray, RawExportKeepsNewlineBytes)
{
  // Binary mode: a 0x0A byte must reach the file as it is.
  DVXTest::TempDir dir;
  const std::string path = dir.file("nl.bin");
  // In little-endian memory this value is 0D 0A 0D 0A. Text mode on Windows would put a 0D before
  // each 0A and make the file six bytes long.
  EXPECT_EQ(1, single<int>(0x0A0D0A0D)->exportToFile(exportTo(path, 1, ",", 0)));
  EXPECT_EQ(std::string("\x0D\x0A\x0D\x0A", 4), DVXTest::readFile(path));
}

TEST(ValueArray, AsciiStringData)
{
  DVXAsciiStringData::Pointer s = DVXAsciiStringData::Create("VLR VALUE NOT FOUND");
  EXPECT_EQ("VLR VALUE NOT FOUND", s->valueToString(','));
  // The count is that of the characters without a terminator, so index 19 below is already past
  // the end.
  EXPECT_EQ(19u, s->getNumberOfElements());
  EXPECT_EQ(1u, s->getTypeSize());
  EXPECT_EQ(nullptr, s->getVoidPointer(19));
  EXPECT_EQ("", DVXAsciiStringData::Create("")->valueToString(','));
}
