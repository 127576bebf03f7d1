#include "installer/embedded_package.h"

#include <lzma.h>

#include "common/folder_path.h"
#include "common/unique_resource.h"
#include "installer/package_archive.h"
#include "installer/sha256_digest.h"

namespace {

constexpr unsigned char kMagic[8] = {'Q', 'V', 'S', 'E', 'T', 'U', 'P', '2'};
constexpr unsigned char kTrailerMagic[8] = {'Q', 'V', 'S', 'E', 'T', 'E', 'N', 'D'};
constexpr size_t kTrailerSize = 64;
constexpr size_t kHeaderSize = 64;
constexpr size_t kStreamEntrySize = 16;
constexpr size_t kOutputChunk = 1 << 20;
constexpr DWORD kProgressIntervalMs = 100;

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

// One stream's decoding, on a thread of its own: the archive it holds is
// written below the folder.
struct StreamJob {
  const PackageStream* stream = nullptr;
  const wchar_t* folder = nullptr;
  volatile LONG64* decoded = nullptr;  // archive bytes, added up over all jobs
  volatile LONG* stop = nullptr;       // set by the first job that fails
  DWORD result = ERROR_SUCCESS;
};

DWORD DecodeStream(StreamJob* job) {
  UniqueHeapBuffer output(HeapAlloc(GetProcessHeap(), 0, kOutputChunk));
  if (!output) return ERROR_NOT_ENOUGH_MEMORY;
  unsigned char* out = static_cast<unsigned char*>(output.get());
  LzmaStreamOwner decoder;
  if (lzma_stream_decoder(&decoder.stream, UINT64_MAX, 0) != LZMA_OK) return ERROR_NOT_ENOUGH_MEMORY;
  decoder.stream.next_in = job->stream->compressed;
  decoder.stream.avail_in = static_cast<size_t>(job->stream->compressedSize);

  FolderWriter writer(job->folder);
  ArchiveReader reader(&writer, job->stream->fileBytes);
  for (;;) {
    if (*job->stop != 0) return ERROR_CANCELLED;
    decoder.stream.next_out = out;
    decoder.stream.avail_out = kOutputChunk;
    lzma_ret status = lzma_code(&decoder.stream, LZMA_FINISH);
    size_t produced = kOutputChunk - decoder.stream.avail_out;
    if (produced > 0) {
      DWORD fed = reader.Feed(out, produced);
      if (fed != ERROR_SUCCESS) return fed;
      InterlockedExchangeAdd64(job->decoded, static_cast<LONG64>(produced));
    }
    if (status == LZMA_STREAM_END) break;
    if (status == LZMA_MEM_ERROR) return ERROR_NOT_ENOUGH_MEMORY;
    if (status != LZMA_OK) return ERROR_INVALID_DATA;
  }
  // Bytes after the stream, or an archive that stopped early.
  if (decoder.stream.avail_in != 0 || !reader.Finished()) return ERROR_INVALID_DATA;
  return ERROR_SUCCESS;
}

DWORD WINAPI StreamThread(void* context) {
  StreamJob* job = static_cast<StreamJob*>(context);
  job->result = DecodeStream(job);
  if (job->result != ERROR_SUCCESS) InterlockedExchange(job->stop, 1);
  return 0;
}

}  // namespace

