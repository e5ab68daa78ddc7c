// Prints the default recognizer configuration and whether it validates.
#include <cstdio>

#include "csrc/online-recognizer-config.h"

int main() {
  tovana::OnlineRecognizerConfig config;
  std::printf("%s\n", config.ToString().c_str());
  std::fflush(stdout);  // keep the two streams in order on a terminal
  bool ok = config.Validate();
  std::printf("Validate: %s\n", ok ? "true" : "false");
  return 0;
}
