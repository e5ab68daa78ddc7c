// Fatal errors of the filter-bank library: a bare message on stderr, then exit(-1).
#ifndef TOVANA_FBANK_FATAL_ERROR_H_
#define TOVANA_FBANK_FATAL_ERROR_H_

namespace pnf {

// Prints the formatted message as it stands (the caller supplies any "\n") and
// ends the process through the normal exit with code -1.
[[noreturn]] void FatalError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// While one lives on a thread, FatalError on that thread throws
// std::runtime_error with the message (trailing newline dropped) instead of
// ending the process: a caller can check settings up front. Nests.
class ScopedThrowOnFatalError {
 public:
  ScopedThrowOnFatalError();
  ~ScopedThrowOnFatalError();
  ScopedThrowOnFatalError(const ScopedThrowOnFatalError &) = delete;
  ScopedThrowOnFatalError &operator=(const ScopedThrowOnFatalError &) = delete;
};

}  // namespace pnf

#endif  // TOVANA_FBANK_FATAL_ERROR_H_
