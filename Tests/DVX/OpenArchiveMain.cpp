// dvx-open-archive <archive> ro|rw: opens an archive through the library, as
// another program would while a test holds it, and says what happened:
// "opened" (exit 0) or "refused" (exit 3). The library's own lines come first.
#include <cstdio>
#include <cstring>
#include <iostream>

#include "DVX/H5DVXDataFile.h"

int main(int argc, char** argv)
{
  if(argc != 3 || (std::strcmp(argv[2], "ro") != 0 && std::strcmp(argv[2], "rw") != 0))
  {
    std::fprintf(stderr, "usage: %s <archive> ro|rw\n", argv[0]);
    return 2;
  }
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(argv[1], std::strcmp(argv[2], "ro") == 0);
  std::cout << (file ? "opened" : "refused") << std::endl;
  return file ? 0 : 3;
}