PackageLookup ReadPackageSection(const unsigned char* section, ULONGLONG size, EmbeddedPackage* package) {
  if (size < kHeaderSize) return PackageLookup::kDamaged;
  for (size_t i = 0; i < sizeof(kMagic); ++i) {
    if (section[i] != kMagic[i]) return PackageLookup::kDamaged;
  }
  DWORD streams = static_cast<DWORD>(ReadLittleEndian(section + 8, 4));
  if (streams == 0 || streams > kMaxPackageStreams) return PackageLookup::kDamaged;
  ULONGLONG tableEnd = kHeaderSize + streams * kStreamEntrySize;
  if (tableEnd > size) return PackageLookup::kDamaged;
  ULONGLONG at = tableEnd;
  ULONGLONG fileBytes = 0;
  for (DWORD i = 0; i < streams; ++i) {
    const unsigned char* entry = section + kHeaderSize + i * kStreamEntrySize;
    ULONGLONG compressedSize = ReadLittleEndian(entry, 8);
    if (compressedSize == 0 || compressedSize > size - at) return PackageLookup::kDamaged;
    package->streams[i].compressed = section + at;
    package->streams[i].compressedSize = compressedSize;
    package->streams[i].fileBytes = ReadLittleEndian(entry + 8, 8);
    if (package->streams[i].fileBytes > ~0ull - fileBytes) return PackageLookup::kDamaged;
    fileBytes += package->streams[i].fileBytes;
    at += compressedSize;
  }
  package->streamCount = streams;
  package->files = static_cast<DWORD>(ReadLittleEndian(section + 12, 4));
  package->folders = static_cast<DWORD>(ReadLittleEndian(section + 16, 4));
  package->unpackedBytes = ReadLittleEndian(section + 24, 8);
  if (package->unpackedBytes != fileBytes) return PackageLookup::kDamaged;
  for (size_t i = 0; i < 32; ++i) package->digest[i] = section[32 + i];
  package->digested = section + kHeaderSize;
  package->digestedSize = at - kHeaderSize;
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
  ComputeSha256(package.digested, static_cast<size_t>(package.digestedSize), digest);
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
  volatile LONG64 decoded = 0;
  volatile LONG stop = 0;
  StreamJob jobs[kMaxPackageStreams];
  for (DWORD i = 0; i < package.streamCount; ++i) {
    jobs[i].stream = &package.streams[i];
    jobs[i].folder = folder;
    jobs[i].decoded = &decoded;
    jobs[i].stop = &stop;
  }
  // The folders first: the files of every other stream go into them.
  DWORD result = DecodeStream(&jobs[0]);
  if (result != ERROR_SUCCESS) return result;

  UniqueHandle threads[kMaxPackageStreams];
  HANDLE waits[kMaxPackageStreams];
  DWORD started = 0;
  for (DWORD i = 1; i < package.streamCount; ++i) {
    threads[i].reset(CreateThread(nullptr, 0, StreamThread, &jobs[i], 0, nullptr));
    if (!threads[i]) {
      // Decode it here instead, once the others are done.
      continue;
    }
    waits[started++] = threads[i].get();
  }
  DWORD waited = WAIT_OBJECT_0;
  while (started > 0 &&
         (waited = WaitForMultipleObjects(started, waits, TRUE, kProgressIntervalMs)) == WAIT_TIMEOUT) {
    if (progress != nullptr) progress(static_cast<ULONGLONG>(decoded), package.unpackedBytes);
  }
  if (started > 0 && waited >= WAIT_OBJECT_0 + started) {
    // The wait itself failed: the decoders still write into the folder and
    // use `jobs`, which end with this function. Stop them and see each end,
    // one by one, before returning.
    DWORD error = waited == WAIT_FAILED ? GetLastError() : ERROR_GEN_FAILURE;
    InterlockedExchange(&stop, 1);
    for (DWORD i = 0; i < started; ++i) {
      DWORD code = STILL_ACTIVE;
      while (WaitForSingleObject(waits[i], INFINITE) != WAIT_OBJECT_0 &&
             (!GetExitCodeThread(waits[i], &code) || code == STILL_ACTIVE)) {
        Sleep(10);
      }
    }
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
  }
  for (DWORD i = 1; i < package.streamCount; ++i) {
    if (!threads[i] && stop == 0) StreamThread(&jobs[i]);
  }
  // The first real failure; the others may only have been stopped by it.
  for (DWORD i = 1; i < package.streamCount; ++i) {
    if (jobs[i].result != ERROR_SUCCESS && jobs[i].result != ERROR_CANCELLED) return jobs[i].result;
  }
  if (progress != nullptr) progress(package.unpackedBytes, package.unpackedBytes);
  return ERROR_SUCCESS;
}
