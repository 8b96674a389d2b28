// The process-wide logger.
#include "DVX/DVXLogger.h"

#include <cerrno>
#include <cstring>

#include "DVX/DVXFileSystemPath.h"

DVXLogLine::DVXLogLine(DVXLogger_Implementation* logger)
: m_Logger(logger)
{
}

DVXLogLine::DVXLogLine(DVXLogLine&& other) noexcept
: m_Logger(other.m_Logger)
, m_Text(std::move(other.m_Text))
{
  // The source loses its logger, or its destructor would write a second, empty line.
  other.m_Logger = nullptr;
}

DVXLogLine::~DVXLogLine()
{
  if(nullptr != m_Logger)
  {
    m_Logger->writeLine(m_Text.str());
  }
}

namespace
{
// Innermost tap of this thread. Each tap points to the one outside it, so the taps form a stack.
thread_local DVXLogTap* t_Tap = nullptr;
} // namespace

DVXLogTap::DVXLogTap()
: m_Outer(t_Tap)
{
  t_Tap = this;
}

DVXLogTap::~DVXLogTap()
{
  // Puts back the tap found at construction, so taps must end in reverse order and on the thread
  // that made them.
  t_Tap = m_Outer;
}

void DVXLogTap::note(const std::string& text)
{
  // Drops one line end only: "a\n" is kept as "a", while "a\n\n" is kept as "a\n".
  const std::string line = !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
  for(DVXLogTap* tap = t_Tap; tap != nullptr; tap = tap->m_Outer)
  {
    tap->m_Lines.push_back(line);
  }
}

DVXLogger_Implementation::~DVXLogger_Implementation()
{
  close();
}

bool DVXLogger_Implementation::open(const std::string& fileName, std::ios::openmode mode)
{
  // The mutex is not recursive: a thread that holds getMutex() must not call open(), close(),
  // getFileName() or writeLine().
  std::lock_guard<std::mutex> lock(m_Mutex);
  if(fileName.empty())
  {
    return m_IsFileOpen;
  }
  if(m_IsFileOpen && DVXFileSystemPath::sameFile(fileName, m_FileName))
  {
    // Keep the open file and what has been written to it (the banner).
    return true;
  }
  if(m_Out.is_open())
  {
    m_Out.flush();
    m_Out.close();
  }
  // The earlier file is closed by now, so if the next open fails, lines go to standard output.
  m_Out.clear();
  m_Out.open(fileName.c_str(), std::ios::out | mode);
  m_IsFileOpen = m_Out.is_open();
  m_FileName = m_IsFileOpen ? fileName : std::string();
  return m_IsFileOpen;
}

namespace
{
std::string cannotBeWritten(const std::string& logFile, const std::string& why)
{
  return "Error: the log file '" + logFile + "' cannot be written (" + why +
         "); name a file in a folder that can be written";
}
} // namespace

// The run's files are compared first and the first match gives the text, so a clash with one of
// them is reported even when the path could not be written either.
std::string DVXLogFileRefusal(const std::string& logFile, const std::vector<DVXRunFile>& runFiles)
{
  if(logFile.empty())
  {
    return std::string();
  }
  for(const DVXRunFile& file : runFiles)
  {
    if(DVXFileSystemPath::sameFile(logFile, file.path))
    {
      return "Error: the log file '" + logFile + "' is the same file as " + file.what + " '" + file.path +
             "'; writing the log there would destroy it; name another log file";
    }
  }
  const std::string why = DVXFileSystemPath::whyNotWritable(logFile);
  return why.empty() ? std::string() : cannotBeWritten(logFile, why);
}

bool DVXLogger_Implementation::openForRun(const std::string& fileName, const std::vector<DVXRunFile>& runFiles,
                                          std::string& refusal)
{
  refusal = DVXLogFileRefusal(fileName, runFiles);
  if(!refusal.empty())
  {
    return false;
  }
  if(fileName.empty())
  {
    return true;
  }
  // Cleared so that an error left by an earlier call is not given as the reason for this failure.
  errno = 0;
  // A log already open on this same file is kept and not truncated, which also counts as success.
  if(open(fileName, std::ios::trunc))
  {
    return true;
  }
  refusal = cannotBeWritten(fileName, errno != 0 ? std::strerror(errno) : "it could not be opened");
  return false;
}

bool DVXLogger_Implementation::close()
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  if(m_Out.is_open())
  {
    m_Out.flush();
    m_Out.close();
  }
  m_IsFileOpen = false;
  m_FileName.clear();
  return true;
}

bool DVXLogger_Implementation::isFileOpen() const
{
  return m_IsFileOpen;
}

std::string DVXLogger_Implementation::getFileName() const
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_FileName;
}

// Text, line end and flush share one lock, which keeps lines whole. Empty text gives a blank line.
void DVXLogger_Implementation::writeLine(const std::string& text)
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  std::ostream& out = m_IsFileOpen ? static_cast<std::ostream&>(m_Out) : std::cout;
  out << text;
  if(text.empty() || text.back() != '\n')
  {
    out << '\n';
  }
  out.flush();
  // Runs on the writing thread, so only that thread's taps receive the line.
  DVXLogTap::note(text);
}

std::ostream& DVXLogger_Implementation::getStream()
{
  // No lock here: callers that share the logger hold getMutex() around their writes.
  if(m_IsFileOpen)
  {
    return m_Out;
  }
  return std::cout;
}

DVXLogger::Pointer DVXLogger::instance()
{
  // Created once, whichever thread asks first.
  static Pointer logger(new DVXLogger());
  return logger;
}
