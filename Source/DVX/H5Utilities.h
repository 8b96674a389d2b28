// HDF5 group and object helpers.
#pragma once

#include <string>
#include <vector>

#include <hdf5.h>

namespace H5Utilities
{
// Creates every missing group along path ("/Data/12/3") under parent.
// Non-negative on success, negative when a part cannot be created (or exists
// as something other than a group).
herr_t createGroupsFromPath(const std::string& path, hid_t parent);

// True when every link along path exists under locId (no error printing).
bool objectExists(hid_t locId, const std::string& path);
bool isGroup(hid_t locId, const std::string& path);

// Names of the members of the group at path, in byte order; empty on failure.
std::vector<std::string> getGroupMemberNames(hid_t locId, const std::string& path);

// Switches HDF5's automatic error printing off for the life of the object and
// restores the previous setting afterwards.
class ErrorPrintingOff
{
public:
  ErrorPrintingOff();
  ~ErrorPrintingOff();
  ErrorPrintingOff(const ErrorPrintingOff&) = delete;
  ErrorPrintingOff& operator=(const ErrorPrintingOff&) = delete;

private:
  H5E_auto2_t m_Func = nullptr;
  void* m_ClientData = nullptr;
};
} // namespace H5Utilities
