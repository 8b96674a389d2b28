// The file driver every archive is opened and created with: HDF5's POSIX
// driver, except when a write into the file fails (a full disk, an I/O error).
// The HDF5 library of this platform does not recover from a failed write: the
// file can then neither be flushed nor closed, and the library crashes when the
// process ends. This driver therefore never hands a failed write to the
// library. From the first failure on, the file on disk is left as it stood:
// that write and every later one are kept in memory, where the library's reads
// find them, so the library goes on with a consistent view and closes the file
// normally. The failure is kept for the program (H5DVXDataFile::writeFailure).
// The driver also tells how much room the file's disk has left, so that a
// writer can stop before the disk is full, and keeps the last writes of a file
// that is given up from the disk.
#pragma once

#include <cstdint>
#include <string>

#include <hdf5.h>

namespace H5KeptWritesDriver
{
// Makes fapl use the driver (registering it with the library when needed);
// negative on failure. A file is shared by all its opens in the process.
herr_t setOn(hid_t fapl);

// Why a write into the open file fileId failed ("No space left on device"),
// or "" while every write has gone to the file (and for a file opened with
// another driver). Once set it stays until the file is closed.
std::string writeFailure(hid_t fileId);

// The bytes the disk that holds the file has free for it. False when it
// cannot tell (another driver, a file system that does not say).
bool freeBytes(hid_t fileId, uint64_t& bytes);

// From now on every write into the file is kept from the disk, as after a
// failed write but without naming a failure: for a file that is given up,
// whose last writes (closing it) must not land on the disk. False for a file
// of another driver.
bool keepLaterWrites(hid_t fileId);

// From now on every write into the file is held in memory until the file's
// close, which writes them all once the disk has given the room for them
// (fallocate), or none when it refuses: for the last close of a file open
// for writing, whose writes (what the library still holds, the superblock
// marked closed) are whole or are not at all. A refusal is the disk's own
// ("No space left on device"), kept as the file's failure, and the file stays
// as it stood. False for a file of another driver.
bool holdWritesForClose(hid_t fileId);

// Why the last open of a file through the driver on this thread was refused,
// in the system's words ("No such file or directory", "Permission denied"),
// "" when it was not refused or the system gave no reason; the reason is
// forgotten once taken. Take it before an H5Fcreate or H5Fopen (so that no
// earlier one is left) and right after it fails.
std::string takeOpenFailure();

// Closes fileId (H5Fclose) and sets failure to why a write into the file
// failed, also one met while closing it ("" when none did).
herr_t close(hid_t fileId, std::string& failure);

// The system's reason of a refused write on an error stack as HDF5's POSIX
// driver leaves it ("... errno = 28, error message = 'No space left on
// device'"), "" when the stack holds none (exposed for the tests).
std::string refusedWriteOn(hid_t errorStack);
} // namespace H5KeptWritesDriver
