// Pair table of the rotation registration: its text table and where its lines go.
#include "VLN/Swivelfit/SwivelfitTable.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "VLN/ZeissMetaData/VLNLogTime.h"

// Writes the pair table as separated text, a header and then the records in the map's ascending
// slice order, to a given stream or to a file emptied first. Messages go to standard output as one
// composed string each.
void SwivelfitTableForm::say(const std::string& line)
{
  std::ostringstream s;
  s << logTime() << line << "\n";
  std::cout << s.str();
  std::cout.flush();
}

void SwivelfitTable::printTable(std::ostream& out, const std::string& separator)
{
  SwivelfitData::PrintAsciiHeader(out, separator);
  for (MapType::const_iterator it = entries.begin(); it != entries.end(); ++it)
  {
    // An entry can hold an empty pointer, since getSwivelfitData adds one for a slice it does not
    // find.
    if (it->second) { it->second->print(out, separator); }
  }
}

int SwivelfitTable::writeToAsciiFile(const std::string& path, const std::string& separator)
{
  std::ofstream out(path.c_str(), std::ios::out | std::ios::trunc);
  if (!out.is_open())
  {
    SwivelfitTableForm::say("Error - Could not open output file");
    return -1;
  }
  printTable(out, separator);
  return 1;
}
