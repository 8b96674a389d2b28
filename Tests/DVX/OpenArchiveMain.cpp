// dvx-open-archive <archive> ro|rw|create: opens an archive through the
// library (or creates one in its place), as another program would while a test
// holds it, and says what happened: "opened" (exit 0) or "refused" (exit 3).
// The library's own lines come first.
// dvx-open-archive <archive> hold <release-file> [ro]: opens the archive
// read-write (read-only with "ro"), says "opened" and keeps it open until the
// release file exists (at most two minutes), so that a test can meet an archive
// another program holds.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "DVX/DVXDataDimension.h"
#include "DVX/DVXDataModel.h"
#include "DVX/DVXDataRecord.h"
#include "DVX/H5DVXDataFile.h"

int main(int argc, char** argv)
{
  const bool create = argc == 3 && std::strcmp(argv[2], "create") == 0;
  const bool holdReading = argc == 5 && std::strcmp(argv[2], "hold") == 0 && std::strcmp(argv[4], "ro") == 0;
  const bool hold = (argc == 4 && std::strcmp(argv[2], "hold") == 0) || holdReading;
  if(!hold && (argc != 3 || (std::strcmp(argv[2], "ro") != 0 && std::strcmp(argv[2], "rw") != 0 && !create)))
  {
    std::fprintf(stderr, "usage: %s <archive> ro|rw|create\n       %s <archive> hold <release-file> [ro]\n",
                 argv[0], argv[0]);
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
    file = H5DVXDataFile::OpenFile(argv[1], std::strcmp(argv[2], "ro") == 0 || holdReading);
  }
  std::cout << (file ? "opened" : "refused") << std::endl;
  if(file && hold)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::error_code ignored;
    while(!std::filesystem::exists(argv[3], ignored) && std::chrono::steady_clock::now() < until)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return file ? 0 : 3;
}
