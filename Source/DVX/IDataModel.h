// The description of an archive: version and file type, the data root under
// which the dimension-value groups lie, the dimensions, the data records, the
// required metadata and the user metadata (key -> value array, in order).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DVX/DVXTypes.h"
#include "DVX/IDVXArray.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataRecord.h"
#include "DVX/IRequiredMetaData.h"

class IDataModel
{
public:
  using Pointer = std::shared_ptr<IDataModel>;
  using UserMetaDataEntry = std::pair<std::string, IDVXArrayPtr>;

  IDataModel() = default;
  virtual ~IDataModel() = default;
  IDataModel(const IDataModel&) = delete;
  IDataModel& operator=(const IDataModel&) = delete;

  virtual float getModelVersion() const = 0;
  virtual void setModelVersion(float version) = 0;
  virtual std::string getModelType() const = 0;
  virtual void setModelType(const std::string& type) = 0;

  // The root is kept without a leading "/" and handed back ending in "/"
  // ("Data" gives "Data/"), so a slice group is "/" + getDataRoot() + number.
  // An empty root stays empty.
  virtual void setDataRoot(const std::string& root) = 0;
  virtual std::string getDataRoot() const = 0;

  virtual void addDataDimension(const IDataDimensionPtr& dimension) = 0;
  // By position in the model (0 the slices, 1 the tiles); null when out of range.
  virtual IDataDimensionPtr getDataDimension(int32_t index) const = 0;
  // By dimension name; null when absent.
  virtual IDataDimensionPtr getDataDimension(const std::string& name) const = 0;
  virtual std::vector<IDataDimensionPtr> getDataDimensions() const = 0;
  virtual int32_t getNumberOfDataDimensions() const = 0;
  virtual void clearDataDimensions() = 0;

  // A top-level record; the model gives it a unique GUID.
  virtual void addDataRecord(const IDataRecordPtr& record) = 0;
  // A record below parent (which must already belong to this model).
  virtual void addDataRecord(const IDataRecordPtr& record, const IDataRecordPtr& parent) = 0;
  // The top-level records in the order they were added; element 0 is the default record.
  virtual std::vector<IDataRecordPtr> getDataRecords() const = 0;
  // The record whose path (names joined by "/") is path, below parent, or among
  // the top-level records when parent is null. Null when there is none.
  virtual IDataRecordPtr getDataRecordByPath(const std::string& path,
                                             const IDataRecordPtr& parent = IDataRecordPtr()) const = 0;
  virtual void clearDataRecords() = 0;

  virtual void setRequiredMetaData(const IRequiredMetaDataPtr& metaData) = 0;
  virtual IRequiredMetaDataPtr getRequiredMetaData() const = 0;

  // Adds an entry; a key added again replaces the value and keeps its place.
  // Empty keys and null values are ignored.
  virtual void addUserMetaData(const std::string& key, const IDVXArrayPtr& value) = 0;
  // The value of key, null when absent.
  virtual IDVXArrayPtr getUserMetaData(const std::string& key) const = 0;
  virtual std::vector<UserMetaDataEntry> getUserMetaDataEntries() const = 0;
  virtual int32_t getNumberOfUserMetaData() const = 0;
  virtual void clearUserMetaData() = 0;

  // True when the model can describe an archive: a file type, dimensions, records
  // and required metadata. message says what is missing.
  virtual bool isValid(std::string& message) const = 0;
};
