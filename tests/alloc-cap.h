// Replaces the global operator new of the test binary that includes it
// (include it from exactly one file of that binary) so that a test can make
// any single allocation above a cap fail with std::bad_alloc. A reader that
// believes a length or count in a tiny file then shows itself at once, not
// after minutes and gigabytes.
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

}  // namespace test
}  // namespace tovana

void *operator new(size_t n) {
  const size_t cap = tovana::test::AllocationCap();
  if (cap != 0 && n > cap) throw std::bad_alloc();
  if (void *p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

#endif  // TOVANA_TESTS_ALLOC_CAP_H_
