// Data record values and the path built from its ancestors.
#include "DVX/DVXDataRecord.h"

// Creates records and derives a record's path from its chain of parents at each call, so the path
// follows later renames.
DVXDataRecord::Pointer DVXDataRecord::New(int32_t luid, const std::string& name, const std::string& altName)
{
  Pointer r(new DVXDataRecord());
  r->m_Luid = luid;
  r->m_Name = name;
  r->m_AltName = altName;
  return r;
}

std::string DVXDataRecord::getRecordPath() const
{
  IDataRecord::Pointer parent = m_Parent.lock();
  if(!parent)
  {
    return m_Name;
  }
  // Recursion ends at the record without a parent: C below B below A gives "A/B/C", with no
  // leading "/".
  return parent->getRecordPath() + "/" + m_Name;
}

void DVXDataRecord::addChild(const IDataRecord::Pointer& child)
{
  // A record holding a pointer to itself would never be freed.
  if(child && child.get() != this)
  {
    m_Children.push_back(child);
  }
}
