// Message builder of the FST helpers. It never prints: an error becomes a
// std::runtime_error carrying the whole text, other levels are dropped.
#ifndef PELTOFST_CSRC_LOG_H_
#define PELTOFST_CSRC_LOG_H_

#include <cstdint>
#include <sstream>
#include <string>

namespace peltofst {

enum class LogLevel { kInfo = 0, kWarning = 1, kError = 2 };

class Logger {
 public:
  Logger(const char *file, const char *func, int32_t line, LogLevel level);

  // Throws at kError, unless another exception is already unwinding the
  // stack (throwing then would end the process).
  ~Logger() noexcept(false);

  Logger(const Logger &) = delete;
  Logger &operator=(const Logger &) = delete;

  template <typename T>
  Logger &operator<<(const T &value) {
    os_ << value;
    return *this;
  }

 private:
  std::ostringstream os_;
  const char *file_;
  const char *func_;
  int32_t line_;
  LogLevel level_;
};

}  // namespace peltofst

#define PELTOFST_LOG(level) \
  ::peltofst::Logger(__FILE__, __func__, __LINE__, ::peltofst::LogLevel::level)
#define PELTOFST_ERR PELTOFST_LOG(kError)
#define PELTOFST_WARN PELTOFST_LOG(kWarning)

#define PELTOFST_ASSERT(x)                               \
  do {                                                   \
    if (!(x)) {                                          \
      PELTOFST_ERR << "Check failed!\n" << "x: " << #x; \
    }                                                    \
  } while (0)

#endif  // PELTOFST_CSRC_LOG_H_
