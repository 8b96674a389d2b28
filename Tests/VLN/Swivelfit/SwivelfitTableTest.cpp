// The slice-pair record and the rotation restart file: byte layout, a stream that
// fails part-way, empty and duplicate tables, byte swapping, truncated files and the
// text table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Support/TempDir.h"
#include "VLN/Swivelfit/SwivelfitData.h"
#include "VLN/Swivelfit/SwivelfitTable.h"

namespace
{

using VLNTest::TempDir;

// Tests the restart file and the text output of the rotation table by writing records and
// comparing the raw bytes with fixed offsets. A file is a four-byte tag followed by records of 108
// bytes in ascending slice order. makeRecord supplies known values, readBytes and writeBytes move
// whole files in and out of memory so that a test can cut or rewrite them, and at picks single
// fields out of the bytes. Tests that need files make their own TempDir, so no test depends on
// what another one left behind.
std::vector<unsigned char> readBytes(const std::string& path)
{
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates an existing file, so a test can reuse one name for several lengths without leftovers
// from a longer case. The stream closes on return, so the bytes have left its buffer before a
// reader opens the file.
void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies with memcpy because the record starts at offset 4: an eight-byte field at 4 + 16 = 20 is
// not aligned for a double. Bytes are taken in host order and the offset is not checked, so the
// callers assert the buffer size first.
template <typename T>
T at(const std::vector<unsigned char>& bytes, size_t offset)
{
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

// Moving slice is fixed + 1, and the slice info pointers stay unset. The values can be compared
// with EXPECT_EQ because they are exact in binary, or, like -0.008, pass through the file as the
// same double without arithmetic.
SwivelfitData::Pointer makeRecord(int fixed, int complete)
{
  SwivelfitData::Pointer r(new SwivelfitData);
  r->fixedSlice = fixed;
  r->movingSlice = fixed + 1;
  r->costFunctionValue = 12.5f;
  r->iterations = 17;
  r->translations[0] = 0.25;
  r->translations[1] = -0.5;
  r->centerOfRotation[0] = 501.5;
  r->centerOfRotation[1] = 402.25;
  r->rotation = -0.008;
  r->fixedOrigin[0] = 10.0;
  r->fixedOrigin[1] = 0.5;
  r->movingOrigin[0] = 11.0;
  r->movingOrigin[1] = 1.5;
  r->scaling = 2.0;
  r->intersectedImageWidth = 495;
  r->intersectedImageHeight = 397;
  r->complete = complete;
  return r;
}

} // namespace

// Fixes the layout that restart files depend on: two ints, a float and an unsigned int fill bytes
// 0 to 15, ten doubles fill 16 to 95, and three ints end the record at 96 + 12 = 108. Adding,
// resizing or reordering a field moves the later offsets and fails here.
TEST(SwivelfitRecord, ByteOffsetsOfTheRecord)
{
  TempDir dir;
  SwivelfitTable table;
  table.addSwivelfitData(3, makeRecord(3, 1));
  ASSERT_EQ(table.writeToFile(dir.file("r.dat")), 1);
  std::vector<unsigned char> b = readBytes(dir.file("r.dat"));
  ASSERT_EQ(b.size(), 4u + 108u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "LITE");
  const size_t r = 4;
  EXPECT_EQ(at<int32_t>(b, r + 0), 3);
  EXPECT_EQ(at<int32_t>(b, r + 4), 4);
  EXPECT_EQ(at<float>(b, r + 8), 12.5f);
  EXPECT_EQ(at<uint32_t>(b, r + 12), 17u);
  EXPECT_EQ(at<double>(b, r + 16), 0.25);
  EXPECT_EQ(at<double>(b, r + 24), -0.5);
  EXPECT_EQ(at<double>(b, r + 32), 501.5);
  EXPECT_EQ(at<double>(b, r + 40), 402.25);
  EXPECT_EQ(at<double>(b, r + 48), -0.008);
  EXPECT_EQ(at<double>(b, r + 56), 10.0);
  EXPECT_EQ(at<double>(b, r + 64), 0.5);
  EXPECT_EQ(at<double>(b, r + 72), 11.0);
  EXPECT_EQ(at<double>(b, r + 80), 1.5);
  EXPECT_EQ(at<double>(b, r + 88), 2.0);
  EXPECT_EQ(at<int32_t>(b, r + 96), 495);
  EXPECT_EQ(at<int32_t>(b, r + 100), 397);
  EXPECT_EQ(at<int32_t>(b, r + 104), 1);
}

namespace
{
// Takes the first `room` bytes offered and refuses the rest.
class LimitedBuffer : public std::streambuf
{
public:
  // The room is a total for the buffer's whole life, not for one write: with room 10, three writes
  // of 4 bytes have 4, 4 and 2 bytes accepted.
  explicit LimitedBuffer(size_t room) : m_Room(room) {}
  std::string received;

protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override
  {
    // What was received never exceeds m_Room, so the unsigned subtraction cannot wrap. A count
    // below n makes ostream::write set badbit, which is the failure the record writer has to
    // notice.
    const size_t take = std::min(static_cast<size_t>(n), m_Room - received.size());
    received.append(s, take);
    return static_cast<std::streamsize>(take);
  }
  // Single characters arrive here because the buffer has no put area. They go through xsputn so
  // that both paths share one limit.
  int_type overflow(int_type ch) override
  {
    // An eof argument carries no character, so it is answered with success and nothing is stored.
    if (traits_type::eq_int_type(ch, traits_type::eof())) { return traits_type::not_eof(ch); }
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

private:
  size_t m_Room;
};
} // namespace

TEST(SwivelfitRecord, WriterStopsAtTheFirstValueTheStreamRefuses)
{
  SwivelfitData::Pointer record = makeRecord(3, 1);
  std::ostringstream whole;
  ASSERT_EQ(record->writeToStream(whole), 1);
  const std::string bytes = whole.str();
  ASSERT_EQ(bytes.size(), 108u);
  // Runs through each length from 0 to 108, so the refusal falls between fields as well as inside
  // them. The bound is inclusive because room 108 is the one pass that must succeed.
  for (size_t room = 0; room <= bytes.size(); ++room)
  {
    LimitedBuffer buffer(room);
    std::ostream out(&buffer);
    EXPECT_EQ(record->writeToStream(out), room < bytes.size() ? -1 : 1) << room;
    // The accepted bytes must be the exact start of the full record, so a failed write leaves a
    // clean cut and nothing out of order.
    EXPECT_EQ(buffer.received, bytes.substr(0, room)) << room;
  }
}

TEST(SwivelfitRecord, InitialValuesAndAccessors)
{
  SwivelfitData d;
  EXPECT_EQ(d.getNameOfClass(), "SwivelfitData");
  EXPECT_EQ(d.scaling, 1.0);
  EXPECT_EQ(d.complete, 0);
  EXPECT_EQ(d.rotation, 0.0);
  EXPECT_FALSE(d.fixedSliceInfo);
  // Construction and initValues differ: a new record has scaling 1.0, while initValues returns 0
  // and leaves scaling at 0.0. Code that resets a record has to set scaling again if it needs the
  // 1.0.
  EXPECT_EQ(d.initValues(), 0);
  EXPECT_EQ(d.scaling, 0.0);

  d.fixedOrigin[0] = 0.1;
  // Exact as a double but not as a float, so the getter has to narrow it. The expected value
  // applies the same cast instead of a literal.
  d.fixedOrigin[1] = 1e10 + 1.0;
  float o[2];
  d.getFixedOrigin(o);
  EXPECT_EQ(o[0], 0.1f);
  EXPECT_EQ(o[1], static_cast<float>(1e10 + 1.0));
  const float in[2] = {2.5f, -3.25f};
  d.setMovingOrigin(in);
  EXPECT_EQ(d.movingOrigin[1], -3.25);
}

TEST(SwivelfitTableFile, EmptyTableWritesTheTagAndReturnsOne)
{
  TempDir dir;
  SwivelfitTable table;
  EXPECT_EQ(table.getNameOfClass(), "SwivelfitTable");
  EXPECT_EQ(table.writeToFile(dir.file("e.dat")), 1);
  std::vector<unsigned char> b = readBytes(dir.file("e.dat"));
  EXPECT_EQ(std::string(b.begin(), b.end()), "LITE");
  SwivelfitTable::Pointer back = SwivelfitTable::ReadFromFile(dir.file("e.dat"));
  // A file with a tag and no records is valid and gives an empty table, not a null pointer.
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->getMap().empty());

  // An empty entry counts for the slice range but is never written.
  EXPECT_FALSE(table.getSwivelfitData(7));
  int lo = 0, hi = 0;
  // The lookup of slice 7 above inserted an entry with a null record, so merely asking for a slice
  // widens the range to 7..7.
  table.getMinMaxSlice(lo, hi);
  EXPECT_EQ(lo, 7);
  EXPECT_EQ(hi, 7);
  EXPECT_EQ(table.writeToFile(dir.file("e2.dat")), 1);
  EXPECT_EQ(readBytes(dir.file("e2.dat")).size(), 4u);

  SwivelfitTable none;
  // With no entries at all the outputs are still written: the 7s left in lo and hi become -1 and
  // 0.
  none.getMinMaxSlice(lo, hi);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, 0);
  EXPECT_EQ(none.writeToFile(""), -2);
}

// Slice 4 is added before slice 3 so that insertion order and file order differ. Records must come
// out by key, with 3 at offset 4 and 4 at offset 4 + 108 = 112.
TEST(SwivelfitTableFile, RecordsInSliceOrderAndReadBackByFixedSlice)
{
  TempDir dir;
  SwivelfitTable table;
  table.addSwivelfitData(4, makeRecord(4, 0));
  table.addSwivelfitData(3, makeRecord(3, 1));
  ASSERT_EQ(table.writeToFile(dir.file("t.dat")), 1);
  std::vector<unsigned char> b = readBytes(dir.file("t.dat"));
  ASSERT_EQ(b.size(), 4u + 2 * 108u);
  EXPECT_EQ(at<int32_t>(b, 4), 3);
  EXPECT_EQ(at<int32_t>(b, 4 + 108), 4);

  SwivelfitTable::Pointer back = SwivelfitTable::ReadFromFile(dir.file("t.dat"));
  ASSERT_TRUE(back);
  SwivelfitData::Pointer r3 = back->getSwivelfitData(3);
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->movingSlice, 4);
  EXPECT_EQ(r3->complete, 1);
  EXPECT_EQ(r3->rotation, -0.008);
  EXPECT_EQ(r3->centerOfRotation[1], 402.25);
  EXPECT_EQ(r3->iterations, 17u);
  // Slice info is not among the 108 stored bytes, so a record read from a file has none until
  // someone attaches it.
  EXPECT_FALSE(r3->movingSliceInfo);
  ASSERT_TRUE(back->getSwivelfitData(4));
  EXPECT_EQ(back->getSwivelfitData(4)->complete, 0);
}

