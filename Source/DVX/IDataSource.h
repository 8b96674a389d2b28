// One item to import: the outside file (source path) and where it goes in the
// archive (dimension values, data record, model -> dataset path).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DVX/DVXTypes.h"
#include "DVX/IDataModel.h"

class IDataSource
{
public:
  using Pointer = std::shared_ptr<IDataSource>;

  IDataSource() = default;
  virtual ~IDataSource() = default;
  IDataSource(const IDataSource&) = delete;
  IDataSource& operator=(const IDataSource&) = delete;

  virtual void setDimensionValues(const std::vector<int32_t>& values) = 0;
  virtual std::vector<int32_t> getDimensionValues() const = 0;
  virtual void setDataRecord(const IDataRecordPtr& record) = 0;
  virtual IDataRecordPtr getDataRecord() const = 0;
  virtual void setSourcePath(const std::string& path) = 0;
  virtual std::string getSourcePath() const = 0;
  virtual void setDataModel(const IDataModelPtr& model) = 0;
  virtual IDataModelPtr getDataModel() const = 0;
  virtual void setImportDelegate(const IImportDelegatePtr& delegate) = 0;
  virtual IImportDelegatePtr getImportDelegate() const = 0;
  // "/" + data root + the dimension values joined by "/" + "/" + record path
  // (H5DVXUtilities::generateH5PathToDataset); empty without model or record.
  virtual std::string getDatasetPath() const = 0;
};
