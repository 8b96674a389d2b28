/* Typed lookups of the metadata records. */
#include "VLN/SliceModel/VLNMetaDataRecord.h"

#include "VLN/SliceModel/VLNAlignedCentre.h"
#include "VLN/ZeissMetaData/ZeissMetaEntry.h"
#include "VLN/ZeissMetaData/ZeissMetaXMLConstants.h"

AbstractZeissMetaData::Pointer VLNMetaDataRecord::lookup(int32_t id)
{
  // operator[] inserts an empty entry on a miss, as every accessor does.
  return metaDataEntries[id];
}

bool VLNMetaDataRecord::getFloat(int32_t id, float& out)
{
  // Called only for its side effect: on a miss it leaves an empty entry under id, which heldFloat
  // then treats as absent.
  lookup(id);
  return heldFloat(id, out);
}

bool VLNMetaDataRecord::heldFloat(int32_t id, float& out) const
{
  const auto held = metaDataEntries.find(id);
  // The cast gives an empty pointer for an empty entry and for one of another type, so one test
  // below covers these and a missing id.
  auto entry = held != metaDataEntries.end() ? std::dynamic_pointer_cast<FloatZeissMetaEntry>(held->second)
                                             : std::shared_ptr<FloatZeissMetaEntry>();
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
    // Changes the shared entry in place, so other holders of the same entry see the new value too.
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
    // The key is taken from the entry now; changing its id later does not move it in the map.
    metaDataEntries[entry->id] = entry;
  }
}

void VLNMetaDataRecord::removeMetaDataEntry(int id)
{
  metaDataEntries.erase(id);
}

bool VLNMetaDataRecord::readAlignedCentre(hid_t fileId, const std::string& path, MetaDataMap& entries, float* carried)
{
  const VLNAlignedCentre::Centre centre = VLNAlignedCentre::read(fileId, path);
  const int32_t ids[2] = {Zeiss::MetaXML::ImageCoordinateUId, Zeiss::MetaXML::ImageCoordinateVId};
  bool whole = true;
  for(int k = 0; k < 2; ++k)
  {
    float fresh = 0.0f;
    // With carried, both axes go through the one buffer: if u reads 120.5 and v fails, v is logged
    // and stored as 120.5. Without it, fresh restarts at 0 for each axis.
    float& value = carried ? *carried : fresh;
    if(centre.held[k])
    {
      value = centre.at[k];
    }
    else
    {
      logFailedRead(VLNAlignedCentre::attribute(k), value, path);
      whole = false;
    }
    // An entry is stored for a failed axis as well, replacing an earlier one, so only the return
    // value tells that an axis did not read.
    auto entry = std::make_shared<FloatZeissMetaEntry>();
    entry->id = ids[k];
    entry->value = value;
    entries[ids[k]] = entry;
  }
  return whole;
}
