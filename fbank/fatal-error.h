// Fatal errors of the filter-bank library: a bare message on stderr, then exit(-1).
#ifndef TOVANA_FBANK_FATAL_ERROR_H_
#define TOVANA_FBANK_FATAL_ERROR_H_

namespace pnf {

// Prints the formatted message as it stands (the caller supplies any "\n") and
// ends the process through the normal exit with code -1.
[[noreturn]] void FatalError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pnf

#endif  // TOVANA_FBANK_FATAL_ERROR_H_
