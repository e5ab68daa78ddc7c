// File access on UTF-8 paths.
#ifndef TOVANA_CSRC_FILE_UTILS_H_
#define TOVANA_CSRC_FILE_UTILS_H_

#include <fstream>
#include <ios>
#include <string>

namespace tovana {

// True when `path` (UTF-8) names an existing entry that is not a directory.
bool FileExists(const std::string &path);

// Opens `path` (UTF-8) for reading with `mode` plus std::ios_base::in. Other
// readers and writers are not locked out. When the file cannot be opened the
// stream is returned in the failed state; nothing is thrown.
std::ifstream OpenInputFile(const std::string &path,
                            std::ios_base::openmode mode = std::ios_base::in);

}  // namespace tovana

#endif  // TOVANA_CSRC_FILE_UTILS_H_
