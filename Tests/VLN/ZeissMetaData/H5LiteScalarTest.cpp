/* Typed scalar HDF5 attributes and the native type mapping. */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "DVX/H5Utilities.h"
#include "TestHelpers.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"

using VLNTestH5::ScratchFile;

namespace
{
// Tests how C++ types map to native HDF5 types and how single values are stored as one-element
// attributes. The mapping tests go through sameType, which needs no file and compares with
// H5Tequal because equal types can have different identifiers. The attribute tests each make a
// fresh ScratchFile, call writeScalarAttribute or readScalarAttribute, and look at the outcome
// with direct HDF5 queries where the value alone would not show how it was stored. A read that
// fails must leave the caller's variable as it was.
template <typename T>
bool sameType(T v, hid_t expected)
{
  const hid_t t = H5Lite::HDFTypeForPrimitive(v);
  // The t >= 0 test comes first so that the -1 of an unknown type is not passed on to HDF5.
  // H5Tequal is negative on error, so only a result above zero counts as equal.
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
  // Expects long to be 64 bits wide, which holds on 64-bit Linux and macOS but not on Windows.
  EXPECT_TRUE(sameType((unsigned long)(0), H5T_NATIVE_UINT64));
  EXPECT_TRUE(sameType((unsigned long long)(0), H5T_NATIVE_UINT64));
  EXPECT_TRUE(sameType((signed char)(0), H5T_NATIVE_INT8));
  EXPECT_TRUE(sameType((unsigned char)(0), H5T_NATIVE_UINT8));
  // Whether plain char is signed depends on the platform, so the expected type is chosen from the
  // compiler's answer.
  EXPECT_TRUE(sameType(char(0), std::is_signed<char>::value ? H5T_NATIVE_INT8 : H5T_NATIVE_UINT8));
  // Only the type matters, not the value.
  EXPECT_TRUE(sameType(int32_t(-12345), H5T_NATIVE_INT32));
}

TEST(HDFTypeForPrimitive, UnknownTypesGiveMinusOne)
{
  // bool must not pass as an 8-bit integer even where it has the same size.
  EXPECT_EQ(H5Lite::HDFTypeForPrimitive(true), -1);
  EXPECT_EQ(H5Lite::HDFTypeForPrimitive(static_cast<long double>(0)), -1);
}

TEST(ScalarAttribute, WritingTwiceLeavesOneAttributeWithTheSecondValue)
{
  ScratchFile f;
  // Runs on a group and on a dataset, as both kinds of object can carry attributes. The counts
  // stay separate: what is written to "/g" does not add to "/g/d".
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

// HDF5 fixes the type of an attribute when it is created, so a float attribute cannot turn into an
// integer one in place. It has to be deleted and created again, still leaving a single "A".
TEST(ScalarAttribute, TypeChangeReplacesTheAttribute)
{
  ScratchFile f;
  ASSERT_EQ(H5Lite::writeScalarAttribute(f.id(), "/g", "A", 1.5f), 0);
  EXPECT_EQ(f.attributeClass("/g", "A"), H5T_FLOAT);
  ASSERT_EQ(H5Lite::writeScalarAttribute(f.id(), "/g", "A", int32_t(7)), 0);
  size_t size = 0;
  // float and int32_t both take 4 bytes, so the class, not the size, shows that the type changed.
  EXPECT_EQ(f.attributeClass("/g", "A", &size), H5T_INTEGER);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(f.attributeCount("/g"), 1);
  int32_t v = 0;
  EXPECT_EQ(H5Lite::readScalarAttribute(f.id(), "/g", "A", v), 0);
  EXPECT_EQ(v, 7);
}

namespace
{
// The creation order of attribute `name` of a group made to track it.
int64_t creationOrder(hid_t file, const std::string& group, const std::string& name)
{
  H5A_info_t info;
  // corder means something only when corder_valid is set, which needs a group that tracks the
  // order. The -1 also covers a missing attribute or path and cannot be mistaken for a real order,
  // which starts at 0.
  if(H5Aget_info_by_name(file, group.c_str(), name.c_str(), &info, H5P_DEFAULT) < 0 || !info.corder_valid)
  {
    return -1;
  }
  return static_cast<int64_t>(info.corder);
}
} // namespace

// An attribute of the same type and shape is written over where it stands, so
// that a write that fails cannot lose the value it replaces; one of another
// type or shape is made anew. The group tracks the order in which its
// attributes were made: writing in place keeps an attribute's place in it.
TEST(ScalarAttribute, SameTypeAndShapeIsWrittenInPlace)
{
  ScratchFile f;
  hid_t gcpl = H5Pcreate(H5P_GROUP_CREATE);
  // Tracking has to be requested when the group is created, so the "/g" of ScratchFile cannot
  // serve here.
  ASSERT_GE(H5Pset_attr_creation_order(gcpl, H5P_CRT_ORDER_TRACKED), 0);
  hid_t g = H5Gcreate2(f.id(), "/tracked", H5P_DEFAULT, gcpl, H5P_DEFAULT);
  ASSERT_GE(g, 0);
  H5Gclose(g);
  H5Pclose(gcpl);

  ASSERT_EQ(H5Lite::writeScalarAttribute(f.id(), "/tracked", "A", 1.5f), 0);
  // "B" takes number 1, so an "A" that is made anew gets 2. Numbers of deleted attributes are not
  // handed out again, which is what makes a replacement visible.
  ASSERT_EQ(H5Lite::writeScalarAttribute(f.id(), "/tracked", "B", int32_t(4)), 0);
  ASSERT_EQ(creationOrder(f.id(), "/tracked", "A"), 0);
  ASSERT_EQ(creationOrder(f.id(), "/tracked", "B"), 1);

  // The steps build on each other, since each write meets the attribute the one before it left, so
  // their sequence matters. "A" keeps 0 through two float writes, moves to 2 when an integer
  // replaces the float, stays there for another int32_t, and moves to 3 when the width grows from
  // 4 to 8 bytes.
  struct Step
  {
    const char* what;
    std::function<herr_t()> write;
    int64_t order;      // of "A" afterwards
    H5T_class_t type;   // of "A" afterwards
  } steps[] = {
      {"a float over a float", [&] { return H5Lite::writeScalarAttribute(f.id(), "/tracked", "A", 2.5f); }, 0, H5T_FLOAT},
      {"again", [&] { return H5Lite::writeScalarAttribute(f.id(), "/tracked", "A", -3.25f); }, 0, H5T_FLOAT},
      {"an integer over a float", [&] { return H5Lite::writeScalarAttribute(f.id(), "/tracked", "A", int32_t(7)); }, 2,
       H5T_INTEGER},
      {"an integer over an integer", [&] { return H5Lite::writeScalarAttribute(f.id(), "/tracked", "A", int32_t(8)); },
       2, H5T_INTEGER},
      {"a 64-bit integer over a 32-bit one",
       [&] { return H5Lite::writeScalarAttribute(f.id(), "/tracked", "A", int64_t(9)); }, 3, H5T_INTEGER},
  };
  for(const Step& step : steps)
  {
    ASSERT_EQ(step.write(), 0) << step.what;
    EXPECT_EQ(creationOrder(f.id(), "/tracked", "A"), step.order) << step.what;
    EXPECT_EQ(f.attributeClass("/tracked", "A"), step.type) << step.what;
    EXPECT_EQ(f.attributeCount("/tracked"), 2) << step.what;
  }
  int64_t v = 0;
  EXPECT_EQ(H5Lite::readScalarAttribute(f.id(), "/tracked", "A", v), 0);
  EXPECT_EQ(v, 9);
  int32_t b = 0;
  EXPECT_EQ(H5Lite::readScalarAttribute(f.id(), "/tracked", "B", b), 0);
  EXPECT_EQ(b, 4);
  // "B" was not written again, so its value and its number must survive both replacements of "A".
  EXPECT_EQ(creationOrder(f.id(), "/tracked", "B"), 1);
}

// A one-element attribute of another shape (a scalar dataspace, as other tools
// write one) is replaced by the one-element attribute of rank 1.
TEST(ScalarAttribute, AnotherShapeIsReplaced)
{
  ScratchFile f;
  // A scalar dataspace has rank 0. Type and element count match what is written later, so the
  // shape is the one difference that can force the replacement.
  hid_t space = H5Screate(H5S_SCALAR);
  hid_t g = H5Gopen2(f.id(), "/g", H5P_DEFAULT);
  hid_t a = H5Acreate2(g, "S", H5T_NATIVE_FLOAT, space, H5P_DEFAULT, H5P_DEFAULT);
  const float old = 1.0f;
  ASSERT_GE(H5Awrite(a, H5T_NATIVE_FLOAT, &old), 0);
  H5Aclose(a);
  H5Sclose(space);
  ASSERT_EQ(H5Lite::writeScalarAttribute(f.id(), "/g", "S", 2.0f), 0);
  // Opened again by name, since a replacement is a new attribute and an identifier from before
  // would not refer to it.
  a = H5Aopen(g, "S", H5P_DEFAULT);
  space = H5Aget_space(a);
  EXPECT_EQ(H5Sget_simple_extent_type(space), H5S_SIMPLE);
  EXPECT_EQ(H5Sget_simple_extent_ndims(space), 1);
  H5Sclose(space);
  H5Aclose(a);
  H5Gclose(g);
  float v = 0.0f;
  EXPECT_EQ(H5Lite::readScalarAttribute(f.id(), "/g", "S", v), 0);
  EXPECT_EQ(v, 2.0f);
}

TEST(ScalarAttribute, SixtyFourBitIsStoredNativeAndReadsBackAsThirtyTwo)
{
  ScratchFile f;
  ASSERT_EQ(H5Lite::writeScalarAttribute(f.id(), "/g", "L", int64_t(123456)), 0);
  size_t size = 0;
  EXPECT_EQ(f.attributeClass("/g", "L", &size), H5T_INTEGER);
  EXPECT_EQ(size, 8u);
  // HDF5 converts from the stored type to the memory type on reading, so eight stored bytes fit an
  // int32_t as long as the value does: 123456 is below 2147483647. The unsigned read further down
  // works the same way for a value that is not negative.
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

  // A value no attribute holds, so a store on the failing path would show.
  float v = 42.0f;
  testing::internal::CaptureStdout();
  EXPECT_LT(H5Lite::readScalarAttribute(f.id(), "/g", "Nope", v), 0);
  EXPECT_LT(H5Lite::readScalarAttribute(f.id(), "/no/such/path", "A", v), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(v, 42.0f);

  testing::internal::CaptureStdout();
  // Reading something absent is silent, but writing to a missing path prints one line and returns
  // -1.
  EXPECT_EQ(H5Lite::writeScalarAttribute(f.id(), "/no/such/path", "A", 1.0f), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error getting object info.\n");
  // The failed write must not have put the attribute on some other object.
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

  // 9 is not among 1, 2 and 3, so even a partial read would be noticed.
  int32_t v = 9;
  testing::internal::CaptureStdout();
  EXPECT_LT(H5Lite::readScalarAttribute(f.id(), "/g", "Three", v), 0);
  // Unlike a missing attribute, one that exists but has too many elements is reported on standard
  // output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error Reading Attribute.\n");
  EXPECT_EQ(v, 9);
}

TEST(ScalarAttribute, TextAttributeDoesNotReadAsNumber)
{
  ScratchFile f;
  hid_t space = H5Screate(H5S_SCALAR);
  hid_t type = H5Tcopy(H5T_C_S1);
  // Four bytes hold "abc" and its terminating zero, as a string of fixed length. HDF5 has no
  // conversion from a string type to float, so the read has to fail.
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
  // The captured text is dropped because the wording is not part of this check.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(v, 3.0f);
}
