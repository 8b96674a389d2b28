/* The first look at a restart file: what is resumed and what is refused. */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Support/TempDir.h"
#include "VLN/SliceModel/VLNRestartFile.h"

TEST(VLNRestartFile, SavesCutInsideTheTagResumeAndOtherBytesAreRefused)
{
  VLNTest::TempDir tmp;
  struct Case
  {
    std::string bytes;
    VLNRestartFileState state;
  } cases[] = {
      {"", VLNRestartFileState::Readable},
      {"L", VLNRestartFileState::Readable},
      {"LIT", VLNRestartFileState::Readable},
      {"BI", VLNRestartFileState::Readable},
      {"LITE", VLNRestartFileState::Readable},
      {std::string("BIGE") + std::string(10, '\0'), VLNRestartFileState::Readable},
      {"X", VLNRestartFileState::TooShort},
      {"LIX", VLNRestartFileState::TooShort},
      {"LITX", VLNRestartFileState::NoTag},
      {"These are my notes.", VLNRestartFileState::NoTag},
  };
  const std::string path = tmp.file("r.dat");
  for (const Case& c : cases)
  {
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << c.bytes;
    }
    uint64_t bytes = 99;
    EXPECT_EQ(VLNInspectRestartFile(path, bytes), c.state) << "'" << c.bytes << "'";
    EXPECT_EQ(bytes, c.bytes.size());
  }
  uint64_t bytes = 99;
  EXPECT_EQ(VLNInspectRestartFile(tmp.file("missing.dat"), bytes), VLNRestartFileState::Readable);
  EXPECT_EQ(bytes, 0u);
}
