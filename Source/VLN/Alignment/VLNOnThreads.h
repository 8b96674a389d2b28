// f(0) .. f(count - 1) on up to `threads` threads (the calling one among them),
// each index once. What each call writes is its own, so the results are those
// of one thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

template <typename F> void VLNOnThreads(std::size_t count, unsigned threads, const F& f)
{
  const std::size_t helpers = std::min<std::size_t>(std::max(threads, 1u), count);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) { f(i); }
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < helpers; ++t) { pool.emplace_back(work); }
  work();
  for (std::thread& t : pool) { t.join(); }
}
