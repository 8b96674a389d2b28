/* One item of Zeiss or slice metadata: a tag id and a typed value that parses
 * itself from text, prints itself and is stored as one HDF5 attribute named by
 * its tag name. */
#ifndef VLN_ZEISSMETADATA_ABSTRACTZEISSMETADATA_H
#define VLN_ZEISSMETADATA_ABSTRACTZEISSMETADATA_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include <hdf5.h>

class AbstractZeissMetaData
{
public:
  typedef std::shared_ptr<AbstractZeissMetaData> Pointer;

  AbstractZeissMetaData() = default;
  AbstractZeissMetaData(const AbstractZeissMetaData&) = default;
  AbstractZeissMetaData& operator=(const AbstractZeissMetaData&) = default;

  virtual std::string getNameOfClass() const { return "AbstractZeissMetaData"; }
  virtual ~AbstractZeissMetaData() = default;

  // 1 when the text was taken as the new value, 0 when not (value unchanged).
  virtual int setValue(const std::string& text) = 0;
  // Stores the value as the attribute named by the tag name on the object at
  // objPath; replaces an attribute of that name. Negative on failure, -19 when the
  // id has no tag name.
  virtual herr_t writeHDF5Attribute(hid_t locId, const std::string& objPath) = 0;
  virtual herr_t readHDF5Attribute(hid_t locId, const std::string& objPath) = 0;
  // The value only: no name, separator or line end.
  virtual void printValue(std::ostream& os) = 0;

  int32_t id = 0;
};

#endif
