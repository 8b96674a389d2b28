/* The Zeiss tag table: names, ids, value types and the single shared instance. */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "VLN/ZeissMetaData/VLNConstants.h"
#include "VLN/ZeissMetaData/ZeissMetaEntry.h"
#include "VLN/ZeissMetaData/ZeissTagMapping.h"

namespace
{
ZeissTagMapping::Pointer tags()
{
  return ZeissTagMapping::instance();
}

// Asks the factory for a fresh entry and returns that entry's class name, so the tests see the
// type the table really builds. An id without a factory gives "", which equals none of the
// compared class names.
std::string typeOf(int32_t id)
{
  ZeissMetaFactory::Pointer f = tags()->factoryForId(id);
  if(!f)
  {
    return "";
  }
  return f->createMetaEntry()->getNameOfClass();
}
} // namespace

TEST(ZeissTagMapping, TableSizes)
{
  // The 7 extra names come from ids that carry two names each: 353 ids + 7 second names = 360
  // names.
  EXPECT_EQ(tags()->idNameCount(), 353u);
  EXPECT_EQ(tags()->nameIdCount(), 360u);
  EXPECT_EQ(tags()->factoryCount(), 353u);
}

TEST(ZeissTagMapping, TypeCounts)
{
  int text = 0, flt = 0, integer = 0;
  // Walks the whole range, gaps included, since ids are sparse; the upper bound must reach the
  // highest id, 100002, or its entry goes uncounted.
  for(int32_t id = 0; id <= 100002; ++id)
  {
    const std::string t = typeOf(id);
    text += t == "StringZeissMetaEntry";
    flt += t == "FloatZeissMetaEntry";
    integer += t == "Int32ZeissMetaEntry";
  }
  EXPECT_EQ(text, 219);
  // The 3 are the float ids 100000 to 100002. With them the types add up to the factory count: 219
  // + 82 + 52 = 353.
  EXPECT_EQ(flt, 79 + 3);
  EXPECT_EQ(integer, 52);
}

// Both names lead to the same id, but an id can give back just one name, and that must be the
// second. For 265, both names return 265, while nameForId(265) returns "ImageRelativeTime1".
TEST(ZeissTagMapping, DoubleNamedIdsMapBackToTheSecondName)
{
  struct Case
  {
    int32_t id;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {265, "ImageRelativeTimeFirst", "ImageRelativeTime1"},
      {301, "ImageBaseTimeFirst", "ImageBaseTime1"},
      {2053, "TransmissionFilter1", "TransmittedLightFilter1"},
      {2054, "TransmissionFilter2", "TransmittedLightFilter2"},
      {2055, "InternalShutter", "ReflectedLightShutter"},
      {2109, "TransmissionFilter1Position", "TransmittedLightFilter1Position"},
      {2110, "TransmissionFilter2Position", "TransmittedLightFilter2Position"},
  };
  for(const Case& c : cases)
  {
    EXPECT_EQ(tags()->nameForId(c.id), c.second) << c.id;
    EXPECT_EQ(tags()->idForName(c.first), c.id);
    EXPECT_EQ(tags()->idForName(c.second), c.id);
    AbstractZeissMetaData::Pointer e = tags()->metaDataForId(c.id, "x");
    // Stops the test on a null entry, because the next line dereferences it.
    ASSERT_TRUE(e);
    EXPECT_EQ(tags()->nameForId(e->id), c.second);
  }
}

// A miss is reported by an empty name, a null pointer or -1, depending on the lookup. Name
// matching is case-sensitive and does not trim spaces.
TEST(ZeissTagMapping, UnknownIdsAndNames)
{
  EXPECT_EQ(tags()->nameForId(514), "");
  EXPECT_FALSE(tags()->factoryForId(514));
  EXPECT_FALSE(tags()->metaDataForId(999, "12"));
  EXPECT_FALSE(tags()->factoryForId(999));
  EXPECT_EQ(tags()->nameForId(999), "");
  EXPECT_EQ(tags()->idForName("ImageWidth"), 515);
  EXPECT_EQ(tags()->idForName("imagewidth"), -1);
  EXPECT_EQ(tags()->idForName("IMAGEWIDTH"), -1);
  EXPECT_EQ(tags()->idForName(" ImageWidth"), -1);
  EXPECT_FALSE(tags()->metaDataForTagName("NoSuchTag"));
}

