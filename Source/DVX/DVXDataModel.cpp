// Data model: root, dimensions, records and metadata held in memory.
#include "DVX/DVXDataModel.h"

#include <functional>

#include "DVX/DVXFileSystemPath.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataRecord.h"
#include "DVX/IRequiredMetaData.h"

// Builds a data model and keeps its records as a tree: top-level records sit in the model's own
// list, the others hang below their parent, and both ways of adding take ids from one counter.
// Path lookup walks that tree by name, one level for each path part. Dimensions and user metadata
// keep the order in which they were added and are searched from the front. The validity check asks
// whether the main parts are present, not whether their contents agree.
DVXDataModel::Pointer DVXDataModel::New(float version, const std::string& fileType, const std::string& dataRoot)
{
  Pointer m(new DVXDataModel());
  m->m_ModelVersion = version;
  m->m_ModelType = fileType;
  m->setDataRoot(dataRoot);
  return m;
}

DVXDataModel::Pointer DVXDataModel::New()
{
  return Pointer(new DVXDataModel());
}

void DVXDataModel::setDataRoot(const std::string& root)
{
  // Kept without leading and trailing separators; getDataRoot adds the one "/".
  size_t b = root.find_first_not_of('/');
  // An empty root and one made only of "/" are both stored as empty, and getDataRoot then answers
  // an empty string, not "/".
  if(b == std::string::npos)
  {
    m_DataRoot.clear();
    return;
  }
  size_t e = root.find_last_not_of('/');
  // For "/Data//" b is 1 and e is 4, so 4 characters are kept: "Data". getDataRoot turns that into
  // "Data/".
  m_DataRoot = root.substr(b, e - b + 1);
}

std::string DVXDataModel::getDataRoot() const
{
  if(m_DataRoot.empty())
  {
    return std::string();
  }
  return m_DataRoot + "/";
}

void DVXDataModel::addDataDimension(const IDataDimensionPtr& dimension)
{
  if(dimension)
  {
    m_Dimensions.push_back(dimension);
  }
}

IDataDimensionPtr DVXDataModel::getDataDimension(int32_t index) const
{
  if(index < 0 || static_cast<size_t>(index) >= m_Dimensions.size())
  {
    return IDataDimensionPtr();
  }
  return m_Dimensions[static_cast<size_t>(index)];
}

IDataDimensionPtr DVXDataModel::getDataDimension(const std::string& name) const
{
  // Names are not checked for duplicates when dimensions are added; the first match wins.
  for(const auto& d : m_Dimensions)
  {
    if(d->getDimensionName() == name)
    {
      return d;
    }
  }
  return IDataDimensionPtr();
}

void DVXDataModel::addDataRecord(const IDataRecordPtr& record)
{
  if(!record)
  {
    return;
  }
  // A top-level record must have no parent, or a link left from earlier use would lengthen its
  // record path.
  record->setParent(IDataRecordPtr());
  record->setGuid(m_NextGuid++);
  m_Records.push_back(record);
}

void DVXDataModel::addDataRecord(const IDataRecordPtr& record, const IDataRecordPtr& parent)
{
  if(!parent)
  {
    addDataRecord(record);
    return;
  }
  // A record that is its own parent would make getRecordPath recurse without end. The test comes
  // before the id is taken, so a refused record uses up no number.
  if(!record || record == parent)
  {
    return;
  }
  record->setGuid(m_NextGuid++);
  // Both directions are needed: the parent link builds the record's path, the child list lets
  // getDataRecordByPath find it.
  record->setParent(parent);
  parent->addChild(record);
}

IDataRecordPtr DVXDataModel::getDataRecordByPath(const std::string& path, const IDataRecordPtr& parent) const
{
  // Empty parts (leading, doubled or trailing "/") are skipped.
  const std::vector<std::string> names = DVXFileSystemPath::splitNames(path);
  if(names.empty())
  {
    return IDataRecordPtr();
  }
  // With a parent given, the path is relative to it and does not include the parent's own name.
  std::vector<IDataRecordPtr> level = parent ? parent->getChildren() : m_Records;
  IDataRecordPtr found;
  for(const std::string& name : names)
  {
    // Without the reset, a name missing on this level would pass as found, with the record of the
    // level above.
    found.reset();
    for(const auto& r : level)
    {
      if(r->getDataName() == name)
      {
        found = r;
        break;
      }
    }
    if(!found)
    {
      return IDataRecordPtr();
    }
    level = found->getChildren();
  }
  return found;
}

void DVXDataModel::clearDataRecords()
{
  m_Records.clear();
  // Ids start again at 0 for the next record added; dimensions and metadata stay.
  m_NextGuid = 0;
}

void DVXDataModel::addUserMetaData(const std::string& key, const IDVXArrayPtr& value)
{
  if(key.empty() || !value)
  {
    return;
  }
  for(auto& entry : m_UserMetaData)
  {
    if(entry.first == key)
    {
      // An existing key keeps its place in the order and gets the new value, so keys stay unique.
      entry.second = value;
      return;
    }
  }
  m_UserMetaData.emplace_back(key, value);
}

IDVXArrayPtr DVXDataModel::getUserMetaData(const std::string& key) const
{
  for(const auto& entry : m_UserMetaData)
  {
    if(entry.first == key)
    {
      return entry.second;
    }
  }
  return IDVXArrayPtr();
}

bool DVXDataModel::isValid(std::string& message) const
{
  // The checks stop at the first gap, so message names one problem at a time.
  if(m_ModelType.empty())
  {
    message = "The data model has no file type.";
    return false;
  }
  if(m_Dimensions.empty())
  {
    message = "The data model has no data dimensions.";
    return false;
  }
  if(m_Records.empty())
  {
    message = "The data model has no data records.";
    return false;
  }
  if(!m_RequiredMetaData)
  {
    message = "The data model has no required meta data.";
    return false;
  }
  message.clear();
  return true;
}
