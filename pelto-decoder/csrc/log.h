// Message builder of the decoder library. It never prints: an error becomes a
// std::runtime_error carrying the whole text, other levels are dropped.
#ifndef PELTO_DECODER_CSRC_LOG_H_
#define PELTO_DECODER_CSRC_LOG_H_

#include <cstdint>
#include <sstream>
#include <string>

namespace pelto_decoder {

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
  LogLevel level_;
};

}  // namespace pelto_decoder

#define PELTO_DECODER_LOG(level) \
  ::pelto_decoder::Logger(__FILE__, __func__, __LINE__, ::pelto_decoder::LogLevel::level)
#define PELTO_DECODER_ERR PELTO_DECODER_LOG(kError)
#define PELTO_DECODER_WARN PELTO_DECODER_LOG(kWarning)

#define PELTO_DECODER_ASSERT(x)                               \
  do {                                                        \
    if (!(x)) {                                               \
      PELTO_DECODER_ERR << "Check failed!\n" << "x: " << #x; \
    }                                                         \
  } while (0)

#endif  // PELTO_DECODER_CSRC_LOG_H_
