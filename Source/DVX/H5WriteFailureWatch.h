// Notices a write into an HDF5 file that the system refused (a full disk, a
// quota, an I/O error) wherever in the library it happened. HDF5 often meets
// such a failure only while it empties its caches inside an unrelated call,
// and the cleanup after a failed call clears the error stack before the caller
// could look at it; a watch records the system's reason at the moment the
// failing call returns.
#pragma once

#include <string>

#include <hdf5.h>

namespace H5Utilities
{
// Watches the calling thread for the life of the object (HDF5 keeps its error
// reporting per thread). The library's own report of a refused write is not
// printed while a watch is held, since the holder names it in its own words;
// other errors print as before. Watches nest; each records what happens while
// it is held. ErrorPrintingOff keeps a watch listening.
class WriteFailureWatch
{
public:
  WriteFailureWatch();
  ~WriteFailureWatch();
  WriteFailureWatch(const WriteFailureWatch&) = delete;
  WriteFailureWatch& operator=(const WriteFailureWatch&) = delete;

  // Whether a write was refused since the watch began or was last cleared.
  bool failed() const { return m_Failed; }
  // The system's words for the first refused write ("No space left on
  // device"); empty while none failed.
  const std::string& reason() const { return m_Reason; }
  // Forgets the failure, so that the next one can be told apart.
  void clear();

  // Whether a watch held on the calling thread has seen a refused write.
  static bool failedOnThisThread();
  // Tells the watches held on the calling thread of a write refused before it
  // was tried (the disk had no room for it).
  static void noteRefusal(const std::string& reason);
  // Called by ErrorPrintingOff: what to install instead of no error handler,
  // so that a watch held on this thread still hears of failures. Null (and
  // no client data) when no watch is held.
  static H5E_auto2_t quietHandler(void** clientData);

  // The system's reason of a refused write on the error stack, empty when the
  // stack holds none (exposed for the tests of the library).
  static std::string refusedWriteOn(hid_t errorStack);

private:
  void record(const std::string& reason);
  static herr_t onError(hid_t errorStack, void* watch);
  static herr_t onErrorQuietly(hid_t errorStack, void* watch);

  H5E_auto2_t m_SavedFunc = nullptr;
  void* m_SavedData = nullptr;
  WriteFailureWatch* m_Outer = nullptr;
  bool m_Failed = false;
  std::string m_Reason;
};
} // namespace H5Utilities
