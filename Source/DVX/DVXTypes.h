// Forward declarations and shared-pointer aliases of the archive library's types.
#pragma once

#include <memory>

// Declarations are enough for the pointer aliases below, so a header can pass these pointers along
// without the class definitions. Code that calls a member through one of them needs the full
// definition of that class.
class IDataFile;
class IDataModel;
class IDataDimension;
class IDataRecord;
class IRequiredMetaData;
class IDVXArray;
class IDataSource;
class IImportDelegate;
class DataExportProperties;

using IDataFilePtr = std::shared_ptr<IDataFile>;
using IDataModelPtr = std::shared_ptr<IDataModel>;
using IDataDimensionPtr = std::shared_ptr<IDataDimension>;
using IDataRecordPtr = std::shared_ptr<IDataRecord>;
using IRequiredMetaDataPtr = std::shared_ptr<IRequiredMetaData>;
using IDVXArrayPtr = std::shared_ptr<IDVXArray>;
using IDataSourcePtr = std::shared_ptr<IDataSource>;
using IImportDelegatePtr = std::shared_ptr<IImportDelegate>;
using DataExportPropertiesPtr = std::shared_ptr<DataExportProperties>;
