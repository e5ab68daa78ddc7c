#include "csrc/file-utils.h"

#include <sys/stat.h>

namespace tovana {

bool FileExists(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

std::ifstream OpenInputFile(const std::string &path, std::ios_base::openmode mode) {
  // On Linux paths are UTF-8 bytes already: no conversion, no share flags.
  return std::ifstream(path, mode | std::ios_base::in);
}

}  // namespace tovana
