/* Typed scalar HDF5 attributes and the native type mapping. */
#include <gtest/gtest.h>

#include <cstdint>

#include "DVX/H5Utilities.h"
#include "TestHelpers.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"

using VLNTestH5::ScratchFile;

namespace
{
template <typename T>
bool sameType(T v, hid_t expected)
{
  const hid_t t = H5Lite::HDFTypeForPrimitive(v);
  return t >= 0 && H5Tequal(t, expected) > 0;
}
} // namespace

TEST(HDFTypeForPrimitive, MapsBySizeAndSignedness)
{
  EXPECT_TRUE(sameType(float(0), H5T_NATIVE_FLOAT));
  EXPECT_TRUE(sameType(double(0), H5T_NATIVE_DOUBLE));
  EXPECT_TRUE(sameType(int8_t(0), H5T_NATIVE_INT8));
  EXPECT_TRUE(sameType(uint8_t(0), H5T_NATIVE_UINT8));
  EXPECT_TRUE(sameType(int16_t(0), H5T_NATIVE_INT16));
  EXPECT_TRUE(sameType(uint16_t(0), H5T_NATIVE_UINT16));
  EXPECT_TRUE(sameType(int32_t(0), H5T_NATIVE_INT32));
  EXPECT_TRUE(sameType(uint32_t(0), H5T_NATIVE_UINT32));
  EXPECT_TRUE(sameType(int64_t(0), H5T_NATIVE_INT64));
  EXPECT_TRUE(sameType(uint64_t(0), H5T_NATIVE_UINT64));
  // Distinct C++ types of the same width give the same native type.
  EXPECT_TRUE(sameType(long(0), H5T_NATIVE_INT64));
  EXPECT_TRUE(sameType((long long)(0), H5T_NATIVE_INT64));
  EXPECT_TRUE(sameType((unsigned long)(0), H5T_NATIVE_UINT64));
  EXPECT_TRUE(sameType((unsigned long long)(0), H5T_NATIVE_UINT64));
  EXPECT_TRUE(sameType((signed char)(0), H5T_NATIVE_INT8));
  EXPECT_TRUE(sameType((unsigned char)(0), H5T_NATIVE_UINT8));
  EXPECT_TRUE(sameType(char(0), std::is_signed<char>::value ? H5T_NATIVE_INT8 : H5T_NATIVE_UINT8));
  // Only the type matters, not the value.
  EXPECT_TRUE(sameType(int32_t(-12345), H5T_NATIVE_INT32));
}

TEST(HDFTypeForPrimitive, UnknownTypesGiveMinusOne)
{
  EXPECT_EQ(H5Lite::HDFTypeForPrimitive(true), -1);
  EXPECT_EQ(H5Lite::HDFTypeForPrimitive(static_cast<long double>(0)), -1);
}

TEST(ScalarAttribute, WritingTwiceLeavesOneAttributeWithTheSecondValue)
{
  ScratchFile f;
  for(const char* path : {"/g", "/g/d"})
  {
    ASSERT_EQ(H5Lite::writeScalarAttribute(f.id(), path, "A", 1.5f), 0);
    ASSERT_EQ(H5Lite::writeScalarAttribute(f.id(), path, "A", 2.5f), 0);
    EXPECT_EQ(f.attributeCount(path), 1);
    float v = 0.0f;
    EXPECT_EQ(H5Lite::readScalarAttribute(f.id(), path, "A", v), 0);
    EXPECT_EQ(v, 2.5f);
  }
}

TEST(ScalarAttribute, TypeChangeReplacesTheAttribute)
{
  ScratchFile f;
  ASSERT_EQ(H5Lite::writeScalarAttribute(f.id(), "/g", "A", 1.5f), 0);
  EXPECT_EQ(f.attributeClass("/g", "A"), H5T_FLOAT);
  ASSERT_EQ(H5Lite::writeScalarAttribute(f.id(), "/g", "A", int32_t(7)), 0);
  size_t size = 0;
  EXPECT_EQ(f.attributeClass("/g", "A", &size), H5T_INTEGER);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(f.attributeCount("/g"), 1);
  int32_t v = 0;
  EXPECT_EQ(H5Lite::readScalarAttribute(f.id(), "/g", "A", v), 0);
  EXPECT_EQ(v, 7);
}

TEST(ScalarAttribute, SixtyFourBitIsStoredNativeAndReadsBackAsThirtyTwo)
{
  ScratchFile f;
  ASSERT_EQ(H5Lite::writeScalarAttribute(f.id(), "/g", "L", int64_t(123456)), 0);
  size_t size = 0;
  EXPECT_EQ(f.attributeClass("/g", "L", &size), H5T_INTEGER);
  EXPECT_EQ(size, 8u);
  int32_t narrow = 0;
  EXPECT_EQ(H5Lite::readScalarAttribute(f.id(), "/g", "L", narrow), 0);
  EXPECT_EQ(narrow, 123456);
  uint64_t wide = 0;
  EXPECT_EQ(H5Lite::readScalarAttribute(f.id(), "/g", "L", wide), 0);
  EXPECT_EQ(wide, 123456u);
}

TEST(ScalarAttribute, MissingAttributeOrPathLeavesValueAndPrintsNothing)
{
  ScratchFile f;
  H5Utilities::ErrorPrintingOff quiet;

  float v = 42.0f;
  testing::internal::CaptureStdout();
  EXPECT_LT(H5Lite::readScalarAttribute(f.id(), "/g", "Nope", v), 0);
  EXPECT_LT(H5Lite::readScalarAttribute(f.id(), "/no/such/path", "A", v), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(v, 42.0f);

  testing::internal::CaptureStdout();
  EXPECT_EQ(H5Lite::writeScalarAttribute(f.id(), "/no/such/path", "A", 1.0f), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error getting object info.\n");
  EXPECT_EQ(f.attributeCount("/g"), 0);
}

// An attribute of several elements would overrun the one value it is read into.
TEST(ScalarAttribute, MultiElementAttributeIsRefused)
{
  ScratchFile f;
  hsize_t dims[1] = {3};
  hid_t space = H5Screate_simple(1, dims, nullptr);
  hid_t g = H5Gopen2(f.id(), "/g", H5P_DEFAULT);
  hid_t a = H5Acreate2(g, "Three", H5T_NATIVE_INT32, space, H5P_DEFAULT, H5P_DEFAULT);
  const int32_t values[3] = {1, 2, 3};
  H5Awrite(a, H5T_NATIVE_INT32, values);
  H5Aclose(a);
  H5Gclose(g);
  H5Sclose(space);

  int32_t v = 9;
  testing::internal::CaptureStdout();
  EXPECT_LT(H5Lite::readScalarAttribute(f.id(), "/g", "Three", v), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error Reading Attribute.\n");
  EXPECT_EQ(v, 9);
}

TEST(ScalarAttribute, TextAttributeDoesNotReadAsNumber)
{
  ScratchFile f;
  hid_t space = H5Screate(H5S_SCALAR);
  hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, 4);
  hid_t g = H5Gopen2(f.id(), "/g", H5P_DEFAULT);
  hid_t a = H5Acreate2(g, "Text", type, space, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(a, type, "abc");
  H5Aclose(a);
  H5Gclose(g);
  H5Tclose(type);
  H5Sclose(space);

  H5Utilities::ErrorPrintingOff quiet;
  float v = 3.0f;
  testing::internal::CaptureStdout();
  EXPECT_LT(H5Lite::readScalarAttribute(f.id(), "/g", "Text", v), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(v, 3.0f);
}
