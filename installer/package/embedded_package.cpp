#include "installer/package/embedded_package.h"

#include <lzma.h>
#include <stddef.h>

#include "common/folder_path.h"
#include "common/unique_resource.h"
#include "common/unlocked_open.h"
#include "installer/package/code_stream.h"
#include "installer/package/file_flusher.h"
#include "installer/package/filtered_stream.h"
#include "installer/package/package_archive.h"
#include "installer/package/sha256_digest.h"

namespace {

constexpr unsigned char kMagic[8] = {'Q', 'V', 'S', 'E', 'T', 'U', 'P', '5'};
constexpr unsigned char kTrailerMagic[8] = {'Q', 'V', 'S', 'E', 'T', 'E', 'N', 'D'};
constexpr size_t kTrailerSize = 64;
constexpr size_t kHeaderSize = 64;
constexpr size_t kStreamEntrySize = 32;
constexpr size_t kTrailerAlignment = 8;
constexpr size_t kOutputChunk = 1 << 20;
constexpr DWORD kProgressIntervalMs = 100;
constexpr DWORD kBrowserVersionFlag = 1;
constexpr ULONGLONG kNoFont = ~0ull;
constexpr DWORD kCompanionFollows = 1;
// What the stream decoder holds beside its dictionary (its state, the
// index), with room to spare.
constexpr ULONGLONG kDecoderOverhead = 1 << 20;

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

size_t TextLength(const wchar_t* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

bool SameText(const wchar_t* a, const wchar_t* b) {
  size_t i = 0;
  for (; a[i] != 0 && a[i] == b[i]; ++i) {
  }
  return a[i] == b[i];
}

// The part of an archive name below the product folder: "" for the folder
// itself, null for a name outside it.
const wchar_t* ProductRelative(const wchar_t* name) {
  size_t i = 0;
  for (; kPackageProductFolder[i] != 0; ++i) {
    if (name[i] != kPackageProductFolder[i]) return nullptr;
  }
  if (name[i] == 0) return name + i;
  return name[i] == L'\\' ? name + i + 1 : nullptr;
}

DWORD ComposeBelow(const wchar_t* folder, const wchar_t* name, PathBuffer* path) {
  if (!path->Assign(folder) || !path->Append(L"\\") || !path->Append(name)) return ERROR_FILENAME_EXCED_RANGE;
  return ERROR_SUCCESS;
}

// Creates the file at `path`, new: one that exists means two entries of
// one name.
DWORD CreateNewFile(const wchar_t* path, UniqueFile* file) {
  file->reset(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (*file) return ERROR_SUCCESS;
  DWORD error = GetLastError();
  return (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ? ERROR_INVALID_DATA : error;
}

DWORD CreateNewFolder(const wchar_t* path) {
  if (CreateDirectoryW(path, nullptr)) return ERROR_SUCCESS;
  DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS ? ERROR_INVALID_DATA : error;
}

DWORD WriteAll(HANDLE file, const unsigned char* data, size_t size) {
  while (size > 0) {
    DWORD piece = size > kOutputChunk ? static_cast<DWORD>(kOutputChunk) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, piece, &written, nullptr)) return GetLastError();
    if (written != piece) return ERROR_DISK_FULL;
    data += piece;
    size -= piece;
  }
  return ERROR_SUCCESS;
}

// A write the cache accepted can still fail when the file is closed.
DWORD CloseWritten(UniqueFile* file) {
  if (!CloseHandle(file->release())) return GetLastError();
  return ERROR_SUCCESS;
}

// Writes the archive's entries below one folder, as they are named.
class FolderWriter final : public ArchiveSink {
 public:
  void Init(const wchar_t* folder) { folder_ = folder; }

  DWORD OnFolder(const wchar_t* name) override {
    PathBuffer path;
    DWORD composed = ComposeBelow(folder_, name, &path);
    return composed != ERROR_SUCCESS ? composed : CreateNewFolder(path.Get());
  }
  // The list only repeats what the other archives hold.
  DWORD OnListedFile(const wchar_t* /*name*/, ULONGLONG /*size*/) override { return ERROR_SUCCESS; }
  DWORD OnFileStart(const wchar_t* name, ULONGLONG /*size*/) override {
    PathBuffer path;
    DWORD composed = ComposeBelow(folder_, name, &path);
    return composed != ERROR_SUCCESS ? composed : CreateNewFile(path.Get(), &file_);
  }
  DWORD OnFileData(const unsigned char* data, size_t size) override { return WriteAll(file_.get(), data, size); }
  DWORD OnFileEnd() override { return CloseWritten(&file_); }

 private:
  const wchar_t* folder_ = nullptr;
  UniqueFile file_;
};

// Reads the first archive's folders and listed files into a PackageList.
class ListReader final : public ArchiveSink {
 public:
  ListReader(PackageList* list, ULONGLONG* fontBytes) : list_(list), fontBytes_(fontBytes) {}

  DWORD OnFolder(const wchar_t* name) override {
    const wchar_t* relative = ProductRelative(name);
    if (relative == nullptr) return ERROR_INVALID_DATA;
    if (*relative == 0) return ERROR_SUCCESS;  // the product folder itself
    return list_->Add(relative, TextLength(relative), 0, true);
  }
  DWORD OnListedFile(const wchar_t* name, ULONGLONG size) override {
    if (SameText(name, kPackageFontName)) {
      if (*fontBytes_ != kNoFont) return ERROR_INVALID_DATA;
      *fontBytes_ = size;
      return ERROR_SUCCESS;
    }
    const wchar_t* relative = ProductRelative(name);
    if (relative == nullptr || *relative == 0) return ERROR_INVALID_DATA;
    return list_->Add(relative, TextLength(relative), size, false);
  }
  // The list holds no file's bytes.
  DWORD OnFileStart(const wchar_t* /*name*/, ULONGLONG /*size*/) override { return ERROR_INVALID_DATA; }
  DWORD OnFileData(const unsigned char* /*data*/, size_t /*size*/) override { return ERROR_INVALID_DATA; }
  DWORD OnFileEnd() override { return ERROR_INVALID_DATA; }

 private:
  PackageList* list_;
  ULONGLONG* fontBytes_;
};

// What the streams' writers share while the product is decoded into its
// folder: which listed files have come (one flag each), and the font.
struct ProductTally {
  const wchar_t* folder = nullptr;
  FileFlusher* flusher = nullptr;  // flushes and closes each written file
  const PackageList* list = nullptr;
  volatile LONG* written = nullptr;  // list->Count() flags
  ULONGLONG fontBytes = kNoFont;
  volatile LONG fontTaken = 0;
  DecodedFont* font = nullptr;
};

// Writes one stream's files into the product's folder, each only when the
// list holds it with that size and it has not come before; the font into
// memory.
class ProductWriter final : public ArchiveSink {
 public:
  void Init(ProductTally* tally) { tally_ = tally; }

  // Folders and the list come in the first archive only.
  DWORD OnFolder(const wchar_t* /*name*/) override { return ERROR_INVALID_DATA; }
  DWORD OnListedFile(const wchar_t* /*name*/, ULONGLONG /*size*/) override { return ERROR_INVALID_DATA; }

  DWORD OnFileStart(const wchar_t* name, ULONGLONG size) override {
    if (SameText(name, kPackageFontName)) return StartFont(size);
    const wchar_t* relative = ProductRelative(name);
    if (relative == nullptr || *relative == 0) return ERROR_INVALID_DATA;
    long index = tally_->list->Find(relative, TextLength(relative));
    if (index < 0) return ERROR_INVALID_DATA;
    const PackageEntry& entry = tally_->list->At(static_cast<DWORD>(index));
    if (entry.folder || entry.size != size || InterlockedExchange(&tally_->written[index], 1) != 0) {
      return ERROR_INVALID_DATA;
    }
    PathBuffer path;
    DWORD composed = ComposeBelow(tally_->folder, entry.name, &path);
    return composed != ERROR_SUCCESS ? composed : CreateNewFile(path.Get(), &file_);
  }

  DWORD OnFileData(const unsigned char* data, size_t size) override {
    if (!toFont_) return WriteAll(file_.get(), data, size);
    // The reader hands on no more than the size the font was started with.
    unsigned char* to = static_cast<unsigned char*>(tally_->font->bytes.get()) + fontAt_;
    for (size_t i = 0; i < size; ++i) to[i] = data[i];
    fontAt_ += size;
    return ERROR_SUCCESS;
  }

  DWORD OnFileEnd() override {
    if (!toFont_) {
      tally_->flusher->Hand(&file_);
      return ERROR_SUCCESS;
    }
    toFont_ = false;
    return ERROR_SUCCESS;
  }

 private:
  DWORD StartFont(ULONGLONG size) {
    if (size != tally_->fontBytes || size > static_cast<SIZE_T>(-1) - 1 ||
        InterlockedExchange(&tally_->fontTaken, 1) != 0) {
      return ERROR_INVALID_DATA;
    }
    tally_->font->bytes.reset(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(size) + 1));
    if (!tally_->font->bytes) return ERROR_NOT_ENOUGH_MEMORY;
    tally_->font->size = size;
    toFont_ = true;
    fontAt_ = 0;
    return ERROR_SUCCESS;
  }

  ProductTally* tally_ = nullptr;
  UniqueFile file_;
  bool toFont_ = false;
  size_t fontAt_ = 0;
};

// One stream's decoding, on a thread of its own: the archive it holds is
// written below the folder.
struct StreamJob {
  const PackageStream* stream = nullptr;
  ArchiveSink* sink = nullptr;
  volatile LONG64* decoded = nullptr;  // archive bytes, added up over all jobs
  volatile LONG* stop = nullptr;       // set by the first job that fails
  DWORD result = ERROR_SUCCESS;
};

DWORD DecodeStream(StreamJob* job) {
  UniqueHeapBuffer output(HeapAlloc(GetProcessHeap(), 0, kOutputChunk));
  UniqueHeapBuffer piece(HeapAlloc(GetProcessHeap(), 0, kMaxCodePiece));
  if (!output || !piece) return ERROR_NOT_ENOUGH_MEMORY;
  unsigned char* out = static_cast<unsigned char*>(output.get());
  LzmaStreamOwner decoder;
  // A stream whose header asks for a larger dictionary than the package
  // says is damaged: it never gets the memory.
  const ULONGLONG memoryLimit = job->stream->dictionary + kDecoderOverhead;
  if (lzma_stream_decoder(&decoder.stream, memoryLimit, 0) != LZMA_OK) return ERROR_NOT_ENOUGH_MEMORY;
  decoder.stream.next_in = job->stream->compressed;
  decoder.stream.avail_in = static_cast<size_t>(job->stream->compressedSize);

  CodeStreamReader companion;
  if (job->stream->companion != nullptr) {
    DWORD started = companion.Start(job->stream->companion);
    if (started != ERROR_SUCCESS) return started;
  }
  ArchiveReader reader(job->sink, job->stream->fileBytes);
  UnfilteringFeed feed(&reader, job->stream->pieces, job->stream->pieceCount,
                       static_cast<unsigned char*>(piece.get()),
                       job->stream->companion != nullptr ? &companion : nullptr);
  for (;;) {
    if (*job->stop != 0) return ERROR_CANCELLED;
    decoder.stream.next_out = out;
    decoder.stream.avail_out = kOutputChunk;
    lzma_ret status = lzma_code(&decoder.stream, LZMA_FINISH);
    size_t produced = kOutputChunk - decoder.stream.avail_out;
    if (produced > 0) {
      DWORD fed = feed.Feed(out, produced);
      if (fed != ERROR_SUCCESS) return fed;
      InterlockedExchangeAdd64(job->decoded, static_cast<LONG64>(produced));
    }
    if (status == LZMA_STREAM_END) break;
    if (status == LZMA_MEM_ERROR) return ERROR_NOT_ENOUGH_MEMORY;
    if (status != LZMA_OK) return ERROR_INVALID_DATA;  // LZMA_MEMLIMIT_ERROR too
  }
  DWORD ended = feed.End();
  if (ended != ERROR_SUCCESS) return ended;
  // Bytes after the stream, an archive that stopped early, a code piece
  // that never came, a companion that holds more or does not decode, or
  // bytes that are not what the packer filtered. A companion that ran out
  // of memory is no damage.
  bool companionWhole = job->stream->companion == nullptr || companion.Finish();
  if (!companionWhole && companion.Failure() == ERROR_NOT_ENOUGH_MEMORY) return ERROR_NOT_ENOUGH_MEMORY;
  if (decoder.stream.avail_in != 0 || !reader.Finished() || !feed.AllPiecesCame() || !companionWhole ||
      feed.Crc32() != job->stream->archiveCrc) {
    return ERROR_INVALID_DATA;
  }
  return ERROR_SUCCESS;
}

DWORD WINAPI StreamThread(void* context) {
  StreamJob* job = static_cast<StreamJob*>(context);
  job->result = DecodeStream(job);
  if (job->result != ERROR_SUCCESS) InterlockedExchange(job->stop, 1);
  return 0;
}

// Decodes streams 1 and on of `package` at the same time, one thread each,
// stream i into `sinks[i]`. `decoded` counts the archive bytes decoded,
// from where the caller left it. ERROR_SUCCESS or the first real failure.
DWORD DecodeStreamsCounted(const EmbeddedPackage& package, ArchiveSink* const* sinks, volatile LONG64* decoded,
                        UnpackProgress progress) {
  volatile LONG stop = 0;
  StreamJob jobs[kMaxPackageStreams];
  for (DWORD i = 1; i < package.streamCount; ++i) {
    jobs[i].stream = &package.streams[i];
    jobs[i].sink = sinks[i];
    jobs[i].decoded = decoded;
    jobs[i].stop = &stop;
  }
  UniqueHandle threads[kMaxPackageStreams];
  HANDLE waits[kMaxPackageStreams];
  DWORD started = 0;
  for (DWORD i = 1; i < package.streamCount; ++i) {
    if (package.streams[i].isCompanion) continue;  // decoded by the stream before it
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
    if (progress != nullptr) progress(static_cast<ULONGLONG>(*decoded), package.unpackedBytes);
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
    if (!threads[i] && !package.streams[i].isCompanion && stop == 0) StreamThread(&jobs[i]);
  }
  // The first real failure; the others may only have been stopped by it.
  for (DWORD i = 1; i < package.streamCount; ++i) {
    if (jobs[i].result != ERROR_SUCCESS && jobs[i].result != ERROR_CANCELLED) return jobs[i].result;
  }
  if (progress != nullptr) progress(package.unpackedBytes, package.unpackedBytes);
  return ERROR_SUCCESS;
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
  for (PackageStream& stream : package->streams) {
    stream.companion = nullptr;
    stream.isCompanion = false;
  }
  // The code pieces' tables first, then the streams.
  for (DWORD i = 0; i < streams; ++i) {
    const unsigned char* entry = header + kHeaderSize + i * kStreamEntrySize;
    DWORD dictionary = static_cast<DWORD>(ReadLittleEndian(entry + 16, 4));
    DWORD pieces = static_cast<DWORD>(ReadLittleEndian(entry + 20, 4));
    DWORD flags = static_cast<DWORD>(ReadLittleEndian(entry + 28, 4));
    if (dictionary > kMaxPackageDictionary || (flags & ~kCompanionFollows) != 0 ||
        pieces > (packageSize - at) / kCodePieceEntrySize || !CheckCodePieces(header + at, pieces)) {
      return PackageLookup::kDamaged;
    }
    if (package->streams[i].isCompanion &&
        (flags != 0 || pieces != 0 || ReadLittleEndian(entry + 8, 8) != 0 || ReadLittleEndian(entry + 24, 4) != 0)) {
      return PackageLookup::kDamaged;
    }
    if (flags & kCompanionFollows) {
      // Not the list's stream, and another stream follows.
      if (i == 0 || i + 1 >= streams) return PackageLookup::kDamaged;
      package->streams[i].companion = &package->streams[i + 1];
      package->streams[i + 1].isCompanion = true;
    }
    package->streams[i].dictionary = dictionary;
    package->streams[i].pieces = header + at;
    package->streams[i].pieceCount = pieces;
    package->streams[i].archiveCrc = static_cast<DWORD>(ReadLittleEndian(entry + 24, 4));
    at += static_cast<ULONGLONG>(pieces) * kCodePieceEntrySize;
  }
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
  package->hasBrowserVersion = (ReadLittleEndian(header + 20, 4) & kBrowserVersionFlag) != 0;
  package->browserVersion = ReadLittleEndian(header + 32, 8);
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
  // file whose bytes it checked and then reads again from the view. Anyone
  // who may read the file (in a deployment tool's cache, on a share) may
  // hold an oplock on it: the open does not wait for one (OpenUnlocked).
  // A setup started through a link reads the file it leads to.
  DWORD opened = OpenUnlockedFileToRead(path, FILE_SHARE_READ, &view->file);
  if (opened != ERROR_SUCCESS) return opened;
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

DWORD ReadPackageList(const EmbeddedPackage& package, PackageList* list, ULONGLONG* fontBytes) {
  list->Clear();
  *fontBytes = kNoFont;
  if (package.streamCount == 0) return ERROR_INVALID_DATA;
  volatile LONG64 decoded = 0;
  volatile LONG stop = 0;
  ListReader reader(list, fontBytes);
  StreamJob job;
  job.stream = &package.streams[0];
  job.sink = &reader;
  job.decoded = &decoded;
  job.stop = &stop;
  return DecodeStream(&job);
}

DWORD DecodeFileStreams(const EmbeddedPackage& package, ArchiveSink* const* sinks, UnpackProgress progress) {
  volatile LONG64 decoded = 0;
  return DecodeStreamsCounted(package, sinks, &decoded, progress);
}

DWORD UnpackEmbeddedPackage(const EmbeddedPackage& package, const wchar_t* folder,
                            UnpackProgress progress) {
  volatile LONG64 decoded = 0;
  volatile LONG stop = 0;
  FolderWriter writers[kMaxPackageStreams];
  ArchiveSink* sinks[kMaxPackageStreams];
  for (DWORD i = 0; i < package.streamCount; ++i) {
    writers[i].Init(folder);
    sinks[i] = &writers[i];
  }
  // The folders first: the files of every other stream go into them.
  StreamJob first;
  first.stream = &package.streams[0];
  first.sink = sinks[0];
  first.decoded = &decoded;
  first.stop = &stop;
  DWORD result = DecodeStream(&first);
  if (result != ERROR_SUCCESS) return result;
  return DecodeStreamsCounted(package, sinks, &decoded, progress);
}

DWORD DecodeProduct(const EmbeddedPackage& package, const PackageList& list, ULONGLONG fontBytes,
                    const wchar_t* folder, UnpackProgress progress, DecodedFont* font) {
  // The folders first, from the list, in its order: a folder before what it
  // holds.
  for (DWORD i = 0; i < list.Count(); ++i) {
    if (!list.At(i).folder) continue;
    PathBuffer path;
    DWORD made = ComposeBelow(folder, list.At(i).name, &path);
    if (made == ERROR_SUCCESS) made = CreateNewFolder(path.Get());
    if (made != ERROR_SUCCESS) return made;
  }
  UniqueHeapBuffer written(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (list.Count() + 1) * sizeof(LONG)));
  if (!written) return ERROR_NOT_ENOUGH_MEMORY;
  ProductTally tally;
  tally.folder = folder;
  tally.list = &list;
  tally.written = static_cast<volatile LONG*>(written.get());
  tally.fontBytes = fontBytes;
  tally.font = font;
  ProductWriter writers[kMaxPackageStreams];
  ArchiveSink* sinks[kMaxPackageStreams];
  for (DWORD i = 0; i < package.streamCount; ++i) {
    writers[i].Init(&tally);
    sinks[i] = &writers[i];
  }
  FileFlusher flusher;
  flusher.Start();
  tally.flusher = &flusher;
  volatile LONG64 decoded = 0;
  DWORD result = DecodeStreamsCounted(package, sinks, &decoded, progress);
  // Every file the decoding wrote is on the disk, and closed, before the
  // caller looks at them.
  DWORD flushed = flusher.Finish();
  if (result != ERROR_SUCCESS) return result;
  if (flushed != ERROR_SUCCESS) return flushed;
  // Everything the list promised has come.
  for (DWORD i = 0; i < list.Count(); ++i) {
    if (!list.At(i).folder && tally.written[i] == 0) return ERROR_INVALID_DATA;
  }
  if (fontBytes != kNoFont && tally.fontTaken == 0) return ERROR_INVALID_DATA;
  return ERROR_SUCCESS;
}
