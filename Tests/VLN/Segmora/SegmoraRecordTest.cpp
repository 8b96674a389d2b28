// Segmentation record and parameters: defaults, names, the file form, and the
// classifier taking the image size from the record.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "DVX/DVXFileReader64.h"
#include "DVX/DVXFileWriter64.h"
#include "DVX/DVXLogger.h"
#include "SegmoraTestUtil.h"
#include "VLN/Segmora/SegmoraEMMPM.h"
#include "VLN/Segmora/SegmoraInputs.h"
#include "VLN/Segmora/SegmoraThreadParameters.h"
#include "VLN/Segmora/VLNSegmentationData.h"
#include "VLN/SliceModel/VLNMosaic.h"

using SegmoraTestUtil::TempDir;

// Pins the state of freshly made objects. The record starts without images, tile or slice
// information but already shares the one logger instance, while the parameters start with neither
// inputs nor record, so callers must attach both.
TEST(SegmoraRecord, DefaultsAndNames)
{
  VLNSegmentationData data;
  EXPECT_EQ(data.getNameOfClass(), "VLNSegmentationData");
  EXPECT_EQ(data.reserved0, 0);
  EXPECT_EQ(data.reserved1, 0);
  EXPECT_EQ(data.reserved2, 0);
  EXPECT_FALSE(data.inputMosaic);
  EXPECT_FALSE(data.labelMosaic);
  EXPECT_FALSE(data.tileInfo);
  EXPECT_FALSE(data.sliceInfo);
  EXPECT_EQ(data.logger, DVXLogger::instance());

  SegmoraInputs inputs;
  EXPECT_EQ(inputs.getNameOfClass(), "SegmoraInputs");
  // The comparison is exact, which works because the default is the same double as the literal. A
  // default kept in single precision would fail here.
  EXPECT_EQ(inputs.beta, 0.1);
  EXPECT_EQ(inputs.gamma, 0.0);
  EXPECT_EQ(inputs.mpmIterations, 1u);
  EXPECT_EQ(inputs.emIterations, 2u);
  EXPECT_EQ(inputs.numClasses, 2);

  SegmoraThreadParameters params;
  EXPECT_EQ(params.getNameOfClass(), "SegmoraThreadParameters");
  EXPECT_FALSE(params.inputs);
  EXPECT_FALSE(params.segmentationData);
}

// initValues brings a used record back to its starting state: the integers return to zero and both
// mosaics are let go, but the logger stays usable.
TEST(SegmoraRecord, InitValuesDropsImagesKeepsLogger)
{
  VLNSegmentationData data;
  data.reserved1 = 9;
  data.inputMosaic.reset(new VLNMosaic);
  data.labelMosaic.reset(new VLNMosaic);
  data.initValues();
  EXPECT_EQ(data.reserved1, 0);
  EXPECT_FALSE(data.inputMosaic);
  EXPECT_FALSE(data.labelMosaic);
  EXPECT_TRUE(data.logger);
}

