#include "installer/embedded_package.h"

#include <lzma.h>
#include <stddef.h>

#include "common/folder_path.h"
#include "common/unique_resource.h"
#include "installer/package_archive.h"
#include "installer/sha256_digest.h"

namespace {

constexpr unsigned char kMagic[8] = {'Q', 'V', 'S', 'E', 'T', 'U', 'P', '3'};
constexpr unsigned char kTrailerMagic[8] = {'Q', 'V', 'S', 'E', 'T', 'E', 'N', 'D'};
constexpr size_t kTrailerSize = 64;
constexpr size_t kHeaderSize = 64;
constexpr size_t kStreamEntrySize = 16;
constexpr size_t kTrailerAlignment = 8;
constexpr size_t kOutputChunk = 1 << 20;
constexpr DWORD kProgressIntervalMs = 100;

ULONGLONG ReadLittleEndian(const unsigned char* bytes, size_t count) {
  ULONGLONG value = 0;
  for (size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

bool SameBytes(const unsigned char* bytes, const unsigned char* expected, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != expected[i]) return false;
  }
  return true;
}

// Where the bytes after the image begin (the end of the last section's
// data) and where they end (the signature's start, or the file's end), from
// the PE headers of the `size` bytes at `file`. False when the headers do
// not lie within the file or the signature is not its last part.
bool LocatePackage(const unsigned char* file, ULONGLONG size, ULONGLONG* packageStart, ULONGLONG* dataEnd) {
  if (size < sizeof(IMAGE_DOS_HEADER)) return false;
  ULONGLONG ntOffset = static_cast<ULONGLONG>(ReadLittleEndian(file + offsetof(IMAGE_DOS_HEADER, e_lfanew), 4));
  if (ntOffset > size || size - ntOffset < sizeof(IMAGE_NT_HEADERS64)) return false;
  const unsigned char* nt = file + ntOffset;
  if (ReadLittleEndian(nt, 4) != IMAGE_NT_SIGNATURE) return false;
  const unsigned char* fileHeader = nt + 4;
  ULONGLONG sections = ReadLittleEndian(fileHeader + offsetof(IMAGE_FILE_HEADER, NumberOfSections), 2);
  ULONGLONG optionalSize = ReadLittleEndian(fileHeader + offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader), 2);
  const unsigned char* optional = fileHeader + sizeof(IMAGE_FILE_HEADER);
  if (ReadLittleEndian(optional, 2) != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
      optionalSize < sizeof(IMAGE_OPTIONAL_HEADER64)) {
    return false;
  }
  ULONGLONG table = ntOffset + 4 + sizeof(IMAGE_FILE_HEADER) + optionalSize;
  if (table > size || (size - table) / sizeof(IMAGE_SECTION_HEADER) < sections) return false;
  ULONGLONG end = 0;
  for (ULONGLONG i = 0; i < sections; ++i) {
    const unsigned char* section = file + table + i * sizeof(IMAGE_SECTION_HEADER);
    ULONGLONG rawSize = ReadLittleEndian(section + offsetof(IMAGE_SECTION_HEADER, SizeOfRawData), 4);
    ULONGLONG rawPointer = ReadLittleEndian(section + offsetof(IMAGE_SECTION_HEADER, PointerToRawData), 4);
    if (rawSize != 0 && rawPointer + rawSize > end) end = rawPointer + rawSize;
  }
  if (end > size) return false;

  const unsigned char* security = optional + offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) +
                                  IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(IMAGE_DATA_DIRECTORY);
  ULONGLONG signatureStart = ReadLittleEndian(security, 4);  // a file offset, not an address
  ULONGLONG signatureSize = ReadLittleEndian(security + 4, 4);
  *packageStart = end;
  *dataEnd = size;
  if (signatureStart == 0 && signatureSize == 0) return true;
  // A signature cut short, or bytes after it, which no signature covers.
  if (signatureStart < end || signatureStart + signatureSize != size) return false;
  *dataEnd = signatureStart;
  return true;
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

