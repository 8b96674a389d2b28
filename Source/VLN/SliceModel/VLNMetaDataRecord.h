/* Base of the slice and tile metadata records: typed metadata entries keyed by
 * Zeiss tag id with the typed lookups both records read and write them through.
 * A lookup inserts an empty entry for an id it does not find and treats empty or
 * differently typed entries as absent. */
#ifndef VLN_SLICEMODEL_VLNMETADATARECORD_H
#define VLN_SLICEMODEL_VLNMETADATARECORD_H

#include <cstdint>
#include <iostream>
#include <map>
#include <string>

#include <hdf5.h>

#include "VLN/ZeissMetaData/AbstractZeissMetaData.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

class VLNMetaDataRecord
{
public:
  typedef std::map<int32_t, AbstractZeissMetaData::Pointer> MetaDataMap;

  VLNMetaDataRecord() = default;
  VLNMetaDataRecord(const VLNMetaDataRecord&) = delete;
  VLNMetaDataRecord& operator=(const VLNMetaDataRecord&) = delete;
  virtual ~VLNMetaDataRecord() = default;

  // Stores entry under its own tag id, replacing what is there.
  void addMetaDataEntry(AbstractZeissMetaData::Pointer entry);
  void removeMetaDataEntry(int id);
  const MetaDataMap& getMetaDataEntries() const { return metaDataEntries; }

  // The line of a failed attribute read, with the value the read left.
  template <typename T>
  static void logFailedRead(const std::string& name, T value, const std::string& path)
  {
    std::cout << logTime() << "Error reading attribute " << name << " with value " << value << " from data set "
              << path << std::endl;
  }

protected:
  AbstractZeissMetaData::Pointer lookup(int32_t id);
  // Leave out unchanged and return false when the entry is absent.
  bool getFloat(int32_t id, float& out);
  bool getInt(int32_t id, int& out);
  // The float entry's value when one is held; unlike getFloat, inserts nothing.
  bool heldFloat(int32_t id, float& out) const;
  // Change an entry that is present with the right type; never create one.
  void setFloat(int32_t id, float v);
  void setInt(int32_t id, int v);

  // Reads the scalar attribute name of the object at path into value and logs a
  // failed read (with the value as it then is); the read's status.
  template <typename T>
  static herr_t readLoggedAttribute(hid_t fileId, const std::string& path, const std::string& name, T& value)
  {
    const herr_t err = H5Lite::readScalarAttribute(fileId, path, name, value);
    if(err < 0)
    {
      logFailedRead(name, value, path);
    }
    return err;
  }
  // Reads the aligned centre at path (VLNAlignedCentre::read) into float entries,
  // as the records read their other float attributes: an axis that does not read
  // is logged and takes the value a failed read leaves, 0, or with carried the
  // record's buffer, which each axis read then holds. False when an axis did not read.
  static bool readAlignedCentre(hid_t fileId, const std::string& path, MetaDataMap& entries,
                                float* carried = nullptr);

  MetaDataMap metaDataEntries;
};

#endif