TEST(ZeissTagMapping, MetaDataForIdParsesByType)
{
  // The cast yields null for a missing entry and for one of the wrong type, so the assertion below
  // covers both.
  auto w = std::dynamic_pointer_cast<Int32ZeissMetaEntry>(tags()->metaDataForId(515, "2048"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->id, 515);
  EXPECT_EQ(w->getValue(), 2048);

  // Text that is not a number still produces an entry, with value 0, rather than null.
  auto letters = std::dynamic_pointer_cast<Int32ZeissMetaEntry>(tags()->metaDataForId(515, "abc"));
  ASSERT_TRUE(letters);
  EXPECT_EQ(letters->getValue(), 0);

  auto u = std::dynamic_pointer_cast<FloatZeissMetaEntry>(tags()->metaDataForId(2073, "12.5"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->value, 12.5f);
  // The whole text must be numeric: a trailing unit gives 0, not the leading 12.5.
  auto unit = std::dynamic_pointer_cast<FloatZeissMetaEntry>(tags()->metaDataForId(2073, "12.5 um"));
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->value, 0.0f);

  auto name = std::dynamic_pointer_cast<StringZeissMetaEntry>(tags()->metaDataForId(1537, "My Title"));
  ASSERT_TRUE(name);
  EXPECT_EQ(name->value, "My Title");
}

TEST(ZeissTagMapping, MetaDataForTagNameGivesDefaults)
{
  auto u = std::dynamic_pointer_cast<FloatZeissMetaEntry>(tags()->metaDataForTagName("ImageCoordinateU"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->id, 2073);
  EXPECT_EQ(u->value, 0.0f);
}

TEST(ZeissTagMapping, SpecialTypes)
{
  EXPECT_EQ(typeOf(1047), "FloatZeissMetaEntry");  // AcquisitionTimeInDouble is a 32-bit float
  EXPECT_EQ(tags()->nameForId(100002), "RotationAngleRadians");
  EXPECT_EQ(typeOf(100000), "FloatZeissMetaEntry");
  EXPECT_EQ(typeOf(100001), "FloatZeissMetaEntry");
  EXPECT_EQ(typeOf(100002), "FloatZeissMetaEntry");
}

// Every tag constant holds its own name, and its id constant is the table's id.
namespace
{
struct ConstantRow
{
  // Holds an address, so filling the table does not read the string before its own initialisation.
  const std::string* constant;
  int idConstant;
  const char* literal;
  int id;
  const char* type;
};

// Each list row expands into one initialiser, with the id constant's name formed by appending Id;
// a tag UserId therefore yields UserIdId.
const ConstantRow k_Constants[] = {
#define VLN_ZEISS_TAG(name, id, type) {&Zeiss::MetaXML::name, Zeiss::MetaXML::name##Id, #name, id, #type},
#include "VLN/ZeissMetaData/ZeissTagList.h"
#undef VLN_ZEISS_TAG
};
} // namespace

TEST(ZeissTagMapping, ConstantsAgreeWithTheTable)
{
  int checked = 0;
  for(const ConstantRow& row : k_Constants)
  {
    EXPECT_EQ(*row.constant, row.literal);
    EXPECT_EQ(row.idConstant, row.id);
    EXPECT_EQ(tags()->idForName(*row.constant), row.idConstant) << row.literal;
    const std::string t = row.type;
    // Any type other than String or Float is expected to be Int32, so a new type in the list needs
    // its own branch here.
    const std::string expected = t == "String" ? "StringZeissMetaEntry" : t == "Float" ? "FloatZeissMetaEntry" : "Int32ZeissMetaEntry";
    EXPECT_EQ(typeOf(row.id), expected) << row.literal;
    ++checked;
  }
  // Counts names, not ids: the 3 slice tags are outside this list, and 357 + 3 = 360.
  EXPECT_EQ(checked, 357);
  EXPECT_EQ(Zeiss::MetaXML::UserIdId, 1800);
  EXPECT_EQ(Zeiss::MetaXML::JobIdId, 3333);
  EXPECT_EQ(VLN::Slice::CenterOfRotationXId, 100000);
  EXPECT_EQ(tags()->idForName(VLN::Slice::RotationAngleRadians), VLN::Slice::RotationAngleRadiansId);
}
