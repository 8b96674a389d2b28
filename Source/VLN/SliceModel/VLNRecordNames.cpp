/* Listing of an archive's data records. */
#include "VLN/SliceModel/VLNRecordNames.h"

#include <iostream>

#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

// Opens the archive, takes its data model and prints one name per record. If either the file or
// the model comes back null, it returns early, and the caller gets no status.
void listRecordNames(const std::string& path)
{
  std::cout << logTime() << "Listing Data Records for '" << path << "'" << std::endl;
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(path, true);
  if(!file)
  {
    return;
  }
  IDataModelPtr model = file->getDataModel();
  if(!model)
  {
    return;
  }
  const std::vector<IDataRecordPtr> records = model->getDataRecords();
  std::cout << logTime() << "Data Records in File:" << std::endl;
  for(const IDataRecordPtr& record : records)
  {
    // The list may hold null entries; calling getDataName through one would crash.
    if(record)
    {
      std::cout << logTime() << "  " << record->getDataName() << std::endl;
    }
  }
}
