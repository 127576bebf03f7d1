#include "installer/embedded_package.h"

#include <lzma.h>

#include "common/folder_path.h"
#include "common/unique_resource.h"
#include "installer/package_archive.h"
#include "installer/sha256_digest.h"

namespace {

constexpr unsigned char kMagic[8] = {'Q', 'V', 'S', 'E', 'T', 'U', 'P', '1'};
constexpr unsigned char kTrailerMagic[8] = {'Q', 'V', 'S', 'E', 'T', 'E', 'N', 'D'};
constexpr size_t kTrailerSize = 64;
constexpr size_t kHeaderSize = 64;
constexpr size_t kOutputChunk = 1 << 20;
// Each decoding thread holds a block and its dictionary (32 MiB each as the
// package is made): two threads fit, and a machine with more cores does not
// make setup take more memory.
constexpr uint64_t kThreadingMemoryLimit = 150ull << 20;
constexpr ULONGLONG kProgressStep = 4ull << 20;

ULONGLONG ReadLittleEndian(const unsigned char* bytes, size_t count) {
  ULONGLONG value = 0;
  for (size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

struct LzmaStreamOwner {
  lzma_stream stream = LZMA_STREAM_INIT;
  ~LzmaStreamOwner() { lzma_end(&stream); }
};

// Writes the archive's entries below one folder.
class FolderWriter final : public ArchiveSink {
 public:
  explicit FolderWriter(const wchar_t* folder) : folder_(folder) {}

  DWORD OnFolder(const wchar_t* name) override {
    PathBuffer path;
    DWORD composed = Compose(name, &path);
    if (composed != ERROR_SUCCESS) return composed;
    // A folder that exists already means two entries of one name.
    if (!CreateDirectoryW(path.Get(), nullptr)) {
      DWORD error = GetLastError();
      return error == ERROR_ALREADY_EXISTS ? ERROR_INVALID_DATA : error;
    }
    return ERROR_SUCCESS;
  }

  DWORD OnFileStart(const wchar_t* name, ULONGLONG /*size*/) override {
    PathBuffer path;
    DWORD composed = Compose(name, &path);
    if (composed != ERROR_SUCCESS) return composed;
    file_.reset(CreateFileW(path.Get(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file_) {
      DWORD error = GetLastError();
      return (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ? ERROR_INVALID_DATA : error;
    }
    return ERROR_SUCCESS;
  }

  DWORD OnFileData(const unsigned char* data, size_t size) override {
    while (size > 0) {
      DWORD piece = size > kOutputChunk ? static_cast<DWORD>(kOutputChunk) : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!WriteFile(file_.get(), data, piece, &written, nullptr)) return GetLastError();
      if (written != piece) return ERROR_DISK_FULL;
      data += piece;
      size -= piece;
    }
    return ERROR_SUCCESS;
  }

  DWORD OnFileEnd() override {
    // A write the cache accepted can still fail when the file is closed.
    HANDLE file = file_.release();
    if (!CloseHandle(file)) return GetLastError();
    return ERROR_SUCCESS;
  }

 private:
  DWORD Compose(const wchar_t* name, PathBuffer* path) {
    if (!path->Assign(folder_) || !path->Append(L"\\") || !path->Append(name)) {
      return ERROR_FILENAME_EXCED_RANGE;
    }
    return ERROR_SUCCESS;
  }

  const wchar_t* folder_;
  UniqueFile file_;
};

DWORD DecoderThreads() {
  SYSTEM_INFO system = {};
  GetSystemInfo(&system);
  DWORD threads = system.dwNumberOfProcessors;
  if (threads < 1) threads = 1;
  if (threads > 8) threads = 8;
  return threads;
}

}  // namespace

PackageLookup ReadPackageSection(const unsigned char* section, ULONGLONG size, EmbeddedPackage* package) {
  if (size < kHeaderSize) return PackageLookup::kDamaged;
  for (size_t i = 0; i < sizeof(kMagic); ++i) {
    if (section[i] != kMagic[i]) return PackageLookup::kDamaged;
  }
  ULONGLONG compressedSize = ReadLittleEndian(section + 8, 8);
  if (compressedSize == 0 || compressedSize > size - kHeaderSize) return PackageLookup::kDamaged;
  package->compressed = section + kHeaderSize;
  package->compressedSize = compressedSize;
  package->unpackedBytes = ReadLittleEndian(section + 16, 8);
  package->files = static_cast<DWORD>(ReadLittleEndian(section + 24, 4));
  package->folders = static_cast<DWORD>(ReadLittleEndian(section + 28, 4));
  for (size_t i = 0; i < 32; ++i) package->digest[i] = section[32 + i];
  return PackageLookup::kFound;
}

PackageLookup FindEmbeddedPackage(HMODULE module, EmbeddedPackage* package) {
  const unsigned char* base = reinterpret_cast<const unsigned char*>(module);
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    bool named = true;
    for (size_t c = 0; c < IMAGE_SIZEOF_SHORT_NAME; ++c) {
      char expected = c < sizeof(kPackageSectionName) ? kPackageSectionName[c] : 0;
      if (static_cast<char>(section->Name[c]) != expected) {
        named = false;
        break;
      }
    }
    if (!named) continue;
    // Only what the file held is the package: the loader fills the rest of
    // the virtual size with zeros.
    ULONGLONG size = section->SizeOfRawData < section->Misc.VirtualSize ? section->SizeOfRawData
                                                                       : section->Misc.VirtualSize;
    package->trailerOffset = static_cast<ULONGLONG>(section->PointerToRawData) + section->SizeOfRawData;
    return ReadPackageSection(base + section->VirtualAddress, size, package);
  }
  return PackageLookup::kNone;
}

bool VerifyEmbeddedPackage(const EmbeddedPackage& package) {
  unsigned char digest[32];
  ComputeSha256(package.compressed, static_cast<size_t>(package.compressedSize), digest);
  unsigned char difference = 0;
  for (size_t i = 0; i < sizeof(digest); ++i) difference |= digest[i] ^ package.digest[i];
  return difference == 0;
}

bool VerifySetupFileWhole(HMODULE module, HANDLE file, const EmbeddedPackage& package) {
  LARGE_INTEGER fileSize = {};
  if (!GetFileSizeEx(file, &fileSize)) return false;
  ULONGLONG size = static_cast<ULONGLONG>(fileSize.QuadPart);
  ULONGLONG trailerEnd = package.trailerOffset + kTrailerSize;
  if (size < trailerEnd) return false;

  unsigned char trailer[kTrailerSize];
  LARGE_INTEGER at = {};
  at.QuadPart = static_cast<LONGLONG>(package.trailerOffset);
  DWORD read = 0;
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) ||
      !ReadFile(file, trailer, sizeof(trailer), &read, nullptr) || read != sizeof(trailer)) {
    return false;
  }
  for (size_t i = 0; i < sizeof(kTrailerMagic); ++i) {
    if (trailer[i] != kTrailerMagic[i]) return false;
  }
  if (ReadLittleEndian(trailer + 8, 8) != trailerEnd) return false;
  for (size_t i = 0; i < 32; ++i) {
    if (trailer[16 + i] != package.digest[i]) return false;
  }

  // The signature follows the trailer; its directory entry holds a file offset.
  const unsigned char* base = reinterpret_cast<const unsigned char*>(module);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& security = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY];
  if (security.VirtualAddress == 0 && security.Size == 0) return size == trailerEnd;
  ULONGLONG signatureEnd = static_cast<ULONGLONG>(security.VirtualAddress) + security.Size;
  return security.VirtualAddress >= trailerEnd && signatureEnd == size;
}

