// The library's data source; callers create it with New and fill it.
#pragma once

#include "DVX/IDataSource.h"

// Gathers what describes one item to import: the model, the record, the dimension values, the
// source path and the import delegate. The setters only store, so they can be called in any order.
// The dataset path is not stored but generated on request, so model, dimension values and record
// have to be set before it is asked for.
class DVXDataSource : public IDataSource
{
public:
  using Pointer = std::shared_ptr<DVXDataSource>;

  static Pointer New() { return Pointer(new DVXDataSource()); }
  DVXDataSource() = default;
  ~DVXDataSource() override = default;

  void setDimensionValues(const std::vector<int32_t>& values) override { m_DimensionValues = values; }
  std::vector<int32_t> getDimensionValues() const override { return m_DimensionValues; }
  void setDataRecord(const IDataRecordPtr& record) override { m_DataRecord = record; }
  IDataRecordPtr getDataRecord() const override { return m_DataRecord; }
  void setSourcePath(const std::string& path) override { m_SourcePath = path; }
  std::string getSourcePath() const override { return m_SourcePath; }
  void setDataModel(const IDataModelPtr& model) override { m_DataModel = model; }
  IDataModelPtr getDataModel() const override { return m_DataModel; }
  void setImportDelegate(const IImportDelegatePtr& delegate) override { m_ImportDelegate = delegate; }
  IImportDelegatePtr getImportDelegate() const override { return m_ImportDelegate; }
  // Source path and delegate play no part in the result. It is built anew at each call, so a
  // source can be reused for the next item by changing its dimension values or record.
  std::string getDatasetPath() const override;

private:
  std::vector<int32_t> m_DimensionValues;
  IDataRecordPtr m_DataRecord;
  std::string m_SourcePath;
  IDataModelPtr m_DataModel;
  IImportDelegatePtr m_ImportDelegate;
};
