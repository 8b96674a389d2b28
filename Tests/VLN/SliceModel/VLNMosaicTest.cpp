/* Mosaic buffer ownership (checked by AddressSanitizer) and printing. */
#include <gtest/gtest.h>

#include <sstream>

#include "VLN/SliceModel/VLNMosaic.h"

TEST(VLNMosaic, NewMosaic)
{
  VLNMosaic::Pointer m = VLNMosaic::New();
  EXPECT_EQ(m->getNameOfClass(), "VLNMosaic");
  EXPECT_EQ(m->imagePixelSize[0], -1);
  EXPECT_EQ(m->imagePixelSize[1], -1);
  EXPECT_EQ(m->getImageBuffer(), nullptr);
  EXPECT_FALSE(m->manageMemory);
  EXPECT_EQ(m->fillImageBuffer(0), -1);
  EXPECT_EQ(m->getPixelCount(), 0u);
}

TEST(VLNMosaic, AllocateWithAndWithoutGeometryReset)
{
  VLNMosaic::Pointer m = VLNMosaic::New();
  uint8_t* p = m->allocateImageBuffer(4, 3, true, true);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(m->getImageBuffer(), p);
  EXPECT_TRUE(m->manageMemory);
  EXPECT_EQ(m->imagePixelSize[0], 4);
  EXPECT_EQ(m->imagePixelSize[1], 3);
  EXPECT_EQ(m->scaling[0], 1.0f);
  EXPECT_EQ(m->imageMicronSize[0], 4.0f);
  EXPECT_EQ(m->imageMicronSize[1], 3.0f);
  EXPECT_EQ(m->origin[0], 0.0f);
  EXPECT_EQ(m->fillImageBuffer(9), 1);
  for(size_t i = 0; i < 12; ++i)
  {
    EXPECT_EQ(p[i], 9);  // all 12 bytes are addressable
  }

  m->origin[0] = 5.0f;
  m->scaling[1] = 0.5f;
  m->imageMicronSize[0] = 77.0f;
  m->allocateImageBuffer(2, 2, true, false);  // frees the old owned buffer
  EXPECT_EQ(m->origin[0], 5.0f);
  EXPECT_EQ(m->scaling[1], 0.5f);
  EXPECT_EQ(m->imageMicronSize[0], 77.0f);
  EXPECT_EQ(m->imagePixelSize[0], 2);
}

TEST(VLNMosaic, BorrowedBuffersAreNeverFreed)
{
  uint8_t* mine = new uint8_t[6];
  {
    VLNMosaic::Pointer m = VLNMosaic::New();
    m->setImageBuffer(mine, true);
    EXPECT_FALSE(m->manageMemory);  // the flag does not change ownership
    m->imagePixelSize[0] = 3;
    m->imagePixelSize[1] = 2;
    EXPECT_EQ(m->fillImageBuffer(1), 1);
    m->allocateImageBuffer(2, 2, true, false);  // forgets the borrowed one
    EXPECT_NE(m->getImageBuffer(), mine);
  }
  EXPECT_EQ(mine[5], 1);  // still alive (ASan would report a use after free)
  delete[] mine;
}

TEST(VLNMosaic, SettingTheOwnedBufferAgainKeepsIt)
{
  VLNMosaic::Pointer m = VLNMosaic::New();
  uint8_t* p = m->allocateImageBuffer(2, 2, true, true);
  m->setImageBuffer(p, false);
  m->fillImageBuffer(3);
  EXPECT_EQ(p[3], 3);
  // A different buffer replaces (and frees) the owned one.
  uint8_t* q = new uint8_t[4];
  m->setImageBuffer(q, false);
  EXPECT_EQ(m->getImageBuffer(), q);
}

TEST(VLNMosaic, BufferCanBeTakenOverAndFreedWithDeleteArray)
{
  VLNMosaic::Pointer m = VLNMosaic::New();
  uint8_t* p = m->allocateImageBuffer(8, 8, true, true);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(m->fillImageBuffer(42), 1);
  m->manageMemory = false;  // as the export pipeline does before handing it on
  m.reset();
  // The mosaic is gone and its pixels are still there for the new owner.
  size_t kept = 0;
  for(size_t i = 0; i < 64; ++i)
  {
    kept += (p[i] == 42);
  }
  EXPECT_EQ(kept, 64u);
  delete[] p;  // ASan reports a mismatch if the buffer did not come from new[]
}

TEST(VLNMosaic, InitializeCopiesTheSource)
{
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  VLNMosaic::Pointer m = VLNMosaic::New();
  EXPECT_EQ(m->initializeImageWithSourceData(src, 3, 2, true), 1);
  EXPECT_TRUE(m->manageMemory);
  EXPECT_NE(m->getImageBuffer(), src);
  EXPECT_EQ(m->getImageBuffer()[5], 6);
  m->deallocateImageBuffer();
  EXPECT_EQ(m->getImageBuffer(), nullptr);
  EXPECT_TRUE(m->manageMemory);
}

TEST(VLNMosaic, NewFromSourceMosaic)
{
  VLNMosaic::Pointer src = VLNMosaic::New();
  uint8_t external[20];
  src->setImageBuffer(external, false);  // a borrowed buffer: manageMemory false
  src->imagePixelSize[0] = 5;
  src->imagePixelSize[1] = 4;
  src->origin[0] = 1.5f;
  src->scaling[1] = 0.25f;
  src->imageMicronSize[1] = 9.0f;

  VLNMosaic::Pointer noBuffer = VLNMosaic::NewFromSourceMosaic(src, false);
  EXPECT_EQ(noBuffer->getImageBuffer(), nullptr);
  EXPECT_EQ(noBuffer->origin[0], 1.5f);
  EXPECT_EQ(noBuffer->scaling[1], 0.25f);
  EXPECT_EQ(noBuffer->imageMicronSize[1], 9.0f);
  EXPECT_EQ(noBuffer->imagePixelSize[0], 5);

  // The buffer allocated for the copy belongs to it even though the source's did
  // not belong to the source (LeakSanitizer would report it otherwise).
  VLNMosaic::Pointer withBuffer = VLNMosaic::NewFromSourceMosaic(src, true);
  ASSERT_NE(withBuffer->getImageBuffer(), nullptr);
  EXPECT_NE(withBuffer->getImageBuffer(), external);
  EXPECT_TRUE(withBuffer->manageMemory);
  EXPECT_EQ(withBuffer->fillImageBuffer(2), 1);
  EXPECT_EQ(withBuffer->getImageBuffer()[19], 2);
}

TEST(VLNMosaic, PrintSelf)
{
  VLNMosaic::Pointer m = VLNMosaic::New();
  std::ostringstream none;
  m->printSelf(none);
  EXPECT_EQ(none.str(),
            "VLNMosaic Properties\n"
            "  Origin:                 0, 0\n"
            "  ImageMicronSize:        0 x 0\n"
            "  ImagePixelSize:         -1 x -1\n"
            "  Scaling:                0, 0\n"
            "  ManageMemory:           0\n"
            "  ImageBuffer:            \n");
  m->allocateImageBuffer(2, 1, true, true);
  m->fillImageBuffer('A');
  std::ostringstream some;
  m->printSelf(some);
  EXPECT_NE(some.str().find("  ManageMemory:           1\n  ImageBuffer:            A\n"), std::string::npos);
}
