// Interface of the object that stores one data source into an open archive.
#pragma once

#include <cstdint>
#include <memory>

#include "DVX/DVXTypes.h"
#include "DVX/IDataFile.h"
#include "DVX/IDataSource.h"
#include "DVX/IImportProperty.h"

class IImportDelegate : public IImportProperty
{
public:
  using Pointer = std::shared_ptr<IImportDelegate>;

  IImportDelegate() = default;
  ~IImportDelegate() override = default;

  // Non-negative on success, negative on failure.
  virtual int32_t importDataSource(std::shared_ptr<IDataSource> dataSource, std::shared_ptr<IDataFile> dataFile) = 0;
};
