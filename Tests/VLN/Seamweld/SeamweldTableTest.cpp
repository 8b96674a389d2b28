// Restart table of the tile alignment: record layout, byte order, empty,
// truncated and damaged files, slice lookups.
#include "VLN/Seamweld/SeamweldData.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

// Each test builds a table in memory, has it write a file in its own directory, and then either
// inspects the raw bytes or reads the file back through the table class. Some tests craft or cut
// the bytes themselves, to feed the reader input that the writer would not produce. The helpers
// supply one known record, wrap records into the list a slice takes, and move bytes between disk
// and memory. Sizes are asserted before fixed offsets are read, because the offset helper does no
// bounds check.
class SeamweldTableTest : public ::testing::Test
{
protected:
  std::string path(const std::string& name) const { return dir.file(name); }

  static std::vector<unsigned char> bytes(const std::string& p)
  {
    std::ifstream in(p, std::ios::binary);
    // The empty braces stand for the end-of-stream iterator. A file that cannot be opened gives an
    // empty vector, so the size checks in the tests catch it.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
  }
  static void writeBytes(const std::string& p, const std::vector<unsigned char>& b)
  {
    // Truncation matters where one name is written repeatedly, as cut.bin is: a shorter case must
    // not keep the tail of a longer one.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }

  // Copies the bytes instead of casting the pointer, since a field may lie at an unaligned offset:
  // the first double of a second record starts at 4 + 92 + 20 = 116, which is no multiple of 8.
  // The value is taken in the host's byte order, and the caller must make sure that offset +
  // sizeof(T) stays inside the buffer.
  template <typename T>
  static T at(const std::vector<unsigned char>& b, size_t offset)
  {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof(T));
    return v;
  }

  // The fractions are all exact in binary (0.625 is 5/8), so the tests may compare them with
  // EXPECT_EQ after a round trip. The two origins and the translation hold different numbers, so
  // exchanged fields show up.
  static SeamweldData::Pointer sample(int slice, int fixedTile, int movingTile)
  {
    SeamweldData::Pointer d = SeamweldData::New();
    d->slice = slice;
    d->fixedTile = fixedTile;
    d->movingTile = movingTile;
    d->bestValue = 12.5f;
    d->iterations = 17;
    d->translation[0] = 1.25;
    d->translation[1] = -2.5;
    d->fixedOrigin[0] = 100.125;
    d->fixedOrigin[1] = 200.25;
    d->movingOrigin[0] = 300.5;
    d->movingOrigin[1] = 400.75;
    d->spacing = 0.625;
    d->width = 256;
    d->height = 192;
    d->components = 1;
    d->complete = 1;
    return d;
  }

  // The list takes copies of the pointers, not of the records.
  static SeamweldTable::PairListPointer listOf(std::initializer_list<SeamweldData::Pointer> l)
  {
    return std::make_shared<SeamweldTable::PairList>(l);
  }

  VLNTest::TempDir dir;
};

} // namespace

TEST_F(SeamweldTableTest, RecordFieldsSitAtTheirByteOffsets)
{
  SeamweldTable::Pointer table = SeamweldTable::New();
  table->addSliceStitchData(4, listOf({sample(4, 2, 3)}));
  const std::string p = path("one.bin");
  EXPECT_EQ(table->writeToFile(p), 1);
  auto b = bytes(p);
  // The 92 bytes are five 4-byte fields (20), seven doubles (56) and four ints (16), with no
  // padding. The assertion stops the test before a short file is read past its end.
  ASSERT_EQ(b.size(), 4u + 92u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "LITE");
  const size_t r = 4;
  EXPECT_EQ(at<int32_t>(b, r + 0), 4);
  EXPECT_EQ(at<int32_t>(b, r + 4), 2);
  EXPECT_EQ(at<int32_t>(b, r + 8), 3);
  EXPECT_EQ(at<float>(b, r + 12), 12.5f);
  EXPECT_EQ(at<int32_t>(b, r + 16), 17);
  // The doubles start directly after the five 4-byte fields; a struct with 8-byte alignment would
  // place them at 24.
  EXPECT_EQ(at<double>(b, r + 20), 1.25);
  EXPECT_EQ(at<double>(b, r + 28), -2.5);
  EXPECT_EQ(at<double>(b, r + 36), 100.125);
  EXPECT_EQ(at<double>(b, r + 44), 200.25);
  EXPECT_EQ(at<double>(b, r + 52), 300.5);
  EXPECT_EQ(at<double>(b, r + 60), 400.75);
  EXPECT_EQ(at<double>(b, r + 68), 0.625);
  EXPECT_EQ(at<int32_t>(b, r + 76), 256);
  EXPECT_EQ(at<int32_t>(b, r + 80), 192);
  EXPECT_EQ(at<int32_t>(b, r + 84), 1);
  EXPECT_EQ(at<int32_t>(b, r + 88), 1);
}

