// Binary restart-file reader that reports short reads.
#include "DVX/DVXFileReader64.h"

DVXFileReader64::DVXFileReader64(const std::string& path)
: m_Path(path)
{
}

DVXFileReader64::~DVXFileReader64()
{
  close();
}

bool DVXFileReader64::initReader()
{
  if(m_In.is_open())
  {
    m_In.close();
  }
  m_In.clear();
  m_In.open(m_Path.c_str(), std::ios::in | std::ios::binary);
  return m_In.is_open() && m_In.good();
}

bool DVXFileReader64::readArray(void* data, uint64_t count)
{
  m_LastReadCount = 0;
  if(!m_In.is_open() || !m_In.good() || (count > 0 && nullptr == data))
  {
    return false;
  }
  m_In.read(static_cast<char*>(data), static_cast<std::streamsize>(count));
  m_LastReadCount = static_cast<uint64_t>(m_In.gcount());
  return m_LastReadCount == count;
}

bool DVXFileReader64::isAtEnd()
{
  if(!m_In.is_open() || !m_In.good())
  {
    return true;
  }
  return m_In.peek() == std::ifstream::traits_type::eof();
}

int64_t DVXFileReader64::getFilePointer64()
{
  if(!m_In.is_open())
  {
    return -1;
  }
  // After a short read the stream is failed and tellg would answer -1, which
  // would keep a "while position < size" loop going; ask past the failure and
  // keep the stream failed.
  const std::ios::iostate state = m_In.rdstate();
  m_In.clear();
  std::streampos p = m_In.tellg();
  m_In.setstate(state);
  return p == std::streampos(-1) ? -1 : static_cast<int64_t>(p);
}

bool DVXFileReader64::setFilePointer64(int64_t position)
{
  if(!m_In.is_open() || position < 0)
  {
    return false;
  }
  m_In.clear();
  m_In.seekg(static_cast<std::streamoff>(position), std::ios::beg);
  return m_In.good();
}

void DVXFileReader64::close()
{
  if(m_In.is_open())
  {
    m_In.close();
  }
}
