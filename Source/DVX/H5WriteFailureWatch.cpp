// Recording refused file writes from HDF5's automatic error reporting.
#include "DVX/H5WriteFailureWatch.h"

#include <cstdlib>
#include <cstring>

namespace H5Utilities
{
namespace
{
// The innermost watch held on this thread.
thread_local WriteFailureWatch* t_Innermost = nullptr;

// Catches refused writes by standing in as the thread's automatic HDF5 error handler while a watch
// lives. Watches form a chain per thread, from t_Innermost outward through m_Outer, and must be
// destroyed in reverse order of creation. When a library call fails, the handler searches the
// error stack for a system error; a reason found there is recorded in the watch and those around
// it, and other errors go to the handler that was installed before.
struct Search
{
  std::string reason;
  bool found = false;
};

// The file drivers report a refused system call as an I/O error whose text
// carries ", errno = N, error message = '...'".
herr_t findRefusedWrite(unsigned, const H5E_error2_t* error, void* data)
{
  Search& search = *static_cast<Search*>(data);
  if(search.found || error->maj_num != H5E_IO || error->min_num == H5E_READERROR || error->desc == nullptr)
  {
    return 0;
  }
  const std::string desc = error->desc;
  const std::string::size_type errnoAt = desc.find("errno = ");
  // I/O entries without an errno only pass a failure on; the walk continues to the one naming the
  // system's error.
  if(errnoAt == std::string::npos)
  {
    return 0;
  }
  search.found = true;
  const std::string messageKey = "error message = '";
  const std::string::size_type messageAt = desc.find(messageKey, errnoAt);
  if(messageAt != std::string::npos)
  {
    const std::string::size_type begin = messageAt + messageKey.size();
    const std::string::size_type end = desc.find('\'', begin);
    if(end != std::string::npos && end > begin)
    {
      search.reason = desc.substr(begin, end - begin);
      return 0;
    }
  }
  // Reached when the quoted message is missing, empty or unclosed. The 8 skips "errno = ", so
  // "errno = 28, ..." gives 28, whose text strerror supplies.
  const int code = std::atoi(desc.c_str() + errnoAt + 8);
  search.reason = code != 0 ? std::string(std::strerror(code)) : std::string("the file could not be written");
  return 0;
}
} // namespace

WriteFailureWatch::WriteFailureWatch()
{
  // The old handler must be read before this one replaces it, or the destructor would restore the
  // wrong one.
  H5Eget_auto2(H5E_DEFAULT, &m_SavedFunc, &m_SavedData);
  m_Outer = t_Innermost;
  t_Innermost = this;
  H5Eset_auto2(H5E_DEFAULT, &WriteFailureWatch::onError, this);
}

WriteFailureWatch::~WriteFailureWatch()
{
  H5Eset_auto2(H5E_DEFAULT, m_SavedFunc, m_SavedData);
  t_Innermost = m_Outer;
}

void WriteFailureWatch::clear()
{
  // Outer watches keep their own record of the same failure.
  m_Failed = false;
  m_Reason.clear();
}

bool WriteFailureWatch::failedOnThisThread()
{
  // The whole chain is searched because an inner watch may have been cleared, or begun after the
  // failure.
  for(const WriteFailureWatch* w = t_Innermost; w != nullptr; w = w->m_Outer)
  {
    if(w->m_Failed)
    {
      return true;
    }
  }
  return false;
}

void WriteFailureWatch::noteRefusal(const std::string& reason)
{
  if(t_Innermost != nullptr)
  {
    t_Innermost->record(reason);
  }
}

H5E_auto2_t WriteFailureWatch::quietHandler(void** clientData)
{
  *clientData = t_Innermost;
  return t_Innermost != nullptr ? &WriteFailureWatch::onErrorQuietly : nullptr;
}

std::string WriteFailureWatch::refusedWriteOn(hid_t errorStack)
{
  Search search;
  H5Ewalk2(errorStack, H5E_WALK_DOWNWARD, findRefusedWrite, &search);
  if(search.found && search.reason.empty())
  {
    // Callers take "" to mean no refused write, so one that was found must never have an empty
    // reason.
    search.reason = "the file could not be written";
  }
  return search.reason;
}

void WriteFailureWatch::record(const std::string& reason)
{
  for(WriteFailureWatch* w = this; w != nullptr; w = w->m_Outer)
  {
    // The first reason stays until clear(); later refusals do not overwrite it.
    if(!w->m_Failed)
    {
      w->m_Failed = true;
      w->m_Reason = reason;
    }
  }
}

herr_t WriteFailureWatch::onError(hid_t errorStack, void* watch)
{
  auto* self = static_cast<WriteFailureWatch*>(watch);
  const std::string reason = refusedWriteOn(errorStack);
  if(!reason.empty())
  {
    self->record(reason);
    return 0;
  }
  if(self->m_SavedFunc != nullptr)
  {
    // With nested watches this is the outer watch's onError, which passes the error on in turn
    // until the handler from before the first watch prints it.
    return self->m_SavedFunc(errorStack, self->m_SavedData);
  }
  return 0;
}

herr_t WriteFailureWatch::onErrorQuietly(hid_t errorStack, void* watch)
{
  const std::string reason = refusedWriteOn(errorStack);
  if(!reason.empty())
  {
    static_cast<WriteFailureWatch*>(watch)->record(reason);
  }
  return 0;
}
} // namespace H5Utilities