DWORD UnpackEmbeddedPackage(const EmbeddedPackage& package, const wchar_t* folder,
                            UnpackProgress progress) {
  UniqueHeapBuffer output(HeapAlloc(GetProcessHeap(), 0, kOutputChunk));
  if (!output) return ERROR_NOT_ENOUGH_MEMORY;
  unsigned char* out = static_cast<unsigned char*>(output.get());

  LzmaStreamOwner decoder;
  lzma_mt options = {};
  options.threads = DecoderThreads();
  options.memlimit_threading = kThreadingMemoryLimit;
  options.memlimit_stop = UINT64_MAX;
  if (lzma_stream_decoder_mt(&decoder.stream, &options) != LZMA_OK) return ERROR_NOT_ENOUGH_MEMORY;
  decoder.stream.next_in = package.compressed;
  decoder.stream.avail_in = static_cast<size_t>(package.compressedSize);

  FolderWriter writer(folder);
  ArchiveReader reader(&writer, package.unpackedBytes);
  ULONGLONG done = 0;
  ULONGLONG reported = 0;
  for (;;) {
    decoder.stream.next_out = out;
    decoder.stream.avail_out = kOutputChunk;
    lzma_ret status = lzma_code(&decoder.stream, LZMA_FINISH);
    size_t produced = kOutputChunk - decoder.stream.avail_out;
    if (produced > 0) {
      DWORD fed = reader.Feed(out, produced);
      if (fed != ERROR_SUCCESS) return fed;
      done += produced;
      if (progress != nullptr && done - reported >= kProgressStep) {
        reported = done;
        progress(done, package.unpackedBytes);
      }
    }
    if (status == LZMA_STREAM_END) break;
    if (status == LZMA_MEM_ERROR) return ERROR_NOT_ENOUGH_MEMORY;
    if (status != LZMA_OK) return ERROR_INVALID_DATA;
  }
  // Bytes after the stream, or an archive that stopped early.
  if (decoder.stream.avail_in != 0 || !reader.Finished()) return ERROR_INVALID_DATA;
  if (progress != nullptr) progress(package.unpackedBytes, package.unpackedBytes);
  return ERROR_SUCCESS;
}