TEST_F(SeamweldTableTest, SlicesAreWrittenInAscendingOrderAndReadBack)
{
  SeamweldTable::Pointer table = SeamweldTable::New();
  auto a = sample(7, 0, 1);
  auto b2 = sample(7, 1, 2);
  // Makes the two pairs of slice 7 differ in their flag, so the read-back proves that it is kept
  // per record.
  b2->complete = 0;
  table->addSliceStitchData(7, listOf({a, b2}));
  // Added after slice 7 on purpose: insertion order would put 7 first in the file.
  table->addSliceStitchData(3, listOf({sample(3, 0, 1)}));
  const std::string p = path("order.bin");
  EXPECT_EQ(table->writeToFile(p), 1);
  auto raw = bytes(p);
  ASSERT_EQ(raw.size(), 4u + 3u * 92u);
  EXPECT_EQ(at<int32_t>(raw, 4), 3);
  EXPECT_EQ(at<int32_t>(raw, 4 + 92), 7);
  // Byte 8 of a record is its moving tile. Within slice 7 the pairs keep their list order: 1 at
  // byte 104, then 2 at byte 196.
  EXPECT_EQ(at<int32_t>(raw, 4 + 92 + 8), 1);
  EXPECT_EQ(at<int32_t>(raw, 4 + 2 * 92 + 8), 2);

  SeamweldTable::Pointer back = SeamweldTable::ReadFromFile(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->getTotalNumberOfTiles(), 3);
  auto seven = back->getSliceStitchData(7);
  ASSERT_TRUE(seven);
  ASSERT_EQ(seven->size(), 2u);
  EXPECT_EQ((*seven)[0]->complete, 1);
  EXPECT_EQ((*seven)[1]->complete, 0);
  EXPECT_EQ((*seven)[1]->movingTile, 2);
  EXPECT_EQ((*seven)[0]->translation[1], -2.5);
  EXPECT_EQ((*seven)[0]->movingOrigin[0], 300.5);
  EXPECT_EQ((*seven)[0]->spacing, 0.625);
  int mn = 0, mx = 0;
  back->getMinMaxSlice(mn, mx);
  EXPECT_EQ(mn, 3);
  EXPECT_EQ(mx, 7);
  // Reading the written file and writing it again gives the same bytes.
  const std::string p2 = path("again.bin");
  back->writeToFile(p2);
  // Comparing whole files also covers the fields that were not checked one by one above.
  EXPECT_EQ(bytes(p2), raw);
}

