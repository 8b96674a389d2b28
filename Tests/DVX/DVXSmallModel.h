// The smallest model an archive of the suite holds: two slices of one tile
// each and the tile record, for tests that only need a file to open or make.
#pragma once

#include "DVX/DVXConstants.h"
#include "DVX/DVXDataDimension.h"
#include "DVX/DVXDataModel.h"
#include "DVX/DVXDataRecord.h"

namespace DVXTest
{
inline IDataModelPtr smallModel()
{
  IDataModelPtr m = DVXDataModel::New(0.4f, DVX::DVXCurrentFileType, "Data");
  m->setDataRoot("Data");
  m->addDataDimension(DVXDataDimension::New("Slice", "Slice", 0, 2, 1, 2, 1, 1));
  m->addDataDimension(DVXDataDimension::New("Tile Index", "Tile Index", 1, 1, 0, 0, 1, 1));
  m->addDataRecord(DVXDataRecord::New(0, "Zeiss Image", "Zeiss Image"));
  return m;
}
} // namespace DVXTest
