// A data record of the model: the name under which one kind of dataset is
// stored inside every dimension-value group (for example "Zeiss Image").
// Records may be nested; a record's path joins its ancestors' names with "/".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IDataRecord
{
public:
  using Pointer = std::shared_ptr<IDataRecord>;
  using WeakPointer = std::weak_ptr<IDataRecord>;
  using Container = std::vector<Pointer>;

  IDataRecord() = default;
  virtual ~IDataRecord() = default;
  IDataRecord(const IDataRecord&) = delete;
  IDataRecord& operator=(const IDataRecord&) = delete;

  virtual std::string getDataName() const = 0;
  virtual void setDataName(const std::string& name) = 0;
  virtual std::string getAltName() const = 0;
  virtual void setAltName(const std::string& altName) = 0;
  // Local id given by the creator of the record.
  virtual int32_t getLuid() const = 0;
  virtual void setLuid(int32_t luid) = 0;
  // Id unique inside one model; the model assigns it when the record is added.
  virtual int32_t getGuid() const = 0;
  virtual void setGuid(int32_t guid) = 0;

  // The parent's path, "/" and the data name; a top-level record's path is its name.
  virtual std::string getRecordPath() const = 0;

  virtual Pointer getParent() const = 0;
  virtual void setParent(const Pointer& parent) = 0;
  virtual void addChild(const Pointer& child) = 0;
  virtual Container getChildren() const = 0;
  virtual int32_t getNumberOfChildren() const = 0;
  virtual bool hasChildren() const = 0;
};
