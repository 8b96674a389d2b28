// The library's data model, created with New(version, file type, data root).
#pragma once

#include "DVX/IDataModel.h"

// Holds a complete model description in memory behind the IDataModel interface. The add methods
// skip null pointers, while plain setters store whatever they get; isValid can be asked afterwards
// whether the main parts are there. List getters return copies of the vectors, so adding to a
// returned list does not change the model, but the pointers in it refer to the model's own
// objects.
class DVXDataModel : public IDataModel
{
public:
  using Pointer = std::shared_ptr<DVXDataModel>;

  static Pointer New(float version, const std::string& fileType, const std::string& dataRoot);
  // Starts with version 0 and nothing else set; isValid fails until a type, a dimension, a record
  // and required metadata have been supplied.
  static Pointer New();
  ~DVXDataModel() override = default;

  float getModelVersion() const override { return m_ModelVersion; }
  void setModelVersion(float version) override { m_ModelVersion = version; }
  std::string getModelType() const override { return m_ModelType; }
  void setModelType(const std::string& type) override { m_ModelType = type; }
  void setDataRoot(const std::string& root) override;
  std::string getDataRoot() const override;

  void addDataDimension(const IDataDimensionPtr& dimension) override;
  IDataDimensionPtr getDataDimension(int32_t index) const override;
  IDataDimensionPtr getDataDimension(const std::string& name) const override;
  std::vector<IDataDimensionPtr> getDataDimensions() const override { return m_Dimensions; }
  int32_t getNumberOfDataDimensions() const override { return static_cast<int32_t>(m_Dimensions.size()); }
  void clearDataDimensions() override { m_Dimensions.clear(); }

  void addDataRecord(const IDataRecordPtr& record) override;
  void addDataRecord(const IDataRecordPtr& record, const IDataRecordPtr& parent) override;
  // Top-level records only; deeper ones are reached through getChildren or getDataRecordByPath.
  std::vector<IDataRecordPtr> getDataRecords() const override { return m_Records; }
  IDataRecordPtr getDataRecordByPath(const std::string& path,
                                     const IDataRecordPtr& parent = IDataRecordPtr()) const override;
  void clearDataRecords() override;

  // Replaces the earlier object; a null pointer is accepted and makes isValid fail.
  void setRequiredMetaData(const IRequiredMetaDataPtr& metaData) override { m_RequiredMetaData = metaData; }
  IRequiredMetaDataPtr getRequiredMetaData() const override { return m_RequiredMetaData; }

  void addUserMetaData(const std::string& key, const IDVXArrayPtr& value) override;
  IDVXArrayPtr getUserMetaData(const std::string& key) const override;
  std::vector<UserMetaDataEntry> getUserMetaDataEntries() const override { return m_UserMetaData; }
  int32_t getNumberOfUserMetaData() const override { return static_cast<int32_t>(m_UserMetaData.size()); }
  void clearUserMetaData() override { m_UserMetaData.clear(); }

  bool isValid(std::string& message) const override;

protected:
  DVXDataModel() = default;

private:
  float m_ModelVersion = 0.0f;
  std::string m_ModelType;
  // Stored without outer "/"; getDataRoot adds the trailing one.
  std::string m_DataRoot;
  std::vector<IDataDimensionPtr> m_Dimensions;
  std::vector<IDataRecordPtr> m_Records;
  // Id for the next record added at any level; both addDataRecord overloads advance it and
  // clearDataRecords sets it back to 0.
  int32_t m_NextGuid = 0;
  IRequiredMetaDataPtr m_RequiredMetaData;
  // A vector of pairs, so entries keep the order in which their keys were first added.
  std::vector<UserMetaDataEntry> m_UserMetaData;
};
