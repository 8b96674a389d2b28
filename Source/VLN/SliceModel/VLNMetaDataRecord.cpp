/* Typed lookups of the metadata records. */
#include "VLN/SliceModel/VLNMetaDataRecord.h"

#include "VLN/ZeissMetaData/ZeissMetaEntry.h"

AbstractZeissMetaData::Pointer VLNMetaDataRecord::lookup(int32_t id)
{
  // operator[] inserts an empty entry on a miss, as every accessor does.
  return metaDataEntries[id];
}

bool VLNMetaDataRecord::getFloat(int32_t id, float& out)
{
  auto entry = std::dynamic_pointer_cast<FloatZeissMetaEntry>(lookup(id));
  if(!entry)
  {
    return false;
  }
  out = entry->value;
  return true;
}

bool VLNMetaDataRecord::getInt(int32_t id, int& out)
{
  auto entry = std::dynamic_pointer_cast<Int32ZeissMetaEntry>(lookup(id));
  if(!entry)
  {
    return false;
  }
  out = entry->getValue();
  return true;
}

void VLNMetaDataRecord::setFloat(int32_t id, float v)
{
  auto entry = std::dynamic_pointer_cast<FloatZeissMetaEntry>(lookup(id));
  if(entry)
  {
    entry->value = v;
  }
}

void VLNMetaDataRecord::setInt(int32_t id, int v)
{
  auto entry = std::dynamic_pointer_cast<Int32ZeissMetaEntry>(lookup(id));
  if(entry)
  {
    entry->setValue(static_cast<int32_t>(v));
  }
}

void VLNMetaDataRecord::addMetaDataEntry(AbstractZeissMetaData::Pointer entry)
{
  if(entry)
  {
    metaDataEntries[entry->id] = entry;
  }
}

void VLNMetaDataRecord::removeMetaDataEntry(int id)
{
  metaDataEntries.erase(id);
}
