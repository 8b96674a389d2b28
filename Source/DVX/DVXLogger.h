// The process-wide logger. A line goes to the open log file, else to standard
// output. Whole lines are written under a lock, so lines from several threads
// never mix. Opening the file that is already open keeps it (and what was
// written to it); an empty name leaves the logger as it is.
//
//   DVXLogger::Pointer logger = DVXLogger::instance();
//   logger->open(path, std::ios::trunc);
//   logger->line() << logTime() << "text " << 42;   // one whole line
//   logger->writeLine("text");
#pragma once

#include <atomic>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

class DVXLogger_Implementation;

// A file that a run reads or writes, with what the run calls it ("the archive").
struct DVXRunFile
{
  std::string what;
  std::string path;
};

// Why a run must not write its log to logFile, or "" when it may: the log
// file is one of the run's files, reached by whatever path or link, and would
// destroy it ("Error: the log file 'L' is the same file as the archive 'A';
// writing the log there would destroy it; name another log file"), or no file
// can be written there ("Error: the log file 'L' cannot be written (No such
// file or directory); name a file in a folder that can be written"). Nothing
// is opened or written. "" for an empty name.
std::string DVXLogFileRefusal(const std::string& logFile, const std::vector<DVXRunFile>& runFiles);

// Collects one line and hands it to the logger when it goes out of scope.
// A missing line end is added; std::endl inside the text is kept.
class DVXLogLine
{
public:
  explicit DVXLogLine(DVXLogger_Implementation* logger);
  DVXLogLine(DVXLogLine&& other) noexcept;
  ~DVXLogLine();
  DVXLogLine(const DVXLogLine&) = delete;
  DVXLogLine& operator=(const DVXLogLine&) = delete;

  template <typename T>
  DVXLogLine& operator<<(const T& value)
  {
    m_Text << value;
    return *this;
  }
  DVXLogLine& operator<<(std::ostream& (*manip)(std::ostream&))
  {
    manip(m_Text);
    return *this;
  }

private:
  DVXLogger_Implementation* m_Logger;
  std::ostringstream m_Text;
};

// While it lives, keeps a copy of every line its own thread writes through the
// logger; the lines still go to the log file or standard output. A run uses it to
// learn, in the engine's own words, why a piece of its work was not done. Taps on
// one thread nest: each line reaches all of them.
class DVXLogTap
{
public:
  DVXLogTap();
  ~DVXLogTap();
  DVXLogTap(const DVXLogTap&) = delete;
  DVXLogTap& operator=(const DVXLogTap&) = delete;

  // The lines so far, without their line ends.
  const std::vector<std::string>& lines() const { return m_Lines; }

  // Hands a line to the taps of the calling thread (the logger calls it).
  static void note(const std::string& text);

private:
  DVXLogTap* m_Outer;
  std::vector<std::string> m_Lines;
};

class DVXLogger_Implementation
{
public:
  DVXLogger_Implementation() = default;
  virtual ~DVXLogger_Implementation();
  DVXLogger_Implementation(const DVXLogger_Implementation&) = delete;
  DVXLogger_Implementation& operator=(const DVXLogger_Implementation&) = delete;

  // Opens fileName for writing (mode std::ios::trunc truncates, std::ios::app
  // appends). The file already open under that name is kept as it is; an
  // empty name changes nothing. Returns whether a log file is open afterwards.
  bool open(const std::string& fileName, std::ios::openmode mode = std::ios::trunc);
  // Opens a run's log file, truncating, unless DVXLogFileRefusal refuses it or
  // the open fails: then refusal says why and the file is not opened (nor
  // made). An empty name opens nothing and succeeds.
  bool openForRun(const std::string& fileName, const std::vector<DVXRunFile>& runFiles, std::string& refusal);
  // Closes the log file; lines then go to standard output again.
  bool close();
  bool isFileOpen() const;
  std::string getFileName() const;

  // Writes text as one line (a line end is added when missing), thread-safe.
  void writeLine(const std::string& text);
  // A line builder: everything streamed into it becomes one line.
  DVXLogLine line() { return DVXLogLine(this); }
  template <typename T>
  DVXLogLine operator<<(const T& value)
  {
    DVXLogLine l(this);
    l << value;
    return l;
  }

  // The stream lines currently go to (the log file or standard output). It takes
  // no lock itself: where several threads log, hold getMutex() while writing to it.
  std::ostream& getStream();
  std::mutex& getMutex() { return m_Mutex; }

private:
  mutable std::mutex m_Mutex;
  std::ofstream m_Out;
  std::string m_FileName;
  std::atomic<bool> m_IsFileOpen{false};
};

class DVXLogger : public DVXLogger_Implementation
{
public:
  using Pointer = std::shared_ptr<DVXLogger>;

  // The one logger of the process.
  static Pointer instance();
  ~DVXLogger() override = default;

  // The implementation object (this logger itself).
  DVXLogger_Implementation* dvxLogger() { return this; }

private:
  DVXLogger() = default;
};
