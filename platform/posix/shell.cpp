// Shell defaults of the POSIX backend: there is no system directory, so
// the shell services report the working directory.
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "posix_env.h"

namespace platform {

std::string defaultSystemDirectory() {
  try {
    std::vector<char> buffer(256);
    for (;;) {
      if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
      if (errno != ERANGE || buffer.size() >= 65536) return std::string();
      buffer.resize(buffer.size() * 2);
    }
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

}  // namespace platform
