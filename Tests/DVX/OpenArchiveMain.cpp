// dvx-open-archive <archive> ro|rw|create: opens an archive through the
// library (or creates one in its place), as another program would while a test
// holds it, and says what happened: "opened" (exit 0) or "refused" (exit 3).
// The library's own lines come first.
#include <cstdio>
#include <cstring>
#include <iostream>

#include "DVX/DVXDataDimension.h"
#include "DVX/DVXDataModel.h"
#include "DVX/DVXDataRecord.h"
#include "DVX/H5DVXDataFile.h"

int main(int argc, char** argv)
{
  const bool create = argc == 3 && std::strcmp(argv[2], "create") == 0;
  if(argc != 3 || (std::strcmp(argv[2], "ro") != 0 && std::strcmp(argv[2], "rw") != 0 && !create))
  {
    std::fprintf(stderr, "usage: %s <archive> ro|rw|create\n", argv[0]);
    return 2;
  }
  IDataFile::Pointer file;
  if(create)
  {
    IDataModelPtr model = DVXDataModel::New(0.4f, "DVX", "Data");
    model->addDataDimension(DVXDataDimension::New("Slice", "Slice", 0, 1, 1, 1, 1, 1));
    model->addDataRecord(DVXDataRecord::New(0, "Zeiss Image", "Zeiss Image"));
    file = H5DVXDataFile::CreateFileWithModel(argv[1], model);
  }
  else
  {
    file = H5DVXDataFile::OpenFile(argv[1], std::strcmp(argv[2], "ro") == 0);
  }
  std::cout << (file ? "opened" : "refused") << std::endl;
  return file ? 0 : 3;
}
