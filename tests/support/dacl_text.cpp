/*
 * Reads a path's DACL through the Win32 security API and converts it to SDDL text, with an empty
 * string when either step fails.
 */
#include "tests/support/dacl_text.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace qvtest {

std::wstring DaclText(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return L"";
  }
  wchar_t* text = nullptr;
  std::wstring result;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    result = text;
    LocalFree(text);
  }
  // The dacl pointer lies inside this block, so it is not freed separately.
  LocalFree(descriptor);
  return result;
}

}  // namespace qvtest
