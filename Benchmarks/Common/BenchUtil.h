// Small helpers shared by the benchmark programs: wall clock, peak resident
// memory and the one-line result format that scripts/bench.sh collects.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace VLNBench
{

inline double nowSeconds()
{
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Wall time of one call, in seconds.
inline double timeIt(const std::function<void()>& fn)
{
  double t0 = nowSeconds();
  fn();
  return nowSeconds() - t0;
}

// Best of `repeats` runs after one untimed warm-up run (file caches, allocator).
inline double bestOf(int repeats, const std::function<void()>& fn)
{
  fn();
  double best = 1e300;
  for (int i = 0; i < repeats; ++i)
  {
    double t = timeIt(fn);
    if (t < best) { best = t; }
  }
  return best;
}

// Peak resident set size of this process so far, in MiB.
inline double peakRssMiB()
{
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Runs fn in a forked child and returns the child's peak resident memory in
// MiB (negative when the child failed), so that one measured step's peak is
// not hidden by whatever ran before it in this process.
inline double childPeakRssMiB(const std::function<void()>& fn)
{
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0)
  {
    fn();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  struct rusage ru;
  if (pid < 0 || wait4(pid, &status, 0, &ru) < 0) { return -1.0; }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) { return -1.0; }
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Runs the program (argv[0] is its path) with both output streams sent to
// /dev/null and returns its peak resident memory in MiB (negative when it
// could not run or did not exit with 0); `seconds` receives its wall time.
inline double programPeakRssMiB(const std::vector<std::string>& argv, double* seconds = nullptr)
{
  std::vector<char*> args;
  for (const std::string& a : argv) { args.push_back(const_cast<char*>(a.c_str())); }
  args.push_back(nullptr);
  std::fflush(stdout);
  const double t0 = nowSeconds();
  pid_t pid = fork();
  if (pid == 0)
  {
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0)
    {
      dup2(devnull, 1);
      dup2(devnull, 2);
      close(devnull);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (pid < 0 || wait4(pid, &status, 0, &ru) < 0) { return -1.0; }
  if (seconds != nullptr) { *seconds = nowSeconds() - t0; }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) { return -1.0; }
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// One table row: RESULT <tab> figure <tab> measured <tab> target <tab> verdict.
// verdict is "met", "not met" or "-" (a figure reported without a target).
inline void report(const std::string& figure, const std::string& measured,
                   const std::string& target, const std::string& verdict)
{
  std::printf("RESULT\t%s\t%s\t%s\t%s\n", figure.c_str(), measured.c_str(), target.c_str(),
              verdict.c_str());
  std::fflush(stdout);
}

inline std::string fmt(double v, int decimals = 3)
{
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
  return buf;
}

} // namespace VLNBench
