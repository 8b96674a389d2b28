// HDF5 group and object helpers.
#include "DVX/H5Utilities.h"

#include "DVX/DVXFileSystemPath.h"

#include <algorithm>

namespace H5Utilities
{
// Silences HDF5's error printing for a scope and, on top of that, answers questions about paths
// and creates groups. The guard saves the current handler and puts it back when destroyed, so
// nested guards must end in reverse order, as local objects do. objectExists walks a path link by
// link, isGroup builds on it, and both creating groups and listing members rely on isGroup to turn
// away other objects.
ErrorPrintingOff::ErrorPrintingOff()
{
  H5Eget_auto2(H5E_DEFAULT, &m_Func, &m_ClientData);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

ErrorPrintingOff::~ErrorPrintingOff()
{
  H5Eset_auto2(H5E_DEFAULT, m_Func, m_ClientData);
}

namespace
{
// Returning 0 tells H5Literate to go on with the next link.
herr_t collectName(hid_t, const char* name, const H5L_info_t*, void* data)
{
  static_cast<std::vector<std::string>*>(data)->push_back(name);
  return 0;
}
} // namespace

bool objectExists(hid_t locId, const std::string& path)
{
  if(locId < 0 || path.empty())
  {
    return false;
  }
  ErrorPrintingOff quiet;
  const bool absolute = path[0] == '/';
  std::string current = absolute ? "" : ".";
  for(const std::string& part : DVXFileSystemPath::splitNames(path))
  {
    if(part == ".")
    {
      continue;
    }
    current += "/" + part;
    const std::string name = absolute ? current : current.substr(2);
    // H5Lexists fails when an earlier link is missing, so each prefix is tested in turn:
    // "/Data/12" asks for "/Data", then "/Data/12". A relative "a/b" is built as "./a/b" and loses
    // its first two characters.
    if(H5Lexists(locId, name.c_str(), H5P_DEFAULT) <= 0)
    {
      return false;
    }
  }
  // Every link is there; make sure the last one leads to an object.
  return path == "/" || path == "." || H5Oexists_by_name(locId, path.c_str(), H5P_DEFAULT) > 0;
}

bool isGroup(hid_t locId, const std::string& path)
{
  if(!objectExists(locId, path))
  {
    return false;
  }
  ErrorPrintingOff quiet;
  hid_t obj = H5Oopen(locId, path.c_str(), H5P_DEFAULT);
  if(obj < 0)
  {
    return false;
  }
  const bool group = H5Iget_type(obj) == H5I_GROUP;
  H5Oclose(obj);
  return group;
}

herr_t createGroupsFromPath(const std::string& path, hid_t parent)
{
  if(parent < 0)
  {
    return -1;
  }
  const bool absolute = !path.empty() && path[0] == '/';
  std::string current;
  for(const std::string& part : DVXFileSystemPath::splitNames(path))
  {
    if(part == ".")
    {
      continue;
    }
    // A relative path gets no leading slash, which would make HDF5 start at the file's root
    // instead of parent.
    current += (absolute || !current.empty()) ? "/" + part : part;
    if(objectExists(parent, current))
    {
      if(!isGroup(parent, current))
      {
        return -1;
      }
      continue;
    }
    hid_t g = H5Gcreate2(parent, current.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if(g < 0)
    {
      // Groups made for earlier parts of the path stay in the file.
      return -1;
    }
    H5Gclose(g);
  }
  return 0;
}

std::vector<std::string> getGroupMemberNames(hid_t locId, const std::string& path)
{
  std::vector<std::string> names;
  if(!isGroup(locId, path))
  {
    return names;
  }
  ErrorPrintingOff quiet;
  hid_t g = H5Gopen2(locId, path.c_str(), H5P_DEFAULT);
  if(g < 0)
  {
    return names;
  }
  hsize_t idx = 0;
  if(H5Literate(g, H5_INDEX_NAME, H5_ITER_INC, &idx, collectName, &names) < 0)
  {
    // A broken iteration may have collected some names; they are dropped so that no partial list
    // is returned.
    names.clear();
  }
  H5Gclose(g);
  // Byte order puts "10" before "9", so numeric names do not come out in numeric order.
  std::sort(names.begin(), names.end());
  return names;
}
} // namespace H5Utilities
