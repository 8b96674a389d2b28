// Data source: the dataset path of the item to import.
#include "DVX/DVXDataSource.h"

#include "DVX/H5DVXUtilities.h"

std::string DVXDataSource::getDatasetPath() const
{
  return H5DVXUtilities::generateH5PathToDataset(m_DataModel, m_DimensionValues, m_DataRecord);
}
