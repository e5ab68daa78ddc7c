/*
 * Worker threads wait on one condition variable, take the oldest task under the mutex and run it
 * with the mutex released.
 */
#include "vennik/csrc/thread-pool.h"

#include <utility>

namespace vennik {

ThreadPool::ThreadPool(int32_t num_threads) {
  try {
    for (int32_t i = 0; i < num_threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  } catch (...) {
    // No destructor runs after a throwing constructor, and destroying a joinable std::thread
    // terminates the process, so started workers are joined here.
    Stop();
    throw;
  }
}

ThreadPool::~ThreadPool() { Stop(); }

void ThreadPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto &w : workers_) {
    if (w.joinable()) w.join();
  }
  workers_.clear();
  tasks_.clear();
}

void ThreadPool::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
    if (stop_ && tasks_.empty()) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace vennik
