// The last line of a program stopped inside the HDF5 library (see
// DVXArchiveSignal.h). The handler calls only async-signal-safe functions:
// memcpy into its own stack, write(2), sigaction and raise.
#include "DVX/DVXArchiveSignal.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace DVXArchiveSignal
{
namespace
{

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
const int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// The line up to the signal's name, made when an archive is opened. Two
// buffers: the one the handler may be reading is never the one being made.
const size_t kLineBytes = 4352;
struct Line
{
  char text[kLineBytes];
  size_t length;
};
Line g_lines[2];
std::atomic<int> g_current{0};
std::atomic<int> g_openArchives{0};
std::mutex g_makeLock;

struct sigaction g_previous[kSignalCount];
std::atomic<bool> g_installed{false};

// A stack for the handler of a thread whose own stack has overflowed.
alignas(16) char g_alternateStack[64 * 1024];

const char* nameOf(int sig)
{
  switch(sig)
  {
  case SIGSEGV:
    return "SIGSEGV";
  case SIGBUS:
    return "SIGBUS";
  case SIGFPE:
    return "SIGFPE";
  case SIGILL:
    return "SIGILL";
  case SIGABRT:
    return "SIGABRT";
  default:
    return "signal";
  }
}

// Appends text to out (capacity cap, length n), cut where it does not fit.
void append(char* out, size_t cap, size_t& n, const char* text, size_t length)
{
  const size_t take = length < cap - n ? length : cap - n;
  std::memcpy(out + n, text, take);
  n += take;
}

// The whole line for sig into out; its length, 0 while no archive is open.
size_t compose(int sig, char* out, size_t cap)
{
  if(g_openArchives.load() <= 0)
  {
    return 0;
  }
  const Line& line = g_lines[g_current.load()];
  size_t n = 0;
  append(out, cap, n, line.text, line.length);
  const char* name = nameOf(sig);
  append(out, cap, n, name, std::strlen(name));
  append(out, cap, n, ")\n", 2);
  return n;
}

void writeAll(int fd, const char* text, size_t length)
{
  while(length > 0)
  {
    const ssize_t done = ::write(fd, text, length);
    if(done < 0 && errno == EINTR)
    {
      continue;
    }
    if(done <= 0)
    {
      return;
    }
    text += done;
    length -= static_cast<size_t>(done);
  }
}

void onSignal(int sig, siginfo_t* info, void*)
{
  const int savedErrno = errno;
  int index = 0;
  while(index < kSignalCount && kSignals[index] != sig)
  {
    ++index;
  }
  char out[kLineBytes + 32];
  const size_t length = compose(sig, out, sizeof(out));
  if(length > 0)
  {
    writeAll(STDERR_FILENO, out, length);
    struct sigaction byDefault;
    std::memset(&byDefault, 0, sizeof(byDefault));
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(sig, &byDefault, nullptr);
  }
  else if(index < kSignalCount)
  {
    // Outside an archive the signal is none of ours: what was there before
    // (a sanitizer's report, the default) takes it.
    sigaction(sig, &g_previous[index], nullptr);
  }
  errno = savedErrno;
  // A fault the processor raised happens again when the handler returns and
  // meets the action now installed; a signal that was sent (abort, raise,
  // kill) is sent again, and is delivered once the handler has returned.
  if(info == nullptr || info->si_code <= 0)
  {
    raise(sig);
  }
}

// The archives open now, the one opened last at the back.
std::vector<std::string> g_openPaths;

// Makes the line name path; called under g_makeLock.
void makeLine(const std::string& path)
{
  const int next = 1 - g_current.load();
  Line& line = g_lines[next];
  const std::string text =
      "The archive '" + path + "' could not be read: the HDF5 library stopped on damaged data (";
  // A path too long for the line keeps its end, where its file name is.
  const std::string kept =
      text.size() < kLineBytes ? text : "The archive '..." + text.substr(text.size() - (kLineBytes - 17));
  line.length = kept.size() < kLineBytes ? kept.size() : kLineBytes;
  std::memcpy(line.text, kept.data(), line.length);
  g_current.store(next);
}

} // namespace

void install()
{
  bool expected = false;
  if(!g_installed.compare_exchange_strong(expected, true))
  {
    return;
  }
  stack_t current;
  if(sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0)
  {
    stack_t stack;
    std::memset(&stack, 0, sizeof(stack));
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof(g_alternateStack);
    sigaltstack(&stack, nullptr);
  }
  for(int i = 0; i < kSignalCount; ++i)
  {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kSignals[i], &action, &g_previous[i]);
  }
}

void archiveOpened(const std::string& path)
{
  std::lock_guard<std::mutex> guard(g_makeLock);
  g_openPaths.push_back(path);
  makeLine(path);
  g_openArchives.fetch_add(1);
}

void archiveClosed(const std::string& path)
{
  std::lock_guard<std::mutex> guard(g_makeLock);
  const auto last = std::find(g_openPaths.rbegin(), g_openPaths.rend(), path);
  if(last == g_openPaths.rend())
  {
    return;
  }
  g_openPaths.erase(std::next(last).base());
  g_openArchives.fetch_sub(1);
  if(!g_openPaths.empty())
  {
    makeLine(g_openPaths.back());
  }
}

std::string lineFor(int sig)
{
  char out[kLineBytes + 32];
  const size_t length = compose(sig, out, sizeof(out));
  return std::string(out, length);
}

} // namespace DVXArchiveSignal
