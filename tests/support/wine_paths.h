#pragma once

#include <string>

namespace qvtest {

// The Windows form of a Linux path, through Wine's Z: drive.
std::wstring FromUnixPath(const std::string& unixPath);

// The folder named by an environment variable that holds a Linux path
// (QV_BIN_DIR, QV_TEST_OUT), in Windows form. Empty when unset.
std::wstring FolderFromEnvironment(const char* name);

}  // namespace qvtest