TEST(SwivelfitTableFile, LaterDuplicateKeyWins)
{
  TempDir dir;
  std::stringstream s;
  s.write("LITE", 4);
  SwivelfitData::Pointer first = makeRecord(5, 0);
  SwivelfitData::Pointer second = makeRecord(5, 1);
  second->rotation = 0.004;
  first->writeToStream(s);
  second->writeToStream(s);
  std::string bytes = s.str();
  writeBytes(dir.file("d.dat"), std::vector<unsigned char>(bytes.begin(), bytes.end()));
  SwivelfitTable::Pointer back = SwivelfitTable::ReadFromFile(dir.file("d.dat"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->getMap().size(), 1u);
  EXPECT_EQ(back->getSwivelfitData(5)->rotation, 0.004);
  EXPECT_EQ(back->getSwivelfitData(5)->complete, 1);
}

TEST(SwivelfitTableFile, OtherTagSwapsEveryField)
{
  TempDir dir;
  SwivelfitTable table;
  table.addSwivelfitData(5, makeRecord(5, 1));
  ASSERT_EQ(table.writeToFile(dir.file("n.dat")), 1);
  std::vector<unsigned char> b = readBytes(dir.file("n.dat"));
  // Reverse every field to make the file of the other byte order.
  const size_t sizes[] = {4, 4, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 4, 4, 4};
  // Starts behind the tag, which is text and is overwritten as a whole further down.
  size_t off = 4;
  for (size_t sz : sizes)
  {
    // Each field is reversed within its own width. Reversing the first two ints as one block of
    // eight bytes would also exchange the fixed and the moving slice.
    std::reverse(b.begin() + off, b.begin() + off + sz);
    off += sz;
  }
  // The widths add up to 16 + 80 + 12 = 108, so the walk must end at 112. A field missing from the
  // list is caught here and not as a puzzling value later.
  ASSERT_EQ(off, b.size());
  std::memcpy(b.data(), "BIGE", 4);
  writeBytes(dir.file("s.dat"), b);
  SwivelfitTable::Pointer back = SwivelfitTable::ReadFromFile(dir.file("s.dat"));
  ASSERT_TRUE(back);
  SwivelfitData::Pointer r = back->getSwivelfitData(5);
  ASSERT_TRUE(r);
  // On a little-endian host an unswapped 6 would read as 100663296, so a field the reader forgets
  // to swap is far off.
  EXPECT_EQ(r->movingSlice, 6);
  EXPECT_EQ(r->costFunctionValue, 12.5f);
  EXPECT_EQ(r->centerOfRotation[0], 501.5);
  EXPECT_EQ(r->rotation, -0.008);
  EXPECT_EQ(r->scaling, 2.0);
  EXPECT_EQ(r->intersectedImageHeight, 397);
  EXPECT_EQ(r->complete, 1);
}

TEST(SwivelfitTableFile, ReaderStopsAtShortReadAndZeroBytes)
{
  TempDir dir;
  SwivelfitTable table;
  table.addSwivelfitData(1, makeRecord(1, 1));
  table.addSwivelfitData(2, makeRecord(2, 1));
  ASSERT_EQ(table.writeToFile(dir.file("full.dat")), 1);
  std::vector<unsigned char> b = readBytes(dir.file("full.dat"));
  struct Case
  {
    size_t keep;
    size_t records;
  };
  // The lengths cover no tag, part of a tag, the tag alone, a cut inside the first record, one
  // whole record, a cut one byte before the end and the full file. For example 4 + 108 + 107 = 219
  // of 220 bytes gives one record, as the incomplete second one is dropped.
  const Case cases[] = {{0, 0}, {3, 0}, {4, 0}, {4 + 50, 0}, {4 + 108, 1}, {4 + 108 + 107, 1}, {b.size(), 2}};
  for (const Case& k : cases)
  {
    writeBytes(dir.file("cut.dat"), std::vector<unsigned char>(b.begin(), b.begin() + k.keep));
    SwivelfitTable::Pointer back = SwivelfitTable::ReadFromFile(dir.file("cut.dat"));
    // A shortened file still gives a table, so a caller cannot tell it from a complete one by the
    // pointer and has to look at the slices it holds.
    ASSERT_TRUE(back) << k.keep;
    EXPECT_EQ(back->getMap().size(), k.records) << k.keep;
    if (k.records >= 1) { EXPECT_EQ(back->getSwivelfitData(1)->complete, 1); }
  }
}

TEST(SwivelfitTableFile, OpenFailuresAreReported)
{
  TempDir dir;
  SwivelfitTable table;
  table.addSwivelfitData(1, makeRecord(1, 1));
  // The parent folders do not exist, so neither writing nor reading can open the file. Reading
  // then gives a null pointer, unlike an empty or shortened file.
  const std::string bad = dir.file("no/such/dir/r.dat");
  testing::internal::CaptureStdout();
  EXPECT_EQ(table.writeToFile(bad), -1);
  EXPECT_FALSE(SwivelfitTable::ReadFromFile(bad));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error Writing SwivelfitTable to file '" + bad + "'"), std::string::npos) << out;
  EXPECT_NE(out.find("Error initializing file for SwivelfitTable from file '" + bad + "'"),
            std::string::npos);
  EXPECT_EQ(out[0], '[');
}

TEST(SwivelfitTableText, HeaderRecordsAndAsciiFile)
{
  std::ostringstream h;
  SwivelfitData::PrintAsciiHeader(h, ",");
  EXPECT_EQ(h.str(),
            "Fixed Slice,Moving Slice,Cost Func Value,Num Iterations,X Trans,Y Trans,"
            "Rotation Center X,Rotation Center Y,Rotation,XFixed Origin,YFixedOrigin,"
            "XMovingOrigin,YMovingOrigin,Scaling,IntersectedImageWidth,IntersectedImageHeight,"
            "Complete\n");
  std::ostringstream line;
  makeRecord(3, 1)->print(line, ",");
  // A record line ends with a separator before the newline and the header does not: 17 values with
  // 17 commas stand under 17 titles with 16. Whole doubles print without decimals, so 10.0 appears
  // as 10.
  EXPECT_EQ(line.str(), "3,4,12.5,17,0.25,-0.5,501.5,402.25,-0.008,10,0.5,11,1.5,2,495,397,1,\n");

  SwivelfitTable table;
  table.addSwivelfitData(3, makeRecord(3, 1));
  table.getSwivelfitData(9);  // an empty entry is skipped
  std::ostringstream all;
  table.printTable(all, ",");
  EXPECT_EQ(all.str(), h.str() + line.str());

  TempDir dir;
  ASSERT_EQ(table.writeToAsciiFile(dir.file("t.csv"), ","), 1);
  std::vector<unsigned char> b = readBytes(dir.file("t.csv"));
  // The text file must hold exactly what printTable sends to a stream.
  EXPECT_EQ(std::string(b.begin(), b.end()), all.str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(table.writeToAsciiFile(dir.file("none/t.csv"), ","), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error - Could not open output file"),
            std::string::npos);
}
