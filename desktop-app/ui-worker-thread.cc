/*
 * Runs a virtual Run on a thread that first waits at a gate. Resuming or destroying the object
 * opens the gate under the mutex, and a cancel flag tells the waiting thread which of the two
 * happened.
 */
#include "desktop-app/ui-worker-thread.h"

namespace tovana::ui {

WorkerThread::~WorkerThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!released_) cancelled_ = true;
    released_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool WorkerThread::CreateThread(bool suspended) {
  if (thread_.joinable()) return false;
  // The thread waits until thread_ is assigned, so an auto-deleting thread
  // never sees a half-made object.
  thread_ = std::thread(&WorkerThread::ThreadMain, this);
  if (!suspended) ResumeThread();
  return true;
}

void WorkerThread::ResumeThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  cv_.notify_all();
}

void WorkerThread::SetAutoDelete(bool auto_delete) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto_delete_ = auto_delete;
}

void WorkerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

int WorkerThread::exit_code() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exit_code_;
}

void WorkerThread::ThreadMain() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return released_; });
    if (cancelled_) return;
  }
  // Called without the lock, so that Run can use the locking methods of its own object.
  int code = InitInstance() ? Run() : 0;
  bool self_delete;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    exit_code_ = code;
    self_delete = auto_delete_;
  }
  if (self_delete) {
    // Detaching makes joinable() false, so the destructor does not join its own thread; no member
    // may be touched after the delete.
    thread_.detach();
    delete this;
  }
}

}  // namespace tovana::ui
