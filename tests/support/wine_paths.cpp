#include "tests/support/wine_paths.h"

#include <cstdlib>

namespace qvtest {

std::wstring FromUnixPath(const std::string& unixPath) {
  std::wstring path = L"Z:";
  for (char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return path;
}

std::wstring FolderFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == 0) return std::wstring();
  return FromUnixPath(value);
}

}  // namespace qvtest
