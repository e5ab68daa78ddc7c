// Builds the printed form shared by all configuration records:
// Name(key=value, key="text", nested=Other(...)).
#ifndef TOVANA_CSRC_CONFIG_TEXT_H_
#define TOVANA_CSRC_CONFIG_TEXT_H_

#include <cstdint>
#include <string>

namespace tovana {

// General form with six significant digits ("2.4", "0.01", "-400"), whatever the
// locale of the host program.
std::string FormatFloat(float value);

class ConfigText {
 public:
  explicit ConfigText(const char *name);

  ConfigText &Add(const char *key, int32_t value);
  ConfigText &Add(const char *key, int64_t value);
  ConfigText &Add(const char *key, float value);
  ConfigText &Add(const char *key, bool value);  // True / False, unquoted
  ConfigText &Quoted(const char *key, const std::string &value);  // not escaped
  ConfigText &Nested(const char *key, const std::string &record_text);

  std::string Finish() const { return text_ + ")"; }

 private:
  ConfigText &Raw(const char *key, const std::string &value);

  std::string text_;
  bool first_ = true;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_CONFIG_TEXT_H_
