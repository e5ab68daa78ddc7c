// A fixed set of worker threads over a first-in first-out task queue.
#ifndef VENNIK_CSRC_THREAD_POOL_H_
#define VENNIK_CSRC_THREAD_POOL_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vennik {

class ThreadPool {
 public:
  // Starts `num_threads` workers (none for 0 or less). A failure to start one
  // throws the platform's thread error after the started ones are stopped.
  explicit ThreadPool(int32_t num_threads);
  // Stops and joins every worker; queued tasks that did not start are dropped.
  ~ThreadPool();

  ThreadPool(const ThreadPool &) = delete;
  ThreadPool &operator=(const ThreadPool &) = delete;

  size_t NumThreads() const { return workers_.size(); }

 private:
  void WorkerLoop();
  void Stop();

  std::vector<std::thread> workers_;
  std::deque<std::function<void()>> tasks_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
};

}  // namespace vennik

#endif  // VENNIK_CSRC_THREAD_POOL_H_