TEST_F(SeamweldTableTest, EmptyTableWritesTheTagOnlyAndReadsBackEmpty)
{
  SeamweldTable::Pointer table = SeamweldTable::New();
  int mn = 0, mx = 0;
  table->getMinMaxSlice(mn, mx);
  EXPECT_EQ(mn, -1);
  EXPECT_EQ(mx, 0);
  // A lookup of an absent slice adds an entry without a list.
  EXPECT_FALSE(table->getSliceStitchData(9));
  // The entry without a list counts for the slice range, although it holds no pair.
  table->getMinMaxSlice(mn, mx);
  EXPECT_EQ(mn, 9);
  EXPECT_EQ(mx, 9);
  const std::string p = path("empty.bin");
  // With no pair to write the result is -1, yet the file exists and holds the tag.
  EXPECT_EQ(table->writeToFile(p), -1);
  EXPECT_EQ(bytes(p), (std::vector<unsigned char>{'L', 'I', 'T', 'E'}));
  auto back = SeamweldTable::ReadFromFile(p);
  // A file without records gives an empty table, not a null pointer; null is what a path that
  // cannot be opened gives.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->getTotalNumberOfTiles(), 0);

  const std::string zero = path("zero.bin");
  writeBytes(zero, {});
  auto fromZero = SeamweldTable::ReadFromFile(zero);
  ASSERT_TRUE(fromZero);
  EXPECT_EQ(fromZero->getTotalNumberOfTiles(), 0);

  EXPECT_EQ(table->writeToFile(""), -2);
}

TEST_F(SeamweldTableTest, OtherTagMeansEveryFieldIsByteSwapped)
{
  std::vector<unsigned char> b = {'B', 'I', 'G', 'E'};
  // Appends the value's bytes last to first, the reverse of the host's order, one field at a time.
  // Swapping a record as one block would also reverse the order of its fields.
  auto put = [&b](const void* p, size_t n) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) { b.push_back(c[n - 1 - i]); }
  };
  const int32_t ints1[3] = {5, 1, 2};
  for (int32_t v : ints1) { put(&v, 4); }
  const float best = 3.5f;
  put(&best, 4);
  const int32_t iters = 42;
  put(&iters, 4);
  const double doubles[7] = {0.5, -1.5, 10.0, 20.0, 30.0, 40.0, 0.25};
  for (double v : doubles) { put(&v, 8); }
  const int32_t ints2[4] = {640, 480, 1, 1};
  for (int32_t v : ints2) { put(&v, 4); }
  ASSERT_EQ(b.size(), 96u);
  // An int32 slice stored as 00 00 00 05.
  EXPECT_EQ(b[4], 0);
  // Holds on a little-endian host, where 5 lies in memory as 05 00 00 00 before the reversal.
  EXPECT_EQ(b[7], 5);
  const std::string p = path("bige.bin");
  writeBytes(p, b);
  auto table = SeamweldTable::ReadFromFile(p);
  ASSERT_TRUE(table);
  auto list = table->getSliceStitchData(5);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const SeamweldData& d = *(*list)[0];
  EXPECT_EQ(d.slice, 5);
  EXPECT_EQ(d.fixedTile, 1);
  EXPECT_EQ(d.movingTile, 2);
  EXPECT_EQ(d.bestValue, 3.5f);
  EXPECT_EQ(d.iterations, 42);
  EXPECT_EQ(d.translation[0], 0.5);
  EXPECT_EQ(d.translation[1], -1.5);
  EXPECT_EQ(d.movingOrigin[1], 40.0);
  EXPECT_EQ(d.spacing, 0.25);
  EXPECT_EQ(d.width, 640);
  EXPECT_EQ(d.height, 480);
  EXPECT_EQ(d.complete, 1);
}

