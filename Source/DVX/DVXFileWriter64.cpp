// Binary restart-file writer.
#include "DVX/DVXFileWriter64.h"

// Only stores the path; the disk is not touched until initWriter() opens the file.
DVXFileWriter64::DVXFileWriter64(const std::string& path)
: m_Path(path)
{
}

DVXFileWriter64::~DVXFileWriter64()
{
  close();
}

bool DVXFileWriter64::initWriter()
{
  if(m_Out.is_open())
  {
    m_Out.close();
  }
  // Drops error bits left by earlier use of the stream, so the test below speaks for this open
  // alone.
  m_Out.clear();
  m_Out.open(m_Path.c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
  return m_Out.is_open() && m_Out.good();
}

bool DVXFileWriter64::writeArray(const void* data, uint64_t count)
{
  // Null data is accepted only with a count of 0.
  if(!m_Out.is_open() || (count > 0 && nullptr == data))
  {
    return false;
  }
  m_Out.write(static_cast<const char*>(data), static_cast<std::streamsize>(count));
  return m_Out.good();
}

int64_t DVXFileWriter64::getFilePointer64()
{
  if(!m_Out.is_open())
  {
    return -1;
  }
  // tellp() gives -1 once the stream has failed, even while the file is still open.
  std::streampos p = m_Out.tellp();
  return p == std::streampos(-1) ? -1 : static_cast<int64_t>(p);
}

bool DVXFileWriter64::setFilePointer64(int64_t position)
{
  if(!m_Out.is_open() || position < 0)
  {
    return false;
  }
  m_Out.seekp(static_cast<std::streamoff>(position), std::ios::beg);
  return m_Out.good();
}

void DVXFileWriter64::close()
{
  if(m_Out.is_open())
  {
    m_Out.flush();
    m_Out.close();
  }
}
