// Replaces the global operator new of the test binary that includes it
// (include it from exactly one file of that binary) so that a test can make
// any single allocation above a cap fail with std::bad_alloc. A reader that
// believes a length or count in a tiny file then shows itself at once, not
// after minutes and gigabytes. A test can also count the allocations of a
// piece of code and make the Nth of them fail, to walk every point at which
// that code can be interrupted, or see the largest it asked for.
#ifndef TOVANA_TESTS_ALLOC_CAP_H_
#define TOVANA_TESTS_ALLOC_CAP_H_

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace tovana {
namespace test {

inline std::atomic<size_t> &AllocationCap() {
  static std::atomic<size_t> cap{0};  // 0: no cap
  return cap;
}

class ScopedAllocationCap {
 public:
  explicit ScopedAllocationCap(size_t bytes) { AllocationCap() = bytes; }
  ~ScopedAllocationCap() { AllocationCap() = 0; }
  ScopedAllocationCap(const ScopedAllocationCap &) = delete;
  ScopedAllocationCap &operator=(const ScopedAllocationCap &) = delete;
};

struct AllocationFaultState {
  std::atomic<bool> counting{false};
  std::atomic<size_t> count{0};
  std::atomic<size_t> fail_at{0};  // 0: none fails
  std::atomic<size_t> largest{0};  // bytes of the largest allocation asked for
};

inline AllocationFaultState &AllocationFault() {
  static AllocationFaultState state;
  return state;
}

// Counts the allocations made while it lives; the one numbered `fail_at`
// (from 1) throws std::bad_alloc, and so does none when `fail_at` is 0.
class ScopedAllocationFault {
 public:
  explicit ScopedAllocationFault(size_t fail_at = 0) {
    AllocationFault().count = 0;
    AllocationFault().fail_at = fail_at;
    AllocationFault().largest = 0;
    AllocationFault().counting = true;
  }
  ~ScopedAllocationFault() { AllocationFault().counting = false; }
  ScopedAllocationFault(const ScopedAllocationFault &) = delete;
  ScopedAllocationFault &operator=(const ScopedAllocationFault &) = delete;

  size_t Count() const { return AllocationFault().count; }
  size_t Largest() const { return AllocationFault().largest; }

  // Whether the allocation meant to fail was reached.
  bool Failed() const {
    return AllocationFault().fail_at != 0 && AllocationFault().count >= AllocationFault().fail_at;
  }
};

}  // namespace test
}  // namespace tovana

void *operator new(size_t n) {
  tovana::test::AllocationFaultState &fault = tovana::test::AllocationFault();
  if (fault.counting) {
    // Compared and stored as one step: a larger size that another thread
    // records meanwhile is never overwritten by a smaller one.
    size_t largest = fault.largest;
    while (n > largest && !fault.largest.compare_exchange_weak(largest, n)) {
    }
  }
  const size_t cap = tovana::test::AllocationCap();
  if (cap != 0 && n > cap) throw std::bad_alloc();
  if (fault.counting && ++fault.count == fault.fail_at) throw std::bad_alloc();
  if (void *p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

#endif  // TOVANA_TESTS_ALLOC_CAP_H_
