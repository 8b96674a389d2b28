// The last word of a program that the HDF5 library stops on a damaged archive.
// A byte-damaged archive can make the library read through a bad pointer or
// abort deep inside a call; no program can recover from that. A program that
// installs this handler says, before it ends, which archive could not be read:
//
//   The archive '<path>' could not be read: the HDF5 library stopped on damaged data (SIGSEGV)
//
// on standard error, for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT while an
// archive is open (H5DVXDataFile tells it which). The line is made when the
// archive is opened; the handler only writes it (write(2)), then restores the
// signal's default action and raises it again, so the process still ends by
// that signal. While no archive is open the action that was there before (a
// sanitizer's report, or the default) takes the signal.
#pragma once

#include <string>

namespace DVXArchiveSignal
{
// Installs the handler for the five signals (once; later calls do nothing),
// with an alternate stack for the calling thread when it has none, so that a
// stack overflow is reported too. Called at the start of a program's main.
void install();

// An archive at path is being opened; the line names it from now on.
void archiveOpened(const std::string& path);
// The archive at path was closed (or did not open); the line names the archive
// opened last of those still open, and with none open the handler is silent.
void archiveClosed(const std::string& path);

// The line the handler writes for signal sig now, end of line included; ""
// while no archive is open.
std::string lineFor(int sig);
} // namespace DVXArchiveSignal