PackageLookup ReadSetupFile(const unsigned char* file, ULONGLONG size, EmbeddedPackage* package) {
  ULONGLONG packageStart = 0;
  ULONGLONG dataEnd = 0;
  if (!LocatePackage(file, size, &packageStart, &dataEnd)) return PackageLookup::kDamaged;
  if (packageStart == dataEnd) return PackageLookup::kNone;

  // The trailer is the last thing before the signature.
  if (dataEnd - packageStart < kHeaderSize + kTrailerSize) return PackageLookup::kDamaged;
  ULONGLONG trailerStart = dataEnd - kTrailerSize;
  const unsigned char* trailer = file + trailerStart;
  if (!SameBytes(trailer, kTrailerMagic, sizeof(kTrailerMagic)) || ReadLittleEndian(trailer + 8, 8) != dataEnd ||
      ReadLittleEndian(trailer + 48, 8) != packageStart || ReadLittleEndian(trailer + 56, 8) != 0) {
    return PackageLookup::kDamaged;
  }
  for (size_t i = 0; i < 32; ++i) package->digest[i] = trailer[16 + i];

  const unsigned char* header = file + packageStart;
  ULONGLONG packageSize = trailerStart - packageStart;
  if (!SameBytes(header, kMagic, sizeof(kMagic))) return PackageLookup::kDamaged;
  DWORD streams = static_cast<DWORD>(ReadLittleEndian(header + 8, 4));
  if (streams == 0 || streams > kMaxPackageStreams) return PackageLookup::kDamaged;
  ULONGLONG at = kHeaderSize + streams * kStreamEntrySize;
  if (at > packageSize) return PackageLookup::kDamaged;
  ULONGLONG fileBytes = 0;
  for (DWORD i = 0; i < streams; ++i) {
    const unsigned char* entry = header + kHeaderSize + i * kStreamEntrySize;
    ULONGLONG compressedSize = ReadLittleEndian(entry, 8);
    if (compressedSize == 0 || compressedSize > packageSize - at) return PackageLookup::kDamaged;
    package->streams[i].compressed = header + at;
    package->streams[i].compressedSize = compressedSize;
    package->streams[i].fileBytes = ReadLittleEndian(entry + 8, 8);
    if (package->streams[i].fileBytes > ~0ull - fileBytes) return PackageLookup::kDamaged;
    fileBytes += package->streams[i].fileBytes;
    at += compressedSize;
  }
  // Only the padding that aligns the trailer's end lies between.
  if (packageSize - at >= kTrailerAlignment) return PackageLookup::kDamaged;
  package->streamCount = streams;
  package->files = static_cast<DWORD>(ReadLittleEndian(header + 12, 4));
  package->folders = static_cast<DWORD>(ReadLittleEndian(header + 16, 4));
  package->unpackedBytes = ReadLittleEndian(header + 24, 8);
  if (package->unpackedBytes != fileBytes) return PackageLookup::kDamaged;
  package->digested = header;
  package->digestedSize = packageSize;
  return PackageLookup::kFound;
}

bool VerifyEmbeddedPackage(const EmbeddedPackage& package) {
  if (package.digested == nullptr) return false;
  unsigned char digest[32];
  ComputeSha256(package.digested, static_cast<size_t>(package.digestedSize), digest);
  unsigned char difference = 0;
  for (size_t i = 0; i < sizeof(digest); ++i) difference |= digest[i] ^ package.digest[i];
  return difference == 0;
}

DWORD MapSetupFile(const wchar_t* path, SetupFileView* view) {
  // Read sharing only: while setup runs nobody may write or replace the
  // file whose bytes it checked and then reads again from the view.
  view->file.reset(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!view->file) return GetLastError();
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(view->file.get(), &size)) return GetLastError();
  if (size.QuadPart == 0) return ERROR_BAD_FORMAT;
  view->mapping.reset(CreateFileMappingW(view->file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!view->mapping) return GetLastError();
  void* bytes = MapViewOfFile(view->mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (bytes == nullptr) return GetLastError();
  view->bytes = static_cast<const unsigned char*>(bytes);
  view->size = static_cast<ULONGLONG>(size.QuadPart);
  return ERROR_SUCCESS;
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
