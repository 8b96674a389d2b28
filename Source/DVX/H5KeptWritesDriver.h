// The file driver the archives are opened with: HDF5's POSIX driver, except
// when a write into the file fails (a full disk, an I/O error). The HDF5
// library of this platform does not recover from a failed write: the file
// can then neither be flushed nor closed, and the library crashes when the
// process ends. This driver therefore never hands a failed write to the
// library. From the first failure on, the file on disk is left as it stood:
// that write and every later one are kept in memory, where the library's
// reads find them, so the library goes on with a consistent view and closes
// the file normally. The failure is kept for the program, which asks for it
// after each flush and says what was not written.
#pragma once

#include <string>

#include <hdf5.h>

namespace H5KeptWritesDriver
{
// Makes fapl use the driver (registering it with the library when needed);
// negative on failure. Without keepFailedWrites a failed write goes to the
// library as with the POSIX driver (writeFailure still names it); a file is
// shared by all its opens and keeps the setting of the first.
herr_t setOn(hid_t fapl, bool keepFailedWrites = true);

// Why a write into the open file fileId failed ("No space left on device"),
// or "" while every write has gone to the file (and for a file opened with
// another driver). Once set it stays until the file is closed.
std::string writeFailure(hid_t fileId);

// Flushes the file and returns writeFailure(fileId), or the library's own
// message when the flush itself fails.
std::string flush(hid_t fileId);
} // namespace H5KeptWritesDriver
