// Dataset paths built from the data model.
#include "DVX/H5DVXUtilities.h"

#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"

namespace H5DVXUtilities
{
std::string generateH5PathToDataset(const IDataModelPtr& model, const std::vector<int32_t>& dimensionValues,
                                    const IDataRecordPtr& record)
{
  if(!model || !record)
  {
    return std::string();
  }
  // The root ends in "/" (or is empty), so the values follow it directly.
  std::string path = "/" + model->getDataRoot();
  for(int32_t v : dimensionValues)
  {
    path += std::to_string(v);
    path += "/";
  }
  path += record->getRecordPath();
  return path;
}
} // namespace H5DVXUtilities
