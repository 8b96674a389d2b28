// Paths of datasets inside an archive, built from its data model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DVX/DVXTypes.h"

namespace H5DVXUtilities
{
// "/" + data root + the dimension values joined by "/" + "/" + record path:
// generateH5PathToDataset(m, {12, 3}, r) = "/Data/12/3/Zeiss Image".
// Empty when the model or the record is null.
std::string generateH5PathToDataset(const IDataModelPtr& model, const std::vector<int32_t>& dimensionValues,
                                    const IDataRecordPtr& record);
} // namespace H5DVXUtilities
