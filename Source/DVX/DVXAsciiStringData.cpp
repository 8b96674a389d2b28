// Text value array.
#include "DVX/DVXAsciiStringData.h"

#include <fstream>
#include <iostream>

#include "DVX/DataExportProperties.h"

// Holds a text as a byte array behind the IDVXArray interface, with m_Text as the only state.
// Create is the way to make one, since the constructor is protected. The element count is the
// text's length, and export writes those bytes with nothing added.
DVXAsciiStringData::Pointer DVXAsciiStringData::Create(const std::string& text)
{
  Pointer p(new DVXAsciiStringData());
  p->m_Text = text;
  return p;
}

void* DVXAsciiStringData::getVoidPointer(uint64_t index)
{
  if(index >= m_Text.size())
  {
    return nullptr;
  }
  // The pointer goes into the string's own storage, so setValue may invalidate it.
  return static_cast<void*>(&m_Text[static_cast<size_t>(index)]);
}

hid_t DVXAsciiStringData::getDataType()
{
  // HDF5's predefined type ids have values only once the library is initialised.
  H5open();
  return H5T_NATIVE_CHAR;
}

void DVXAsciiStringData::initializeWithZeros()
{
  m_Text.assign(m_Text.size(), '\0');
}

void DVXAsciiStringData::printSelf(std::ostream& out, int32_t indent)
{
  const std::string p(static_cast<size_t>(2 * (indent > 0 ? indent : 0)), ' ');
  out << p << "DVXAsciiStringData" << std::endl;
  out << p << "  Number of Elements: " << m_Text.size() << std::endl;
  out << p << "  Value: " << m_Text << std::endl;
}

int32_t DVXAsciiStringData::exportToFile(const DataExportPropertiesPtr& properties)
{
  if(!properties)
  {
    return -1;
  }
  std::ios::openmode mode = std::ios::out | std::ios::trunc;
  if(properties->getFileType() == DataExportProperties::Binary)
  {
    // Without this flag some platforms translate line ends while writing.
    mode |= std::ios::binary;
  }
  else if(properties->getFileType() != DataExportProperties::Ascii)
  {
    return -1;
  }
  std::ofstream f(properties->getExportFile().c_str(), mode);
  if(!f.is_open())
  {
    std::cout << "Output file could not be opened.'" << properties->getExportFile() << "'" << std::endl;
    return -1;
  }
  f.write(m_Text.data(), static_cast<std::streamsize>(m_Text.size()));
  f.flush();
  return 1;
}
