// The setup's own decoding of a one-file setup's package, writing nothing:
// what the benchmark sets beside the silent install.
//
//   qvdecode.exe SETUP.exe
//
// Maps the file, checks its package as the setup does (the trailer, the
// SHA-256, the list), then decodes every file stream at the same time, one
// thread each, through the code filter's inverse and the archive reader,
// and drops the bytes. Exit code 0, or 2 for a damaged package.
#include <windows.h>

#include "installer/package/embedded_package.h"

namespace {

// Keeps nothing of what it is handed.
class DiscardingSink final : public ArchiveSink {
 public:
  DWORD OnFolder(const wchar_t*) override { return ERROR_INVALID_DATA; }
  DWORD OnListedFile(const wchar_t*, ULONGLONG) override { return ERROR_INVALID_DATA; }
  DWORD OnFileStart(const wchar_t*, ULONGLONG) override { return ERROR_SUCCESS; }
  DWORD OnFileData(const unsigned char*, size_t) override { return ERROR_SUCCESS; }
  DWORD OnFileEnd() override { return ERROR_SUCCESS; }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 1;
  SetupFileView view;
  EmbeddedPackage package;
  if (MapSetupFile(argv[1], &view) != ERROR_SUCCESS) return 1;
  if (ReadSetupFile(view.bytes, view.size, &package) != PackageLookup::kFound || !VerifyEmbeddedPackage(package)) {
    return 2;
  }
  PackageList list;
  ULONGLONG fontBytes = 0;
  if (ReadPackageList(package, &list, &fontBytes) != ERROR_SUCCESS) return 2;
  DiscardingSink sinks[kMaxPackageStreams];
  ArchiveSink* pointers[kMaxPackageStreams];
  for (DWORD i = 0; i < kMaxPackageStreams; ++i) pointers[i] = &sinks[i];
  return DecodeFileStreams(package, pointers, nullptr) == ERROR_SUCCESS ? 0 : 2;
}
