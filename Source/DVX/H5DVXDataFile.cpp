// The archive file: opening, creating and closing, and the model stored as
// plain groups and attributes. A new model is written beside the old one and
// swapped in only when complete, so a failed write leaves the stored model intact.
#include "DVX/H5DVXDataFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "DVX/DVXArchiveSignal.h"
#include "DVX/DVXAsciiStringData.h"
#include "DVX/DVXConstants.h"
#include "DVX/DVXDataDimension.h"
#include "DVX/DVXDataModel.h"
#include "DVX/DVXDataRecord.h"
#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXLogger.h"
#include "DVX/DVXTimeStamp.h"
#include "DVX/H5DVXRequiredMetaData.h"
#include "DVX/H5KeptWritesDriver.h"
#include "DVX/H5Lite.h"
#include "DVX/H5Utilities.h"
#include "DVX/IDVXArray.h"

namespace
{
const std::string ModelGroup = "/" + DVX::DataModel;
const std::string MetaGroup = "/" + DVX::MetaData;
const std::string ModelGroupNew = "/" + DVX::DataModel + " (writing)";
const std::string MetaGroupNew = "/" + DVX::MetaData + " (writing)";

// RAII holder of one group id.
class Group
{
public:
  explicit Group(hid_t id)
  : m_Id(id)
  {
  }
  ~Group()
  {
    if(m_Id >= 0)
    {
      H5Gclose(m_Id);
    }
  }
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  hid_t id() const { return m_Id; }
  bool valid() const { return m_Id >= 0; }

private:
  hid_t m_Id;
};

hid_t createGroup(hid_t loc, const std::string& name, bool trackAttributeOrder)
{
  hid_t gcpl = H5Pcreate(H5P_GROUP_CREATE);
  if(gcpl < 0)
  {
    return -1;
  }
  H5Pset_link_creation_order(gcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
  if(trackAttributeOrder)
  {
    H5Pset_attr_creation_order(gcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
  }
  hid_t g = H5Gcreate2(loc, name.c_str(), H5P_DEFAULT, gcpl, H5P_DEFAULT);
  H5Pclose(gcpl);
  return g;
}

herr_t writeInt(hid_t obj, const std::string& name, int32_t value)
{
  return H5Lite::writeAttribute(obj, name, H5T_NATIVE_INT32, {}, &value);
}

herr_t writeFloat(hid_t obj, const std::string& name, float value)
{
  return H5Lite::writeAttribute(obj, name, H5T_NATIVE_FLOAT, {}, &value);
}

herr_t writeText(hid_t obj, const std::string& name, const std::string& value)
{
  return H5Lite::writeStringAttribute(obj, ".", name, value);
}

// Reads a one-element numeric attribute into a temporary; value changes only on success.
template <typename T>
bool readNumber(hid_t obj, const std::string& name, hid_t memType, T& value)
{
  if(H5Lite::findAttribute(obj, name) != 1)
  {
    return false;
  }
  hid_t attr = H5Aopen(obj, name.c_str(), H5P_DEFAULT);
  if(attr < 0)
  {
    return false;
  }
  bool ok = false;
  hid_t space = H5Aget_space(attr);
  if(space >= 0 && H5Sget_simple_extent_npoints(space) == 1)
  {
    T tmp{};
    if(H5Aread(attr, memType, &tmp) >= 0)
    {
      value = tmp;
      ok = true;
    }
  }
  if(space >= 0)
  {
    H5Sclose(space);
  }
  H5Aclose(attr);
  return ok;
}

bool readInt(hid_t obj, const std::string& name, int32_t& value)
{
  return readNumber(obj, name, H5T_NATIVE_INT32, value);
}

bool readText(hid_t obj, const std::string& name, std::string& value)
{
  return H5Lite::readStringAttribute(obj, ".", name, value) >= 0;
}

// Members of a group named by their position ("0", "1", ...), in that order.
std::vector<std::string> numberedMembers(hid_t loc, const std::string& path)
{
  std::vector<std::string> names = H5Utilities::getGroupMemberNames(loc, path);
  std::vector<std::pair<long, std::string>> numbered;
  for(const std::string& n : names)
  {
    char* end = nullptr;
    long v = std::strtol(n.c_str(), &end, 10);
    if(!n.empty() && end != nullptr && *end == '\0')
    {
      numbered.emplace_back(v, n);
    }
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> result;
  for(const auto& p : numbered)
  {
    result.push_back(p.second);
  }
  return result;
}

bool writeRecord(hid_t parent, const std::string& name, const IDataRecordPtr& record)
{
  Group g(createGroup(parent, name, false));
  if(!g.valid())
  {
    return false;
  }
  if(writeText(g.id(), DVX::DVX_NAME_TAG, record->getDataName()) < 0 ||
     writeText(g.id(), DVX::DVX_ALT_NAME_TAG, record->getAltName()) < 0 ||
     writeInt(g.id(), DVX::DVX_LUID_TAG, record->getLuid()) < 0 ||
     writeInt(g.id(), DVX::DVX_GUID_TAG, record->getGuid()) < 0)
  {
    return false;
  }
  int i = 0;
  for(const auto& child : record->getChildren())
  {
    if(!writeRecord(g.id(), std::to_string(i++), child))
    {
      return false;
    }
  }
  return true;
}

bool writeUserValue(hid_t group, const std::string& key, const IDVXArrayPtr& value)
{
  if(auto text = std::dynamic_pointer_cast<DVXAsciiStringData>(value))
  {
    return writeText(group, key, text->getValue()) >= 0;
  }
  const int32_t rank = value->getNumberOfDimensions();
  if(rank < 1 || rank > 32)
  {
    return false;
  }
  std::vector<uint64_t> sizes(static_cast<size_t>(rank));
  value->getDimensions(sizes.data());
  std::vector<hsize_t> dims(sizes.begin(), sizes.end());
  hsize_t count = 1;
  for(hsize_t d : dims)
  {
    count *= d;
  }
  // The element count is what the block really holds; refuse dimension lists that disagree.
  if(count != value->getNumberOfElements())
  {
    dims.assign(1, value->getNumberOfElements());
    count = value->getNumberOfElements();
  }
  const hid_t type = value->getDataType();
  if(type < 0)
  {
    return false;
  }
  return H5Lite::writeAttribute(group, key, type, dims, count > 0 ? value->getVoidPointer(0) : nullptr) >= 0;
}

IDVXArrayPtr readUserValue(hid_t obj, const std::string& name)
{
  hid_t attr = H5Aopen(obj, name.c_str(), H5P_DEFAULT);
  if(attr < 0)
  {
    return IDVXArrayPtr();
  }
  IDVXArrayPtr result;
  hid_t type = H5Aget_type(attr);
  hid_t space = H5Aget_space(attr);
  if(type >= 0 && space >= 0)
  {
    const H5T_class_t cls = H5Tget_class(type);
    if(cls == H5T_STRING)
    {
      std::string text;
      if(readText(obj, name, text))
      {
        result = DVXAsciiStringData::Create(text);
      }
    }
    else if(cls == H5T_INTEGER || cls == H5T_FLOAT)
    {
      std::vector<uint64_t> dims;
      if(H5Lite::getArrayDimensions(space, dims))
      {
        result.reset(H5Lite::newArrayForType(type, dims));
        if(result && result->getNumberOfElements() > 0 &&
           H5Aread(attr, result->getDataType(), result->getVoidPointer(0)) < 0)
        {
          result.reset();
        }
      }
    }
  }
  if(space >= 0)
  {
    H5Sclose(space);
  }
  if(type >= 0)
  {
    H5Tclose(type);
  }
  H5Aclose(attr);
  return result;
}

herr_t collectAttributeName(hid_t, const char* name, const H5A_info_t*, void* data)
{
  static_cast<std::vector<std::string>*>(data)->push_back(name);
  return 0;
}

std::vector<std::string> attributeNames(hid_t obj)
{
  std::vector<std::string> names;
  hsize_t idx = 0;
  // Creation order where the group tracks it, else name order.
  if(H5Aiterate2(obj, H5_INDEX_CRT_ORDER, H5_ITER_INC, &idx, collectAttributeName, &names) < 0)
  {
    names.clear();
    idx = 0;
    H5Aiterate2(obj, H5_INDEX_NAME, H5_ITER_INC, &idx, collectAttributeName, &names);
  }
  return names;
}

bool writeDimensions(hid_t modelGroup, const IDataModelPtr& model)
{
  Group dims(createGroup(modelGroup, DVX::DataDimensions, false));
  if(!dims.valid())
  {
    return false;
  }
  int i = 0;
  for(const auto& d : model->getDataDimensions())
  {
    Group g(createGroup(dims.id(), std::to_string(i++), false));
    if(!g.valid() || writeText(g.id(), DVX::DVX_NAME_TAG, d->getDimensionName()) < 0 ||
       writeText(g.id(), DVX::DVX_ALT_NAME_TAG, d->getAltName()) < 0 ||
       writeInt(g.id(), DVX::DVX_INDEX_TAG, d->getIndex()) < 0 ||
       writeInt(g.id(), DVX::DVX_COUNT_TAG, d->getCount()) < 0 ||
       writeInt(g.id(), DVX::DVX_START_VALUE_TAG, d->getStartValue()) < 0 ||
       writeInt(g.id(), DVX::DVX_END_VALUE_TAG, d->getEndValue()) < 0 ||
       writeInt(g.id(), DVX::DVX_INCREMENT_TAG, d->getIncrement()) < 0 ||
       writeInt(g.id(), DVX::DVX_UNIFORM_TAG, d->getUniform()) < 0)
    {
      return false;
    }
  }
  return true;
}

bool writeRecords(hid_t modelGroup, const IDataModelPtr& model)
{
  Group records(createGroup(modelGroup, DVX::DataRecords, false));
  if(!records.valid())
  {
    return false;
  }
  int i = 0;
  for(const auto& r : model->getDataRecords())
  {
    if(!writeRecord(records.id(), std::to_string(i++), r))
    {
      return false;
    }
  }
  return true;
}

bool writeRequiredMetaData(hid_t metaGroup, const IDataModelPtr& model)
{
  Group required(createGroup(metaGroup, DVX::RequiredMetaData, true));
  if(!required.valid())
  {
    return false;
  }
  if(IRequiredMetaDataPtr md = model->getRequiredMetaData())
  {
    // Stored in the order of the eight texts.
    const std::pair<std::string, std::string> fields[] = {
        {DVX::MD_Creator, md->getResearcherName()},
        {DVX::MD_DateCreated, md->getDateCreated()},
        {DVX::MD_DatasetName, md->getDatasetName()},
        {DVX::MD_Description, md->getDescription()},
        {DVX::MD_DistributionRights, md->getDistributionRights()},
        {DVX::MD_ReleaseNumber, md->getReleaseNumber()},
        {DVX::MD_Pedigree, md->getPedigree()},
        {DVX::MD_DerivedSourceFiles, md->getDerivedSourceFile()}};
    for(const auto& f : fields)
    {
      if(writeText(required.id(), f.first, f.second) < 0)
      {
        return false;
      }
    }
  }
  return true;
}

bool writeUserMetaData(hid_t metaGroup, const IDataModelPtr& model)
{
  Group user(createGroup(metaGroup, DVX::UserMetaData, true));
  if(!user.valid())
  {
    return false;
  }
  for(const auto& entry : model->getUserMetaDataEntries())
  {
    if(!writeUserValue(user.id(), entry.first, entry.second))
    {
      return false;
    }
  }
  return true;
}

bool writeModel(hid_t fileId, const IDataModelPtr& model)
{
  Group modelGroup(createGroup(fileId, ModelGroupNew, false));
  if(!modelGroup.valid())
  {
    return false;
  }
  std::string root = model->getDataRoot();
  if(!root.empty() && root.back() == '/')
  {
    root.pop_back();
  }
  if(writeFloat(modelGroup.id(), DVX::ModelVersion, model->getModelVersion()) < 0 ||
     writeText(modelGroup.id(), DVX::ModelType, model->getModelType()) < 0 ||
     writeText(modelGroup.id(), DVX::DataRoot, root) < 0 || !writeDimensions(modelGroup.id(), model) ||
     !writeRecords(modelGroup.id(), model))
  {
    return false;
  }
  Group meta(createGroup(fileId, MetaGroupNew, false));
  return meta.valid() && writeRequiredMetaData(meta.id(), model) && writeUserMetaData(meta.id(), model);
}

// Records nest a few levels deep; a deeper chain is a damaged or hostile file.
const size_t MaxRecordDepth = 64;

// The record groups read so far, by file and address: the records form a tree, so a
// group met twice (a link back to an ancestor, or two links to one group) would
// make the walk endless or exponential.
struct RecordWalk
{
  std::set<std::pair<unsigned long, haddr_t>> seen;
  size_t depth = 0;
};

IDataRecordPtr readRecord(hid_t parentGroup, const std::string& name, const IDataModelPtr& model,
                          const IDataRecordPtr& parent, bool& ok, RecordWalk& walk)
{
  Group g(H5Gopen2(parentGroup, name.c_str(), H5P_DEFAULT));
  if(!g.valid())
  {
    ok = false;
    return IDataRecordPtr();
  }
  H5O_info_t info;
  if(walk.depth >= MaxRecordDepth || H5Oget_info2(g.id(), &info, H5O_INFO_BASIC) < 0 ||
     !walk.seen.insert({info.fileno, info.addr}).second)
  {
    ok = false;
    return IDataRecordPtr();
  }
  std::string recName;
  std::string altName;
  int32_t luid = 0;
  int32_t guid = -1;
  if(!readText(g.id(), DVX::DVX_NAME_TAG, recName))
  {
    ok = false;
    return IDataRecordPtr();
  }
  readText(g.id(), DVX::DVX_ALT_NAME_TAG, altName);
  readInt(g.id(), DVX::DVX_LUID_TAG, luid);
  readInt(g.id(), DVX::DVX_GUID_TAG, guid);
  DVXDataRecord::Pointer record = DVXDataRecord::New(luid, recName, altName);
  model->addDataRecord(record, parent);
  if(guid >= 0)
  {
    record->setGuid(guid);
  }
  ++walk.depth;
  for(const std::string& child : numberedMembers(g.id(), "."))
  {
    readRecord(g.id(), child, model, record, ok, walk);
    if(!ok)
    {
      break;
    }
  }
  --walk.depth;
  return record;
}

IDataModelPtr readModel(hid_t fileId)
{
  if(!H5Utilities::isGroup(fileId, ModelGroup))
  {
    return IDataModelPtr();
  }
  Group modelGroup(H5Gopen2(fileId, ModelGroup.c_str(), H5P_DEFAULT));
  if(!modelGroup.valid())
  {
    return IDataModelPtr();
  }
  float version = 0.0f;
  std::string type;
  std::string root;
  if(!readNumber(modelGroup.id(), DVX::ModelVersion, H5T_NATIVE_FLOAT, version) ||
     !readText(modelGroup.id(), DVX::ModelType, type) || !readText(modelGroup.id(), DVX::DataRoot, root))
  {
    return IDataModelPtr();
  }
  DVXDataModel::Pointer model = DVXDataModel::New(version, type, root);
  const std::string dimsPath = DVX::DataDimensions;
  for(const std::string& name : numberedMembers(modelGroup.id(), dimsPath))
  {
    Group g(H5Gopen2(modelGroup.id(), (dimsPath + "/" + name).c_str(), H5P_DEFAULT));
    std::string dimName;
    std::string altName;
    int32_t v[6] = {0, 0, 0, 0, 1, 1};
    if(!g.valid() || !readText(g.id(), DVX::DVX_NAME_TAG, dimName) || !readInt(g.id(), DVX::DVX_INDEX_TAG, v[0]) ||
       !readInt(g.id(), DVX::DVX_COUNT_TAG, v[1]) || !readInt(g.id(), DVX::DVX_START_VALUE_TAG, v[2]) ||
       !readInt(g.id(), DVX::DVX_END_VALUE_TAG, v[3]) || !readInt(g.id(), DVX::DVX_INCREMENT_TAG, v[4]) ||
       !readInt(g.id(), DVX::DVX_UNIFORM_TAG, v[5]))
    {
      return IDataModelPtr();
    }
    readText(g.id(), DVX::DVX_ALT_NAME_TAG, altName);
    model->addDataDimension(DVXDataDimension::New(dimName, altName, v[0], v[1], v[2], v[3], v[4], v[5]));
  }
  {
    Group records(H5Gopen2(modelGroup.id(), DVX::DataRecords.c_str(), H5P_DEFAULT));
    if(!records.valid())
    {
      return IDataModelPtr();
    }
    bool ok = true;
    RecordWalk walk;
    for(const std::string& name : numberedMembers(records.id(), "."))
    {
      readRecord(records.id(), name, model, IDataRecordPtr(), ok, walk);
      if(!ok)
      {
        break;
      }
    }
    if(!ok)
    {
      return IDataModelPtr();
    }
  }
  const std::string requiredPath = "/" + DVX::RequiredMetaDataPath;
  if(H5Utilities::isGroup(fileId, requiredPath))
  {
    Group g(H5Gopen2(fileId, requiredPath.c_str(), H5P_DEFAULT));
    std::map<std::string, std::string> values;
    for(const std::string& name : attributeNames(g.id()))
    {
      std::string text;
      if(readText(g.id(), name, text))
      {
        values[name] = text;
      }
    }
    H5DVXRequiredMetaData::Pointer md = H5DVXRequiredMetaData::New();
    md->setFromKeyValueMap(values);
    model->setRequiredMetaData(md);
  }
  const std::string userPath = "/" + DVX::UserMetaDataPath;
  if(H5Utilities::isGroup(fileId, userPath))
  {
    Group g(H5Gopen2(fileId, userPath.c_str(), H5P_DEFAULT));
    for(const std::string& name : attributeNames(g.id()))
    {
      IDVXArrayPtr value = readUserValue(g.id(), name);
      if(value)
      {
        model->addUserMetaData(name, value);
      }
    }
  }
  return model;
}

herr_t findLockFailure(unsigned, const H5E_error2_t* error, void* found)
{
  if(error->min_num == H5E_CANTLOCKFILE)
  {
    *static_cast<bool*>(found) = true;
  }
  return 0;
}

// Whether the open that just failed was refused because another process holds
// the file's lock.
bool openRefusedByLock()
{
  bool found = false;
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, findLockFailure, &found);
  return found;
}

std::string inUseText(const std::string& path)
{
  return "The archive is in use by another program: " + path;
}

void reportInUse(const std::string& path)
{
  DVXLogger::instance()->writeLine(DVXTimeStamp::now() + inUseText(path));
}

// The archive named by the line of a program that the library stops
// (DVXArchiveSignal) while it is being opened; an archive that opens keeps
// the watch until its close.
class ArchiveWatch
{
public:
  explicit ArchiveWatch(const std::string& path)
  : m_Path(path)
  {
    DVXArchiveSignal::archiveOpened(path);
  }
  ~ArchiveWatch()
  {
    if(m_Watching)
    {
      DVXArchiveSignal::archiveClosed(m_Path);
    }
  }
  ArchiveWatch(const ArchiveWatch&) = delete;
  ArchiveWatch& operator=(const ArchiveWatch&) = delete;
  void handOver() { m_Watching = false; }

private:
  std::string m_Path;
  bool m_Watching = true;
};

// The reason an archive is not opened or created when its file driver could
// not be installed: without it the first write that a full disk refuses would
// reach the HDF5 library, which cannot recover and crashes the program.
std::string driverRefusal(const std::string& path, bool creating)
{
  return std::string("The archive cannot be ") + (creating ? "created" : "opened") + ": the HDF5 library did not take the file driver that keeps a full disk "
         "from crashing the program: " + path;
}

// The file-access list of every archive: the driver for full disks on it, or
// negative (whyNot set and logged) when it could not be made or installed.
hid_t archiveAccessList(const std::string& path, bool creating, std::string& whyNot)
{
  hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
  if(fapl >= 0 && H5KeptWritesDriver::setOn(fapl) >= 0)
  {
    return fapl;
  }
  if(fapl >= 0)
  {
    H5Pclose(fapl);
  }
  whyNot = driverRefusal(path, creating);
  DVXLogger::instance()->writeLine(DVXTimeStamp::now() + whyNot);
  return -1;
}

// Whether another opener holds the lock HDF5 takes on an archive. Creating an
// archive truncates the file before HDF5 asks for the lock, so an existing
// file is tried first, with the same kind of lock, and left alone when held.
bool heldByAnotherOpener(const std::string& path)
{
  const char* locking = std::getenv("HDF5_USE_FILE_LOCKING");
  if(locking != nullptr && std::string(locking) == "FALSE")
  {
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if(fd < 0)
  {
    return false; // nothing there yet, or nothing HDF5 could lock either
  }
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd); // also drops the lock when it was taken
  return held;
}

void deleteIfPresent(hid_t fileId, const std::string& path)
{
  if(H5Utilities::objectExists(fileId, path))
  {
    H5Ldelete(fileId, path.c_str(), H5P_DEFAULT);
  }
}
// Room a file must have beyond its metadata cache (clean entries counted too)
// before the cache is written out.
const unsigned long long FlushMargin = 64 * 1024;

// Whether the disk has room for all that a flush of the file can write and
// for roomAfter bytes more (true when the disk does not say). A flush that
// fails part-way leaves the file on disk as it stood in the middle of it (the
// file driver keeps the rest from the disk), so a writer that must leave a
// whole file asks first.
bool roomToFlush(hid_t fileId, unsigned long long roomAfter)
{
  uint64_t free = 0;
  size_t maxSize = 0, minClean = 0, current = 0;
  int entries = 0;
  if(!H5KeptWritesDriver::freeBytes(fileId, free) ||
     H5Fget_mdc_size(fileId, &maxSize, &minClean, &current, &entries) < 0)
  {
    return true; // nothing to go by
  }
  return free >= static_cast<unsigned long long>(current) + FlushMargin + roomAfter;
}
// Whether closing fileId writes out what the library holds for the file: the
// last open of the file in this process, of a file open for writing (another
// open of it, also a read-only one, shares its writes and writes them out).
bool closingWritesOut(hid_t fileId)
{
  unsigned intent = 0;
  return H5Fget_obj_count(fileId, H5F_OBJ_FILE) == 1 && H5Fget_intent(fileId, &intent) >= 0 &&
         (intent & H5F_ACC_RDWR) != 0;
}
} // namespace

H5DVXDataFile::H5DVXDataFile(const std::string& path, bool readOnly)
: m_Filename(path)
, m_ReadOnly(readOnly)
{
}

H5DVXDataFile::~H5DVXDataFile()
{
  closeFile(false);
}

IDataFile::Pointer H5DVXDataFile::OpenFile(const std::string& path, bool readOnly)
{
  std::string whyNot;
  return OpenFile(path, readOnly, whyNot);
}

IDataFile::Pointer H5DVXDataFile::OpenFile(const std::string& path, bool readOnly, std::string& whyNot)
{
  H5Utilities::ErrorPrintingOff quiet;
  if(!DVXFileSystemPath::isFile(path))
  {
    whyNot = "The file does not exist: " + path;
    return IDataFile::Pointer();
  }
  // The library reads the file from its first probe on; a program it stops
  // from here names this archive.
  ArchiveWatch watch(path);
  if(H5Fis_hdf5(path.c_str()) <= 0)
  {
    whyNot = "The file is not an archive: " + path;
    return IDataFile::Pointer();
  }
  // HDF5's file lock keeps a writer and any other opener out of one archive at
  // the same time (a window may hold its archive read-write for a whole
  // session). Asked for explicitly so the protection does not hang on how the
  // library was built; the HDF5_USE_FILE_LOCKING environment variable still
  // overrides it.
  // A write that fails (a full disk) is kept from the library, which cannot
  // recover from one; the programs ask the driver after they flush. Without
  // the driver the archive is not opened at all.
  hid_t fapl = archiveAccessList(path, false, whyNot);
  if(fapl < 0)
  {
    return IDataFile::Pointer();
  }
  H5Pset_file_locking(fapl, true, true);
  hid_t fid = H5Fopen(path.c_str(), readOnly ? H5F_ACC_RDONLY : H5F_ACC_RDWR, fapl);
  const bool locked = fid < 0 && openRefusedByLock();
  H5Pclose(fapl);
  if(fid < 0)
  {
    if(locked)
    {
      reportInUse(path);
      whyNot = inUseText(path);
    }
    else
    {
      whyNot = std::string("The archive cannot be opened for ") + (readOnly ? "reading: " : "reading and writing: ") + path;
    }
    return IDataFile::Pointer();
  }
  std::shared_ptr<H5DVXDataFile> file(new H5DVXDataFile(path, readOnly));
  file->m_FileId = fid;
  // From here on the file's close ends the watch.
  watch.handOver();
  if(file->readDataModel() < 0)
  {
    whyNot = "The file holds no archive data model: " + path;
    return IDataFile::Pointer(); // the destructor closes the file
  }
  return file;
}

bool H5DVXDataFile::isInUseByAnotherProgram(const std::string& path)
{
  return heldByAnotherOpener(path);
}

std::string H5DVXDataFile::inUseRefusal(const std::string& path)
{
  if(!heldByAnotherOpener(path))
  {
    return std::string();
  }
  reportInUse(path);
  return inUseText(path);
}

IDataFile::Pointer H5DVXDataFile::CreateFileWithModel(const std::string& path, const IDataModelPtr& model)
{
  std::string writeFailure;
  return CreateFileWithModel(path, model, writeFailure);
}

IDataFile::Pointer H5DVXDataFile::CreateFileWithModel(const std::string& path, const IDataModelPtr& model,
                                                      std::string& writeFailure)
{
  if(!model || path.empty())
  {
    return IDataFile::Pointer();
  }
  if(heldByAnotherOpener(path))
  {
    reportInUse(path);
    return IDataFile::Pointer();
  }
  ArchiveWatch watch(path);
  hid_t fid = -1;
  {
    H5Utilities::ErrorPrintingOff quiet;
    // The archive driver, as for every archive: a write the disk refuses
    // never reaches the library, and a later open in this process shares it.
    // Without it no file is created (nor an existing one truncated).
    std::string whyNot;
    hid_t fapl = archiveAccessList(path, true, whyNot);
    if(fapl < 0)
    {
      writeFailure = whyNot;
      return IDataFile::Pointer();
    }
    hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    H5Pset_link_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    H5KeptWritesDriver::takeOpenFailure();
    fid = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl);
    H5Pclose(fapl);
    H5Pclose(fcpl);
  }
  if(fid < 0)
  {
    // The system's reason when it refused the file itself (a missing or
    // read-only folder); none is made up for a failure inside the library.
    const std::string refused = H5KeptWritesDriver::takeOpenFailure();
    if(!refused.empty())
    {
      writeFailure = refused;
    }
    return IDataFile::Pointer();
  }
  std::shared_ptr<H5DVXDataFile> file(new H5DVXDataFile(path, false));
  file->m_FileId = fid;
  // From here on the file's close ends the watch.
  watch.handOver();
  file->m_DataModel = model;
  bool ok = file->writeDataModel() >= 0;
  const std::string root = model->getDataRoot();
  if(ok && !root.empty())
  {
    ok = H5Utilities::createGroupsFromPath("/" + root, fid) >= 0;
  }
  if(!ok || file->flushFileLeavingRoom(0) < 0)
  {
    // Not even the model fits (or could be written): no half-made file stays.
    writeFailure = file->writeFailure();
    file->discardFile();
    return IDataFile::Pointer();
  }
  return file;
}

int32_t H5DVXDataFile::writeDataModel()
{
  if(m_FileId < 0 || m_ReadOnly || !m_DataModel)
  {
    return -1;
  }
  H5Utilities::ErrorPrintingOff quiet;
  deleteIfPresent(m_FileId, ModelGroupNew);
  deleteIfPresent(m_FileId, MetaGroupNew);
  if(!writeModel(m_FileId, m_DataModel))
  {
    deleteIfPresent(m_FileId, ModelGroupNew);
    deleteIfPresent(m_FileId, MetaGroupNew);
    return -1;
  }
  deleteIfPresent(m_FileId, ModelGroup);
  deleteIfPresent(m_FileId, MetaGroup);
  if(H5Lmove(m_FileId, ModelGroupNew.c_str(), m_FileId, ModelGroup.c_str(), H5P_DEFAULT, H5P_DEFAULT) < 0 ||
     H5Lmove(m_FileId, MetaGroupNew.c_str(), m_FileId, MetaGroup.c_str(), H5P_DEFAULT, H5P_DEFAULT) < 0)
  {
    return -1;
  }
  // A model that stays in the library's caches is not stored yet; it is
  // written only when it fits whole.
  return flushWithRoomFor(0) < 0 ? -1 : 0;
}

int32_t H5DVXDataFile::readDataModel()
{
  if(m_FileId < 0)
  {
    return -1;
  }
  H5Utilities::ErrorPrintingOff quiet;
  IDataModelPtr model = readModel(m_FileId);
  if(!model)
  {
    return -1;
  }
  m_DataModel = model;
  return 0;
}

int32_t H5DVXDataFile::closeFile(bool saveModel)
{
  if(m_FileId < 0)
  {
    return 0;
  }
  int32_t status = 0;
  if(saveModel && !m_ReadOnly)
  {
    status = writeDataModel();
  }
  if(closingWritesOut(m_FileId))
  {
    // A close cut short in the middle of its writes leaves a file no program
    // can read, so they go to the disk together once it has given the room
    // for them. Refused, the file on disk stays as its last flush left it and
    // the failure is the disk's; writes that fit are never refused, however
    // little room is left.
    H5KeptWritesDriver::holdWritesForClose(m_FileId);
  }
  std::string failure;
  if(H5KeptWritesDriver::close(m_FileId, failure) < 0)
  {
    status = -1;
  }
  m_FileId = -1;
  DVXArchiveSignal::archiveClosed(m_Filename);
  if(!failure.empty())
  {
    // What was kept from the disk is lost with the close.
    status = -1;
    if(m_WriteFailure.empty())
    {
      m_WriteFailure = failure;
    }
  }
  return status;
}

int32_t H5DVXDataFile::flushFile()
{
  if(m_FileId < 0 || m_ReadOnly)
  {
    return -1;
  }
  if(H5Fflush(m_FileId, H5F_SCOPE_LOCAL) < 0)
  {
    H5Eclear2(H5E_DEFAULT);
    return -1;
  }
  return H5KeptWritesDriver::writeFailure(m_FileId).empty() ? 0 : -1;
}

int32_t H5DVXDataFile::flushWithRoomFor(unsigned long long roomAfter)
{
  if(m_FileId < 0 || m_ReadOnly)
  {
    return -1;
  }
  if(!roomToFlush(m_FileId, roomAfter))
  {
    // Refused as the disk would refuse it, but before a byte is written.
    if(m_WriteFailure.empty())
    {
      m_WriteFailure = std::strerror(ENOSPC);
    }
    return -1;
  }
  return flushFile();
}

int32_t H5DVXDataFile::flushFileLeavingRoom(uint64_t roomAfter)
{
  // Room is kept for the caller's next writes and for the file's ending (its
  // model written again and closed), so that a run stopped here can still end.
  return flushWithRoomFor(roomAfter + FlushMargin);
}

std::string H5DVXDataFile::writeFailure() const
{
  if(!m_WriteFailure.empty() || m_FileId < 0)
  {
    return m_WriteFailure;
  }
  return H5KeptWritesDriver::writeFailure(m_FileId);
}

int32_t H5DVXDataFile::discardFile()
{
  if(m_ReadOnly)
  {
    // Never removes what it only reads.
    closeFile(false);
    return -1;
  }
  if(m_FileId >= 0)
  {
    H5Utilities::ErrorPrintingOff quiet;
    // The library's last writes (closing the file) stay off the disk.
    H5KeptWritesDriver::keepLaterWrites(m_FileId);
    std::remove(m_Filename.c_str());
    std::string failure;
    H5KeptWritesDriver::close(m_FileId, failure);
    m_FileId = -1;
    DVXArchiveSignal::archiveClosed(m_Filename);
  }
  else
  {
    std::remove(m_Filename.c_str());
  }
  return DVXFileSystemPath::exists(m_Filename) ? -1 : 0;
}
