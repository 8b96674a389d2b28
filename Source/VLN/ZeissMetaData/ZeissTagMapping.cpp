/* The Zeiss tag table, built from ZeissTagList.h plus this system's slice tags. */
#include "VLN/ZeissMetaData/ZeissTagMapping.h"

#include "VLN/ZeissMetaData/VLNConstants.h"

namespace
{
// Value type of a tag. k_Tags pastes the third argument of each VLN_ZEISS_TAG line behind
// TagType::, so the names here must match those in the list. A new enumerator also needs a case in
// initFactoryMap, or its ids are stored with an empty factory.
enum class TagType
{
  String,
  Int32,
  Float
};

// One tag under one name. The name points to a string literal, so the row owns nothing.
struct TagRow
{
  const char* name;
  int32_t id;
  TagType type;
};

// In registration order; a second name of an id comes after the first.
const TagRow k_Tags[] = {
#define VLN_ZEISS_TAG(name, id, type) {#name, id, TagType::type},
#include "VLN/ZeissMetaData/ZeissTagList.h"
#undef VLN_ZEISS_TAG
    {"CenterOfRotationX", VLN::Slice::CenterOfRotationXId, TagType::Float},
    {"CenterOfRotationY", VLN::Slice::CenterOfRotationYId, TagType::Float},
    {"RotationAngleRadians", VLN::Slice::RotationAngleRadiansId, TagType::Float},
};
} // namespace

ZeissTagMapping::Pointer ZeissTagMapping::instance()
{
  // A function-local static is created exactly once, even when two threads make the
  // first call together.
  static const Pointer table(new ZeissTagMapping);
  return table;
}

ZeissTagMapping::ZeissTagMapping()
{
  initIdNameMap();
  initNameIdMap();
  initFactoryMap();
}

void ZeissTagMapping::initIdNameMap()
{
  for(const TagRow& row : k_Tags)
  {
    // Assignment lets the last row of an id win. With rows {"A", 7} and {"B", 7}, nameForId(7)
    // gives "B", while idForName gives 7 for both; "B" is then also the attribute name used in the
    // archive.
    m_IdToName[row.id] = row.name;
  }
}

void ZeissTagMapping::initNameIdMap()
{
  for(const TagRow& row : k_Tags)
  {
    m_NameToId[row.name] = row.id;
  }
}

void ZeissTagMapping::initFactoryMap()
{
  for(const TagRow& row : k_Tags)
  {
    ZeissMetaFactory::Pointer factory;
    switch(row.type)
    {
      case TagType::String: factory = StringZeissMetaFactory::NewZeissMetaFactory(); break;
      case TagType::Int32: factory = std::make_shared<Int32ZeissMetaFactory>(); break;
      case TagType::Float: factory = std::make_shared<FloatZeissMetaFactory>(); break;
    }
    // Rows that share an id also share this slot, so the type of the last one decides which entry
    // is made.
    m_IdToFactory[row.id] = factory;
  }
}

std::string ZeissTagMapping::nameForId(int32_t id) const
{
  // find, unlike operator[], adds nothing for an unknown id, which keeps the shared table
  // unchanged by lookups.
  auto it = m_IdToName.find(id);
  return it == m_IdToName.end() ? std::string() : it->second;
}

int32_t ZeissTagMapping::idForName(const std::string& name) const
{
  auto it = m_NameToId.find(name);
  return it == m_NameToId.end() ? -1 : it->second;
}

ZeissMetaFactory::Pointer ZeissTagMapping::factoryForId(int32_t id) const
{
  auto it = m_IdToFactory.find(id);
  return it == m_IdToFactory.end() ? ZeissMetaFactory::Pointer() : it->second;
}

AbstractZeissMetaData::Pointer ZeissTagMapping::metaDataForId(int32_t id, const std::string& text) const
{
  ZeissMetaFactory::Pointer factory = factoryForId(id);
  if(!factory)
  {
    return AbstractZeissMetaData::Pointer();
  }
  AbstractZeissMetaData::Pointer entry = factory->createMetaEntry();
  entry->id = id;
  // The result is not passed on: "0,5" for a Float tag returns an entry holding 0, not an empty
  // pointer.
  entry->setValue(text);
  return entry;
}

AbstractZeissMetaData::Pointer ZeissTagMapping::metaDataForTagName(const std::string& name) const
{
  const int32_t id = idForName(name);
  // Every negative id counts as unknown here, so the ids in the table must not be negative.
  if(id < 0)
  {
    return AbstractZeissMetaData::Pointer();
  }
  ZeissMetaFactory::Pointer factory = factoryForId(id);
  if(!factory)
  {
    return AbstractZeissMetaData::Pointer();
  }
  AbstractZeissMetaData::Pointer entry = factory->createMetaEntry();
  // With the id set, readHDF5Attribute can find the attribute name and replace the default value.
  entry->id = id;
  return entry;
}