// The file form is just the three reserved integers, four bytes each and in order, with no header.
// The images are not part of it.
TEST(SegmoraRecord, FileFormRoundTripShortFileAndSwap)
{
  TempDir dir;
  const std::string path = dir.file("record.bin");
  {
    VLNSegmentationData data;
    data.reserved0 = 1;
    data.reserved1 = -2;
    data.reserved2 = 0x01020304;
    // The enclosing block ends the writer's life before the file is measured and read back below.
    DVXFileWriter64 writer(path);
    ASSERT_TRUE(writer.initWriter());
    EXPECT_EQ(data.writeToFile(writer), 1);
  }
  EXPECT_EQ(SegmoraTestUtil::readFile(path).size(), 12u);
  {
    VLNSegmentationData back;
    DVXFileReader64 reader(path);
    ASSERT_TRUE(reader.initReader());
    EXPECT_EQ(back.readFromFile(reader, false), 1);
    EXPECT_EQ(back.reserved0, 1);
    EXPECT_EQ(back.reserved1, -2);
    EXPECT_EQ(back.reserved2, 0x01020304);
  }
  {
    VLNSegmentationData swapped;
    DVXFileReader64 reader(path);
    ASSERT_TRUE(reader.initReader());
    EXPECT_EQ(swapped.readFromFile(reader, true), 1);
    // Swapping reverses the four bytes of each integer: 1 becomes 0x01000000, and -2, which is
    // 0xFFFFFFFE, becomes 0xFEFFFFFF.
    EXPECT_EQ(swapped.reserved0, 0x01000000);
    EXPECT_EQ(swapped.reserved1, static_cast<std::int32_t>(0xfeffffffu));
    EXPECT_EQ(swapped.reserved2, 0x04030201);
  }
  // Eight bytes: two integers are read, the third keeps its value.
  const std::string shortPath = dir.file("short.bin");
  {
    const std::string all = SegmoraTestUtil::readFile(path);
    std::ofstream(shortPath, std::ios::binary).write(all.data(), 8);
  }
  VLNSegmentationData shortRead;
  // The marker 77 shows whether a failed read touches the field. Integers read before the data ran
  // out stay in the record, so after -1 it holds a mix of new and old values.
  shortRead.reserved2 = 77;
  DVXFileReader64 reader(shortPath);
  ASSERT_TRUE(reader.initReader());
  EXPECT_EQ(shortRead.readFromFile(reader, false), -1);
  EXPECT_EQ(shortRead.reserved0, 1);
  EXPECT_EQ(shortRead.reserved1, -2);
  EXPECT_EQ(shortRead.reserved2, 77);
}

TEST(SegmoraRecord, ExecuteTakesSizeFromInputMosaic)
{
  // Width and height differ, so exchanging them would break up the vertical stripes of six dark
  // and six bright columns.
  const int w = 12, h = 9;
  std::vector<std::uint8_t> grey(w * h);
  for (int i = 0; i < w * h; ++i)
  {
    grey[i] = static_cast<std::uint8_t>(i % w < 6 ? 40 : 200);
  }
  auto data = std::make_shared<VLNSegmentationData>();
  data->inputMosaic.reset(new VLNMosaic);
  data->inputMosaic->initializeImageWithSourceData(grey.data(), w, h, false);
  data->labelMosaic.reset(new VLNMosaic);
  data->labelMosaic->initializeImageWithSourceData(grey.data(), w, h, false);
  auto params = std::make_shared<SegmoraThreadParameters>();
  params->segmentationData = data;
  params->inputs = std::make_shared<SegmoraInputs>();
  params->inputs->numClasses = 2;
  params->inputs->emIterations = 3;
  params->inputs->mpmIterations = 2;
  execute(params, data->inputMosaic->getImageBuffer(), data->labelMosaic->getImageBuffer());

  // The second run gets fresh copies of grey for both buffers, because the first has already
  // overwritten the record's labels. Both runs then start alike, and equal results show that
  // execute took 12 x 9 from the record.
  std::vector<std::uint8_t> input(grey), labels(grey);
  executeWithSize(params, input.data(), labels.data(), w, h);
  const std::uint8_t* out = data->labelMosaic->getImageBuffer();
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + w * h), labels);
  for (int i = 0; i < w * h; ++i)
  {
    // With two classes the labels are 0 for the dark class and 255 for the bright one.
    EXPECT_EQ(out[i], grey[i] == 200 ? 255 : 0) << i;
  }
  // Without a record nothing happens.
  auto bare = std::make_shared<SegmoraThreadParameters>();
  // The inputs are filled in, so the missing record is the only reason for execute to leave the
  // labels alone.
  bare->inputs = params->inputs;
  std::vector<std::uint8_t> untouched(grey);
  execute(bare, input.data(), untouched.data());
  EXPECT_EQ(untouched, grey);
}