TEST_F(SeamweldTableTest, TruncatedFileEndsAtTheDataAndKeepsOnlyWholeRecords)
{
  SeamweldTable::Pointer table = SeamweldTable::New();
  table->addSliceStitchData(2, listOf({sample(2, 0, 1), sample(2, 1, 2), sample(2, 2, 3)}));
  const std::string full = path("full.bin");
  table->writeToFile(full);
  const auto b = bytes(full);
  // Also guards the cuts below: the longest keeps 4 + 184 + 50 = 238 of the 280 bytes.
  ASSERT_EQ(b.size(), 4u + 3u * 92u);

  struct Case { size_t length; size_t records; bool lastComplete; };
  const Case cases[] = {
    {4 + 2 * 92 + 50, 2, true},   // a record cut: the run builds its pair again, to do
    {4 + 2 * 92 + 12, 2, true},   // exactly the identity
    {4 + 2 * 92 + 8, 2, true},    // identity cut
    {4 + 2 * 92, 2, true},        // whole records only
    {2, 0, true},                 // not even a whole tag
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(::testing::Message() << "length " << c.length);
    const std::string p = path("cut.bin");
    writeBytes(p, std::vector<unsigned char>(b.begin(), b.begin() + static_cast<long>(c.length)));
    auto back = SeamweldTable::ReadFromFile(p);
    ASSERT_TRUE(back);
    EXPECT_EQ(static_cast<size_t>(back->getTotalNumberOfTiles()), c.records);
    // Without a record there is no slice 2 to look up, and the assertion on its list would end the
    // test.
    if (c.records == 0) { continue; }
    auto list = back->getSliceStitchData(2);
    ASSERT_TRUE(list);
    const SeamweldData& last = *list->back();
    EXPECT_EQ(last.slice, 2);
    // The source pairs have moving tiles 1, 2 and 3, so the last record kept has the number of
    // records as its moving tile.
    EXPECT_EQ(last.movingTile, static_cast<int>(c.records));
    EXPECT_EQ(last.complete, c.lastComplete ? 1 : 0);
  }
}

// The record keeps its 92 bytes: the pixel height is read from the slice with the
// tiles, so a record of pixels that are not square holds components 1 as ever and
// reads back without a height.
TEST_F(SeamweldTableTest, PixelHeightStaysOutOfTheRecord)
{
  auto d = sample(4, 2, 3);
  // Must differ from 0, or the check after reading could not tell a dropped value from a stored
  // one.
  d->spacingY = 0.37;
  SeamweldTable::Pointer table = SeamweldTable::New();
  table->addSliceStitchData(4, listOf({d}));
  const std::string p = path("height.bin");
  ASSERT_EQ(table->writeToFile(p), 1);
  auto b = bytes(p);
  ASSERT_EQ(b.size(), 4u + 92u);
  EXPECT_EQ(at<double>(b, 4 + 68), 0.625);
  EXPECT_EQ(at<int32_t>(b, 4 + 84), 1);
  auto back = SeamweldTable::ReadFromFile(p);
  ASSERT_TRUE(back);
  const SeamweldData& r = *(*back->getSliceStitchData(4))[0];
  EXPECT_EQ(r.spacing, 0.625);
  // A reader of the table has to fill in the height itself before using it.
  EXPECT_EQ(r.spacingY, 0.0);
  EXPECT_EQ(r.components, 1);
}

TEST_F(SeamweldTableTest, UnwritableOrUnreadablePaths)
{
  SeamweldTable::Pointer table = SeamweldTable::New();
  table->addSliceStitchData(0, listOf({sample(0, 0, 1)}));
  // The parent directories do not exist and the writer does not create them, so opening fails
  // whatever the user's rights are.
  const std::string bad = path("no/such/dir/t.bin");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(table->writeToFile(bad), -1);
  EXPECT_FALSE(SeamweldTable::ReadFromFile(bad));
  // One capture spans both calls, so both messages are searched for in the same text.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error Writing SeamweldTable to file '" + bad + "'"), std::string::npos);
  EXPECT_NE(out.find("Error initializing file for SeamweldTable from file '" + bad + "'"),
            std::string::npos);
}

TEST_F(SeamweldTableTest, InitValuesRestoresTheInitialRecord)
{
  auto d = sample(3, 4, 5);
  EXPECT_EQ(d->initValues(), 0);
  EXPECT_EQ(d->slice, 0);
  EXPECT_EQ(d->fixedTile, 0);
  // The initial record is the pair 0-1, so the moving tile goes back to 1, not 0.
  EXPECT_EQ(d->movingTile, 1);
  EXPECT_EQ(d->complete, 0);
  EXPECT_EQ(d->translation[0], 0.0);
  EXPECT_EQ(d->getNameOfClass(), "SeamweldData");
  EXPECT_EQ(SeamweldTable::New()->getNameOfClass(), "SeamweldTable");
}
