#pragma once

#include <string>

namespace qvtest {

// The DACL of the file or folder `path` in SDDL form, as Windows reads it
// back; empty when it cannot be read.
std::wstring DaclText(const std::wstring& path);

}  // namespace qvtest
