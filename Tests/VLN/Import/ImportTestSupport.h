// Shared helpers of the import tests: a fresh temporary folder per test, small
// file writers and a progress sink that records every call.
#ifndef VLN_TESTS_IMPORT_IMPORTTESTSUPPORT_H
#define VLN_TESTS_IMPORT_IMPORTTESTSUPPORT_H

#include "Support/TempDir.h"
#include "VLN/Panoprint/IVLNProgress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ImportTest
{

// A folder under TMPDIR that is removed with the object; dir / "name" is a path in it.
class TempDir : public VLNTest::TempDir
{
public:
  std::string operator/(const std::string& name) const { return file(name); }
};

inline void writeText(const std::string& path, const std::string& text)
{
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out << text;
}

// Records messages, fractions and the end signal; can cancel itself after a
// given number of progress values.
class RecordingProgress : public IVLNProgress
{
public:
  void setMessage(const std::string& message) override
  {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(message);
    events.push_back("message:" + message);
  }
  void cancelProcess() override { cancelled = true; }
  bool isCancelled() override { return cancelled; }
  void setProgress(float value) override
  {
    std::lock_guard<std::mutex> lock(mutex);
    fractions.push_back(value);
    events.push_back("progress");
    if (cancelAfterProgress > 0 && int(fractions.size()) >= cancelAfterProgress) { cancelled = true; }
    if (onProgress) { onProgress(); }
  }
  void finished() override
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++finishedCount;
    events.push_back("finished");
  }
  bool hasMessage(const std::string& m) const
  {
    for (const auto& x : messages)
    {
      if (x == m) { return true; }
    }
    return false;
  }
  int countContaining(const std::string& part) const
  {
    int n = 0;
    for (const auto& x : messages)
    {
      if (x.find(part) != std::string::npos) { ++n; }
    }
    return n;
  }

  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<std::string> events;
  std::vector<float> fractions;
  int finishedCount = 0;
  int cancelAfterProgress = 0;
  std::function<void()> onProgress;
  std::atomic<bool> cancelled{false};
};

} // namespace ImportTest

#endif
