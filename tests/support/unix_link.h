#pragma once

#include <string>

namespace qvtest {

// Links made and removed with the Linux `ln` and `rm`, which Wine starts like
// Windows programs. Wine shows a symbolic link to a folder as a reparse point
// (attributes 0x410), as Windows shows a junction or a folder link, so such
// a link makes a link case real; CreateSymbolicLinkW creates nothing under
// Wine. (A link to a file shows as that file, and Wine's own calls cannot
// delete a link that leads nowhere: remove links with RemoveUnixLink.)
// Both paths in Windows form; the target need not exist. Each returns false,
// with the reason in `error`, when the command did not finish within 10 s.
bool MakeUnixLink(const std::wstring& link, const std::wstring& target, std::string* error);
bool RemoveUnixLink(const std::wstring& link, std::string* error);

}  // namespace qvtest
