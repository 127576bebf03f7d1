// The one-file setup's pure parts: which archive names may be unpacked, the
// archive reader, the setup file's layout, the unpacking folder's name and
// marker, the exit codes.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "installer/package/code_filter.h"
#include "installer/package/code_stream.h"
#include "installer/package/embedded_package.h"
#include "installer/package/filtered_stream.h"
#include "installer/package/package_archive.h"
#include "installer/package/sha256_digest.h"
#include "installer/package/unpack_folder.h"
#include "installer/setup_exit_code.h"
#include "tests/unit/common/oplocked_names.h"

namespace fs = std::filesystem;

namespace {

// The table sets lookalikes against each other. L"a..b" passes because the dots are part of a
// longer name, while a component that is just ".." fails. L"COM10.txt" and L"CONSOLE.txt" pass,
// but "NUL.txt" and "CON .txt" fail: a device name still counts with an extension or with spaces
// before the dot. Superscript digits after COM and LPT count as device numbers too, and one bad
// component anywhere in the path refuses the whole name.
TEST(EntryName, OnlyNamesInsideTheFolderPass) {
  struct Case {
    const wchar_t* name;
    bool safe;
  };
  const Case cases[] = {
      {L"Quillvane", true},
      {L"Quillvane\\chrome.exe", true},
      {L"Quillvane\\locales\\en-US.pak", true},
      {L"NotoEmoji.ttf", true},
      {L"file with space.dat", true},
      {L"a..b", true},
      {L".hidden", true},
      {L"CONSOLE.txt", true},
      {L"COM10.txt", true},
      {L"COM0", false},
      {L"Quillvane\\lpt0.txt", false},
      {L"Quillvane\\COM\u00b9", false},
      {L"Quillvane\\LPT\u00b3.dll", false},
      {L"", false},
      {L"..", false},
      {L".", false},
      {L"..\\evil.dll", false},
      {L"Quillvane\\..\\..\\evil.dll", false},
      {L"Quillvane\\.\\chrome.exe", false},
      {L"\\Windows\\evil.dll", false},
      {L"Quillvane\\", false},
      {L"Quillvane\\\\chrome.exe", false},
      {L"C:\\evil.dll", false},
      {L"C:evil.dll", false},
      {L"\\\\server\\share\\evil.dll", false},
      {L"Quillvane/../evil.dll", false},
      {L"Quillvane\\chrome.exe:stream", false},
      {L"Quillvane\\chrome.exe::$DATA", false},
      {L"CON", false},
      {L"Quillvane\\nul", false},
      {L"Quillvane\\NUL.txt", false},
      {L"aux.dat", false},
      {L"Quillvane\\COM1", false},
      {L"lpt9.log", false},
      {L"CON .txt", false},
      {L"Quillvane\\chrome.exe.", false},
      {L"Quillvane\\chrome.exe ", false},
      {L"Quillvane\\bad\x01name", false},
      {L"Quillvane\\a*b", false},
      {L"Quillvane\\a?b", false},
      {L"Quillvane\\a|b", false},
      {L"Quillvane\\a\"b", false},
      {L"Quillvane\\a<b>", false},
  };
  for (const Case& c : cases) {
    std::wstring name = c.name;
    // The narrowing to char serves the failure message alone; the check itself gets the wide name
    // and its length.
    EXPECT_EQ(c.safe, IsSafeEntryName(name.c_str(), name.size())) << std::string(name.begin(), name.end());
  }
  // The limit is inclusive: a name of exactly kMaxEntryNameLength characters passes, and one more
  // character refuses it.
  std::wstring longest(kMaxEntryNameLength, L'a');
  EXPECT_TRUE(IsSafeEntryName(longest.c_str(), longest.size()));
  longest += L'a';
  EXPECT_FALSE(IsSafeEntryName(longest.c_str(), longest.size()));
}

// Builds archives as scripts/make_setup.py writes them.
class ArchiveBytes {
 public:
  // An entry starts with its kind byte, then the name's length in UTF-16 units as two bytes, low
  // byte first, then the units themselves, low byte first and without a terminator. A folder "a"
  // is therefore 5 bytes: the kind, 01 00, 61 00. The length field holds at most 65535, so a
  // longer name would be written with a length that does not match it.
  ArchiveBytes& Entry(unsigned char kind, const std::wstring& name) {
    bytes.push_back(kind);
    bytes.push_back(static_cast<unsigned char>(name.size() & 0xFF));
    bytes.push_back(static_cast<unsigned char>(name.size() >> 8));
    for (wchar_t c : name) {
      bytes.push_back(static_cast<unsigned char>(c & 0xFF));
      bytes.push_back(static_cast<unsigned char>(c >> 8));
    }
    return *this;
  }
  ArchiveBytes& Folder(const std::wstring& name) { return Entry(kArchiveFolder, name); }
  // The content follows its 8-byte little-endian size directly, with no padding and no end mark,
  // so a reader finds the next entry only by counting. An empty file is eight zero bytes and
  // nothing more.
  ArchiveBytes& File(const std::wstring& name, const std::string& content) {
    Entry(kArchiveFile, name);
    unsigned long long size = content.size();
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(size >> (8 * i)));
    bytes.insert(bytes.end(), content.begin(), content.end());
    return *this;
  }
  // The same header as a file's, but no content follows: the size is a promise about a file that
  // comes elsewhere.
  ArchiveBytes& Listed(const std::wstring& name, unsigned long long size) {
    Entry(kArchiveListedFile, name);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(size >> (8 * i)));
    return *this;
  }
  // The end is a lone kind byte, with no name length after it.
  ArchiveBytes& End() {
    bytes.push_back(kArchiveEnd);
    return *this;
  }
  // Open to the tests, which append stray bytes to it or take the vector out of a temporary
  // builder at the end of a chain.
  std::vector<unsigned char> bytes;
};

// Turns the reader's callbacks into a list of texts that a test can compare in one step. The
// arrival of data is not an event of its own: the bytes are gathered and reported when the file
// ends, so the list comes out the same however the archive was cut into pieces.
class RecordingSink final : public ArchiveSink {
 public:
  DWORD OnFolder(const wchar_t* name) override {
    events.push_back(L"folder " + std::wstring(name));
    return ERROR_SUCCESS;
  }
  DWORD OnListedFile(const wchar_t* name, ULONGLONG size) override {
    events.push_back(L"listed " + std::wstring(name) + L" " + std::to_wstring(size));
    return ERROR_SUCCESS;
  }
  DWORD OnFileStart(const wchar_t* name, ULONGLONG size) override {
    events.push_back(L"file " + std::wstring(name) + L" " + std::to_wstring(size));
    // Without this, the second file's "end" event would also carry the first file's bytes.
    content.clear();
    return ERROR_SUCCESS;
  }
  DWORD OnFileData(const unsigned char* data, size_t size) override {
    content.append(reinterpret_cast<const char*>(data), size);
    return ERROR_SUCCESS;
  }
  DWORD OnFileEnd() override {
    // An empty file gives "end " with nothing after it, which shows that the end is reported even
    // when no data came.
    events.push_back(L"end " + std::wstring(content.begin(), content.end()));
    return ERROR_SUCCESS;
  }
  std::vector<std::wstring> events;
  std::string content;
};

// Feeds `bytes` in pieces of `piece` bytes; the first failure, or success.
DWORD FeedInPieces(ArchiveReader* reader, const std::vector<unsigned char>& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    // The last piece is what remains: 10 bytes in pieces of 3 go in as 3, 3, 3 and 1. `piece` must
    // not be 0, or the loop would never advance.
    size_t size = bytes.size() - at < piece ? bytes.size() - at : piece;
    DWORD result = reader->Feed(bytes.data() + at, size);
    // Stopping here keeps the first error; the reader is not fed again after it has refused
    // something.
    if (result != ERROR_SUCCESS) return result;
  }
  return ERROR_SUCCESS;
}

// The expected events are written once and must come out for each piece size, so the reader has to
// carry half-read lengths, names, sizes and contents over from one Feed to the next.
TEST(ArchiveReader, ReadsEntriesWhateverPiecesTheyArriveIn) {
  ArchiveBytes archive;
  archive.Folder(L"Quillvane").Listed(L"Quillvane\\chrome.exe", 10).File(L"Quillvane\\chrome.exe", "MZ browser")
      .File(L"Quillvane\\empty", "").Folder(L"Quillvane\\locales").File(L"NotoEmoji.ttf", "font").End();
  const std::vector<std::wstring> expected = {
      L"folder Quillvane",      L"listed Quillvane\\chrome.exe 10",
      L"file Quillvane\\chrome.exe 10", L"end MZ browser",
      L"file Quillvane\\empty 0", L"end ",                        L"folder Quillvane\\locales",
      L"file NotoEmoji.ttf 4",  L"end font"};
  // Pieces of 1 byte split every field at every possible place; the last size hands over the whole
  // archive in a single call.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, archive.bytes.size()}) {
    RecordingSink sink;
    // 14 is exactly the content that arrives: 10 bytes of "MZ browser", none of the empty file and
    // 4 of "font". The 10 bytes of the listed entry are only announced and do not count against
    // the limit.
    ArchiveReader reader(&sink, 14);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), FeedInPieces(&reader, archive.bytes, piece)) << piece;
    EXPECT_TRUE(reader.Finished());
    EXPECT_EQ(expected, sink.events) << piece;
  }
}

// Each case must fail in Feed itself. An archive that merely stops early is no error there, as the
// loop at the end of this test shows, so a refusal has to come from the bytes already seen.
TEST(ArchiveReader, RefusesWhatIsNotAWellFormedArchive) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    // The limit given to the reader for all file contents together. The last case alone comes up
    // against it, with five bytes where 4 are allowed.
    ULONGLONG maxFileBytes;
  };
  // Seven bytes: five of folder entry, the end mark and the stray byte. Fed in threes, the stray
  // byte arrives in a call of its own, after a call that ended exactly on the end mark, so a
  // finished reader must still refuse more input.
  std::vector<unsigned char> trailing = ArchiveBytes().Folder(L"a").End().bytes;
  trailing.push_back(0);
  std::vector<unsigned char> unknownKind = ArchiveBytes().Folder(L"a").bytes;
  unknownKind.push_back(4);
  std::vector<unsigned char> emptyName = {kArchiveFolder, 0, 0};
  // The bytes stop right after the length 0x0104, so the length alone must be enough for the
  // refusal, before a single character of the name is there.
  std::vector<unsigned char> longName = {kArchiveFolder, 0x04, 0x01};  // 260 characters
  const Case cases[] = {
      {"bytes after the end", trailing, 100},
      {"an unknown kind", unknownKind, 100},
      {"an empty name", emptyName, 100},
      {"a name longer than a path", longName, 100},
      {"a name that leaves the folder", ArchiveBytes().File(L"..\\evil.dll", "x").End().bytes, 100},
      {"a stream name", ArchiveBytes().File(L"a:b", "x").End().bytes, 100},
      {"more file bytes than the header says", ArchiveBytes().File(L"a", "12345").End().bytes, 4},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    ArchiveReader reader(&sink, c.maxFileBytes);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_DATA), FeedInPieces(&reader, c.bytes, 3)) << c.what;
  }
  // Cut anywhere before its end, an archive is not finished.
  std::vector<unsigned char> whole = ArchiveBytes().Folder(L"a").File(L"a\\b", "content").End().bytes;
  // The archive is 30 bytes: 5 for the folder, 24 for the file and 1 for the end mark. Each cut
  // from 0 to 29 bytes is fed without an error, so success from Feed does not mean the archive is
  // complete; a caller has to ask Finished() as well.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    RecordingSink sink;
    ArchiveReader reader(&sink, 100);
    std::vector<unsigned char> part(whole.begin(), whole.begin() + static_cast<long>(cut));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), FeedInPieces(&reader, part, 5));
    EXPECT_FALSE(reader.Finished()) << cut;
  }
}

// A setup file as scripts/make_setup.py lays it out: a PE image of one
// section, then a package of two streams of 10 and 6 bytes whose archives
// hold 0 and 77 bytes of files, the second with two code pieces, padding,
// the trailer and, when `signature` is not 0, a certificate table of that
// many bytes.
struct SampleFile {
  std::vector<unsigned char> bytes;
  // Offsets from the start of the file. signatureStart is where a signature would begin, and
  // equals the file's size when there is none.
  size_t packageStart = 0, trailerStart = 0, signatureStart = 0;
};

// Writes the lowest `count` bytes of `value`, low byte first: 0x3000 in 4 bytes becomes 00 30 00
// 00. It overwrites and never grows the vector, so `at + count` must lie within it; `count` is at
// most 8.
void Put(std::vector<unsigned char>* bytes, size_t at, unsigned long long value, size_t count) {
  for (size_t i = 0; i < count; ++i) (*bytes)[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

constexpr ULONGLONG kSampleVersion = 0x007E00001950000Full;  // 126.0.6480.15
// 64 bytes of header, two stream entries of 32 and two code piece entries of 24 make 176. The
// first stream's entry is thus at 64 and the second's at 96, which is where the bare 64 and 96 in
// the tests below come from.
constexpr size_t kSampleStreams = 64 + 2 * 32 + 2 * 24;  // where the streams begin in the package
constexpr size_t kSamplePieces = 64 + 2 * 32;            // where the code pieces' table begins

// Builds the file front to back, as each part needs the offsets of those before it: the image, the
// package, the padding, the trailer with its digest and last the signature. The digest covers
// neither the image nor the trailer, so the image's security directory can still be filled in
// after the digest was taken.
SampleFile MakeSampleFile(size_t signature) {
  SampleFile sample;
  std::vector<unsigned char>& file = sample.bytes;
  // The section's raw data runs from 0x400 to 0x600. That end is where the image stops, and so
  // where the package has to begin.
  const size_t ntOffset = 0x80, rawPointer = 0x400, rawSize = 0x200;
  // Zero-filled, so the header fields not set below read as 0, among them the security directory
  // of a file without a signature.
  file.assign(rawPointer + rawSize, 0);
  file[0] = 'M';
  file[1] = 'Z';
  Put(&file, offsetof(IMAGE_DOS_HEADER, e_lfanew), ntOffset, 4);
  Put(&file, ntOffset, IMAGE_NT_SIGNATURE, 4);
  size_t fileHeader = ntOffset + 4;
  Put(&file, fileHeader + offsetof(IMAGE_FILE_HEADER, NumberOfSections), 1, 2);
  // The section table is found by stepping over the optional header by this size; with 0 here, a
  // reader would look for the section in the wrong place.
  Put(&file, fileHeader + offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader), sizeof(IMAGE_OPTIONAL_HEADER64), 2);
  size_t optional = fileHeader + sizeof(IMAGE_FILE_HEADER);
  Put(&file, optional, IMAGE_NT_OPTIONAL_HDR64_MAGIC, 2);
  size_t section = optional + sizeof(IMAGE_OPTIONAL_HEADER64);
  // Size and pointer together give the image's end: 0x400 + 0x200 = 0x600, equal to the file's
  // size at this point.
  Put(&file, section + offsetof(IMAGE_SECTION_HEADER, SizeOfRawData), rawSize, 4);
  Put(&file, section + offsetof(IMAGE_SECTION_HEADER, PointerToRawData), rawPointer, 4);

  sample.packageStart = file.size();
  // 176 bytes of header and tables, then 16 for the two streams of 10 and 6 bytes: 192 in all.
  std::vector<unsigned char> package(kSampleStreams + 16, 0);
  const char magic[] = "QVSETUP5";
  // Eight characters go in; the literal's terminating zero stays out. The trailer's magic is
  // copied the same way.
  for (int i = 0; i < 8; ++i) package[i] = static_cast<unsigned char>(magic[i]);
  package[8] = 2;    // streams
  package[12] = 3;   // files
  package[16] = 2;   // folders
  package[20] = 1;   // the browser's version follows
  package[24] = 77;  // unpacked bytes
  Put(&package, 32, kSampleVersion, 8);
  // First stream: 10 bytes, no files, 4 KiB of dictionary, no code pieces.
  Put(&package, 64, 10, 8);
  Put(&package, 64 + 16, 4096, 4);
  Put(&package, 64 + 24, 0x11223344, 4);
  // Second: 6 bytes, 77 bytes of files, 8 MiB, two code pieces.
  Put(&package, 96, 6, 8);
  Put(&package, 96 + 8, 77, 8);
  Put(&package, 96 + 16, 8u << 20, 4);
  // The number of pieces belongs to the stream's own entry; the entries themselves stand in one
  // table after the stream entries. The first stream has none, so the table starts with this
  // stream's pieces.
  Put(&package, 96 + 20, 2, 4);
  Put(&package, 96 + 24, 0x55667788, 4);
  // The pieces: 20 bytes of code at 30 and an exception table of 16 at 50,
  // of an image of 0x3000 bytes.
  Put(&package, kSamplePieces, 30, 8);
  Put(&package, kSamplePieces + 8, 20, 4);
  Put(&package, kSamplePieces + 12, 0x1000, 4);
  Put(&package, kSamplePieces + 16, 0x3000, 4);
  // 50 is where the first piece ends (30 + 20). Pieces may touch but not overlap, so this is the
  // smallest offset that is still valid here.
  Put(&package, kSamplePieces + 24, 50, 8);
  Put(&package, kSamplePieces + 32, 16, 4);
  Put(&package, kSamplePieces + 36, 0x2000, 4);
  Put(&package, kSamplePieces + 40, 0x3000, 4);
  // The kind, at offset 20 of the second entry. The first entry keeps 0 there, which marks a code
  // piece.
  Put(&package, kSamplePieces + 44, 1, 4);
  // The streams' bytes are just their own index, 176 to 191, and no .xz data. That is enough here:
  // finding and verifying a package does not decode its streams.
  for (size_t i = kSampleStreams; i < package.size(); ++i) package[i] = static_cast<unsigned char>(i);
  file.insert(file.end(), package.begin(), package.end());
  while ((file.size() + 64) % 8 != 0) file.push_back(0);

  // 0x600 + 192 = 1728. With the 64 bytes of trailer that is 1792, already a multiple of 8, so the
  // padding loop adds nothing for these sizes.
  sample.trailerStart = file.size();
  file.resize(file.size() + 64, 0);
  const char trailerMagic[] = "QVSETEND";
  for (int i = 0; i < 8; ++i) file[sample.trailerStart + i] = static_cast<unsigned char>(trailerMagic[i]);
  // The file's size up to the trailer's end, 1792, taken before a signature is added. A signed
  // file is therefore longer than this value says.
  Put(&file, sample.trailerStart + 8, file.size(), 8);
  // The digest runs from the package's first byte to the trailer, padding included. Its 32 bytes
  // fill 16 to 47 of the trailer, and the package's start follows at 48. The last 8 bytes of the
  // trailer stay zero.
  ComputeSha256(file.data() + sample.packageStart, sample.trailerStart - sample.packageStart,
                file.data() + sample.trailerStart + 16);
  Put(&file, sample.trailerStart + 48, sample.packageStart, 8);

  sample.signatureStart = file.size();
  if (signature != 0) {
    size_t security = optional + offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) +
                      IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(IMAGE_DATA_DIRECTORY);
    // For the security directory alone, the address field holds an offset in the file and not an
    // address in the loaded image, so signatureStart can go in as it is.
    Put(&file, security, sample.signatureStart, 4);
    Put(&file, security + 4, signature, 4);
    // Filler in place of a real certificate: what counts for the layout is where the table lies
    // and how long it is.
    file.resize(file.size() + signature, 0x5A);
  }
  return sample;
}

// Whether a setup of these bytes would go on to unpack.
bool Accepted(const std::vector<unsigned char>& file) {
  // Both steps are needed. The first finds the package and checks how it is laid out, the second
  // compares the digest; a changed byte that still makes a plausible header is caught only by the
  // second. The package is verified only once the lookup has filled it in.
  EmbeddedPackage package;
  return ReadSetupFile(file.data(), file.size(), &package) == PackageLookup::kFound &&
         VerifyEmbeddedPackage(package);
}

// The same values are expected with and without a signature, so the trailer has to be found from
// the certificate table when there is one and from the file's end otherwise.
TEST(SetupFile, PackageFollowsTheImage) {
  for (size_t signature : {0, 24}) {
    SampleFile sample = MakeSampleFile(signature);
    const unsigned char* package = sample.bytes.data() + sample.packageStart;
    EmbeddedPackage read;
    ASSERT_EQ(PackageLookup::kFound, ReadSetupFile(sample.bytes.data(), sample.bytes.size(), &read)) << signature;
    EXPECT_TRUE(VerifyEmbeddedPackage(read));
    EXPECT_EQ(2u, read.streamCount);
    // The streams are not copied: `compressed`, like `pieces` and `digested` below, points into
    // the bytes handed in. Those bytes must outlive the EmbeddedPackage.
    EXPECT_EQ(package + kSampleStreams, read.streams[0].compressed);
    EXPECT_EQ(10u, read.streams[0].compressedSize);
    EXPECT_EQ(4096u, read.streams[0].dictionary);
    EXPECT_EQ(0u, read.streams[0].pieceCount);
    EXPECT_EQ(0x11223344u, read.streams[0].archiveCrc);
    // The second stream starts where the first one's 10 bytes end. No offset is stored for it, so
    // it follows from the sizes before it.
    EXPECT_EQ(package + kSampleStreams + 10, read.streams[1].compressed);
    EXPECT_EQ(6u, read.streams[1].compressedSize);
    EXPECT_EQ(77u, read.streams[1].fileBytes);
    EXPECT_EQ(8u << 20, read.streams[1].dictionary);
    EXPECT_EQ(package + kSamplePieces, read.streams[1].pieces);
    EXPECT_EQ(2u, read.streams[1].pieceCount);
    EXPECT_EQ(0x55667788u, read.streams[1].archiveCrc);
    EXPECT_EQ(77u, read.unpackedBytes);
    EXPECT_EQ(3u, read.files);
    EXPECT_EQ(2u, read.folders);
    EXPECT_TRUE(read.hasBrowserVersion);
    EXPECT_EQ(kSampleVersion, read.browserVersion);
    EXPECT_EQ(package, read.digested);
    EXPECT_EQ(sample.trailerStart - sample.packageStart, read.digestedSize);
  }
  // The image alone is a setup program without a package.
  SampleFile sample = MakeSampleFile(0);
  // Cut exactly where the section's data ends. This has to give kNone and not kDamaged, as nothing
  // here claims to be a package.
  std::vector<unsigned char> image(sample.bytes.begin(), sample.bytes.begin() + static_cast<long>(sample.packageStart));
  EmbeddedPackage read;
  EXPECT_EQ(PackageLookup::kNone, ReadSetupFile(image.data(), image.size(), &read));
}

// A setup file another account holds an oplock on (in a deployment tool's
// cache, on a share) is refused at once, as in use, instead of waited for.
TEST(SetupFile, MappedWithoutWaitingOnAnOplock) {
  SampleFile sample = MakeSampleFile(0);
  // The process id keeps two runs at the same time out of each other's folder.
  fs::path folder = fs::temp_directory_path() / ("qv-map-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(folder);
  fs::path file = folder / L"oplocked-setup.exe";
  // The stream is a temporary, so the file is written out and closed when this statement ends,
  // before it is mapped below.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(sample.bytes.data()), static_cast<std::streamsize>(sample.bytes.size()));
  {
    // Mapped without an oplock first, to show that the refusal below is due to the oplock and not
    // to the file. The view ends with this block, before the oplock is taken.
    SetupFileView view;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), MapSetupFile(file.c_str(), &view));
    ASSERT_EQ(sample.bytes.size(), view.size);
    EXPECT_TRUE(std::equal(sample.bytes.begin(), sample.bytes.end(), view.bytes));
  }
  {
    OplockedNames oplocked(L"oplocked-setup.exe");
    SetupFileView view;
    EXPECT_EQ(kErrorOplockBreakInProgress, MapSetupFile(file.c_str(), &view));
    // One open was refused and none is left waiting: the error came back at once and not after a
    // wait that ended.
    EXPECT_EQ(1, OplockedNames::Refused());
    EXPECT_EQ(0, OplockedNames::Waiting());
  }
  // Both views are gone by now. Windows does not delete a file that is still mapped, and this form
  // of remove_all throws when it fails.
  fs::remove_all(folder);
}

// Every byte of the package's header and of the trailer counts: a change to
// any of them, a cut anywhere after the image and bytes added after it are
// each refused.
TEST(SetupFile, AnyChangeOrCutIsRefused) {
  for (size_t signature : {0, 24}) {
    SCOPED_TRACE(signature);
    SampleFile sample = MakeSampleFile(signature);
    ASSERT_TRUE(Accepted(sample.bytes));
    // Covers the stream and piece tables too, 176 bytes in all. Some of these changes break the
    // layout; the others leave a plausible package and show only in the digest.
    for (size_t at = sample.packageStart; at < sample.packageStart + kSampleStreams; ++at) {
      std::vector<unsigned char> changed = sample.bytes;
      changed[at] ^= 0x01;
      EXPECT_FALSE(Accepted(changed)) << "header byte " << at - sample.packageStart;
    }
    // The digest does not cover the trailer, so each of its fields has to be checked for itself.
    // That includes the last 8 bytes, which must be zero though they carry nothing.
    for (size_t at = sample.trailerStart; at < sample.trailerStart + 64; ++at) {
      std::vector<unsigned char> changed = sample.bytes;
      changed[at] ^= 0x80;
      EXPECT_FALSE(Accepted(changed)) << "trailer byte " << at - sample.trailerStart;
    }
    // Starts one byte into the package, as a cut at packageStart leaves the bare image, which is
    // no damaged package but none at all. In the signed file the cuts inside the signature are
    // refused too, although package and trailer are whole there.
    for (size_t size = sample.packageStart + 1; size < sample.bytes.size(); ++size) {
      std::vector<unsigned char> cut(sample.bytes.begin(), sample.bytes.begin() + static_cast<long>(size));
      EXPECT_FALSE(Accepted(cut)) << "cut to " << size;
    }
    // The package is untouched and its digest still matches; the refusal comes from a file that
    // goes on where it should end.
    std::vector<unsigned char> longer = sample.bytes;
    longer.push_back(0);
    EXPECT_FALSE(Accepted(longer));
  }
}

// The digest again, after a change to the package: what a package made
// that way would carry.
void Reseal(SampleFile* sample) {
  // Has to run after the last change to the package. The result goes into the trailer, which the
  // digest does not cover, so sealing twice gives the same bytes.
  ComputeSha256(sample->bytes.data() + sample->packageStart, sample->trailerStart - sample->packageStart,
                sample->bytes.data() + sample->trailerStart + 16);
}

// A package whose digest matches but whose filter table or dictionary does
// not add up is damaged (code 2) before anything is decoded.
TEST(SetupFile, DamagedCodePiecesOrDictionaryAreRefused) {
  struct Case {
    const char* what;
    size_t at;  // in the package
    unsigned long long value;
    size_t count;
  };
  // The second piece's entry. The first piece covers 30 to 50, so an offset of 49 overlaps it by
  // one byte.
  const size_t second = kSamplePieces + 24;
  // Each case changes one field of a good package, most of them just past a limit. With a base of
  // 0x2FF0, the 20 bytes end at 0x3004, beyond the image's 0x3000. The offset 2^64 - 9 plus 16
  // bytes wraps to 7, which an end computed without care would take for a small one. 0x10000000
  // pieces of 24 bytes would be a table of 6 GiB. The last two put a companion flag where no
  // companion can be: on the list, and on the last stream.
  const Case cases[] = {
      {"a piece of no bytes", kSamplePieces + 8, 0, 4},
      {"a piece longer than the inverse's buffer", kSamplePieces + 8, (1u << 20) + 1, 4},
      {"a piece that begins inside the one before", second, 49, 8},
      {"pieces out of order", second, 10, 8},
      {"a piece that ends beyond its image", kSamplePieces + 12, 0x2FF0, 4},
      {"a base beyond its image", kSamplePieces + 12, 0x3001, 4},
      {"an image larger than the filter maps", kSamplePieces + 16, 0x80000001u, 4},
      {"a piece of an unknown kind", kSamplePieces + 20, 2, 4},
      {"a piece whose offset wraps", second, ~0ull - 8, 8},
      {"more pieces than the package holds", 96 + 20, 0x10000000u, 4},
      {"a dictionary over 128 MiB", 96 + 16, (128u << 20) + 1, 4},
      {"flags no stream has", 96 + 28, 2, 4},
      {"the list's code in a companion stream", 64 + 28, 1, 4},
      {"a companion stream after the last stream", 96 + 28, 1, 4},
  };
  for (size_t signature : {0, 24}) {
    SampleFile sample = MakeSampleFile(signature);
    ASSERT_TRUE(Accepted(sample.bytes));
    for (const Case& c : cases) {
      // Each case starts again from the good sample, so only its own change can be the reason for
      // the refusal.
      SampleFile changed = sample;
      Put(&changed.bytes, changed.packageStart + c.at, c.value, c.count);
      Reseal(&changed);
      EmbeddedPackage package;
      EXPECT_EQ(PackageLookup::kDamaged, ReadSetupFile(changed.bytes.data(), changed.bytes.size(), &package))
          << c.what;
    }
    // The largest dictionary and piece are still a package.
    SampleFile largest = sample;
    // The values at the limits themselves. The second piece moves to 30 + 1 MiB because the first
    // now reaches that far. Both lie beyond the 77 bytes of files the stream announces, and the
    // package is still accepted: whether pieces fit the archive shows only in decoding.
    Put(&largest.bytes, largest.packageStart + 96 + 16, 128u << 20, 4);
    Put(&largest.bytes, largest.packageStart + kSamplePieces + 8, 1u << 20, 4);
    Put(&largest.bytes, largest.packageStart + kSamplePieces + 12, 0, 4);
    Put(&largest.bytes, largest.packageStart + kSamplePieces + 16, 0x7FFFFFFF, 4);
    Put(&largest.bytes, largest.packageStart + second, 30 + (1u << 20), 8);
    Reseal(&largest);
    EXPECT_TRUE(Accepted(largest.bytes));
  }
}

// Appends, where Put overwrites: the .xz writer below does not know its size beforehand.
void AppendLe32(std::vector<unsigned char>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The variable-length number of the .xz format: seven bits a byte, lowest first, with the top bit
// set while more follow. 300 becomes AC 02, and values below 128 stay a single byte.
void AppendVli(std::vector<unsigned char>* out, uint64_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<unsigned char>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<unsigned char>(value));
}

// From `from` to the present end, so it has to be called before anything is appended that the
// checksum must not cover.
uint32_t Crc32(const std::vector<unsigned char>& bytes, size_t from) {
  return lzma_crc32(bytes.data() + from, bytes.size() - from, 0);
}

// An .xz stream that holds `data` in stored LZMA2 chunks, as xz writes what
// does not compress: a stream the setup's decoder reads like any other. Its
// header asks for the dictionary that LZMA2's `dictionaryByte` stands for
// (0: 4 KiB, 20: 4 MiB).
std::vector<unsigned char> StoredXz(const std::vector<unsigned char>& data, unsigned char dictionaryByte = 0) {
  std::vector<unsigned char> out = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, 0x01};  // CRC32 checks
  // Covers just the two flag bytes and not the six of magic before them.
  AppendLe32(&out, lzma_crc32(out.data() + 6, 2, 0));
  const size_t block = out.size();
  // Block header: 12 bytes, one filter, LZMA2 with that dictionary.
  out.insert(out.end(), {0x02, 0x00, 0x21, 0x01, dictionaryByte, 0x00, 0x00, 0x00});
  // With these 4 bytes the header is 12 long, as its first byte says: (0x02 + 1) * 4 = 12.
  AppendLe32(&out, Crc32(out, block));
  const size_t chunks = out.size();
  // A stored chunk holds at most 65536 bytes, as its size is written less one in 16 bits, high
  // byte first: 10 bytes give 00 09, a full chunk FF FF. Empty data makes no chunk at all, just
  // the end mark below, which is still a valid stream.
  for (size_t at = 0; at < data.size(); at += 65536) {
    size_t size = std::min<size_t>(65536, data.size() - at);
    out.push_back(at == 0 ? 0x01 : 0x02);  // stored; the first resets the dictionary
    out.push_back(static_cast<unsigned char>((size - 1) >> 8));
    out.push_back(static_cast<unsigned char>(size - 1));
    out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + size));
  }
  // The end mark of the LZMA2 data; it counts towards the block's size.
  out.push_back(0x00);
  // Header, chunks with their end mark, and the 4 bytes of check, but not the padding, which is
  // why it is computed before the padding goes in. For 10 bytes of data: 12 + (3 + 10 + 1) + 4 =
  // 30.
  const uint64_t unpadded = 12 + (out.size() - chunks) + 4;
  while ((out.size() - block) % 4 != 0) out.push_back(0);
  // The check is taken over the data itself, not over the chunks that hold it.
  AppendLe32(&out, lzma_crc32(data.data(), data.size(), 0));
  const size_t index = out.size();
  out.push_back(0x00);
  // One record, for the one block: its unpadded size and then the size of its data. A decoder
  // compares both with what it has read.
  AppendVli(&out, 1);
  AppendVli(&out, unpadded);
  AppendVli(&out, data.size());
  while ((out.size() - index) % 4 != 0) out.push_back(0);
  AppendLe32(&out, Crc32(out, index));
  const size_t footer = out.size();
  AppendLe32(&out, 0);  // its CRC32, below
  // The index's length with its checksum, in units of 4 bytes and less one. For 10 bytes of data
  // the index is 8 bytes long (00 01 1E 0A and the checksum), so 8 / 4 - 1 = 1.
  AppendLe32(&out, static_cast<uint32_t>((footer - index) / 4 - 1));
  out.insert(out.end(), {0x00, 0x01, 'Y', 'Z'});
  // Covers the 6 bytes of index size and flags, without the closing "YZ". It stands in front of
  // what it covers, so it is filled in afterwards.
  uint32_t footerCrc = lzma_crc32(out.data() + footer + 4, 6, 0);
  for (int i = 0; i < 4; ++i) out[footer + i] = static_cast<unsigned char>(footerCrc >> (8 * i));
  return out;
}

// A package's stream of the .xz bytes `xz` that decode to `archive`, with
// no code pieces and a 4 KiB dictionary.
PackageStream StreamOf(const std::vector<unsigned char>& xz, const std::vector<unsigned char>& archive,
                       ULONGLONG fileBytes) {
  PackageStream stream;
  // The stream borrows these bytes: `xz` must live as long as the stream is used. `archive` is
  // needed only during the call, for its checksum.
  stream.compressed = xz.data();
  stream.compressedSize = xz.size();
  stream.fileBytes = fileBytes;
  stream.dictionary = 4096;
  // Of the archive as it must come out in the end, with the code filter undone, and not of what
  // the .xz stream decodes to.
  stream.archiveCrc = lzma_crc32(archive.data(), archive.size(), 0);
  return stream;
}

// One entry of a stream's code-piece table: a code piece at `offset` of the
// archive, `length` bytes at `base` of an image of `image` bytes.
std::vector<unsigned char> CodePieceEntry(unsigned long long offset, uint32_t length, uint32_t base,
                                          uint32_t image) {
  // The bytes after the image's size stay zero, which makes the kind 0, a code piece.
  std::vector<unsigned char> entry(kCodePieceEntrySize, 0);
  Put(&entry, 0, offset, 8);
  Put(&entry, 8, length, 4);
  Put(&entry, 12, base, 4);
  Put(&entry, 16, image, 4);
  return entry;
}

// The setup file's list, and the files decoded straight into a folder:
// only what the list promises is written, all of it, each once, with its
// size; the font goes into memory.
TEST(DecodeProduct, WritesWhatItsListPromisesAndNothingElse) {
  const std::vector<unsigned char> listing = ArchiveBytes()
                                                 .Folder(L"Quillvane")
                                                 .Folder(L"Quillvane\\locales")
                                                 .Listed(L"Quillvane\\chrome.exe", 10)
                                                 .Listed(L"Quillvane\\locales\\de.pak", 2)
                                                 .Listed(L"NotoEmoji.ttf", 4)
                                                 .End()
                                                 .bytes;
  struct Case {
    const char* what;
    std::vector<unsigned char> files;
    DWORD expected;
  };
  // Returns by value: the chain yields a reference, but the lambda's deduced type drops it, so
  // each case appends to a copy of its own.
  auto whole = [] {
    return ArchiveBytes().File(L"Quillvane\\chrome.exe", "MZ browser").File(L"Quillvane\\locales\\de.pak", "de");
  };
  const Case cases[] = {
      {"as listed", whole().File(L"NotoEmoji.ttf", "font").End().bytes, ERROR_SUCCESS},
      {"a file the list does not name",
       whole().File(L"NotoEmoji.ttf", "font").File(L"Quillvane\\extra.dll", "x").End().bytes, ERROR_INVALID_DATA},
      {"a file of another size",
       ArchiveBytes().File(L"Quillvane\\chrome.exe", "MZ").File(L"Quillvane\\locales\\de.pak", "de")
           .File(L"NotoEmoji.ttf", "font").End().bytes,
       ERROR_INVALID_DATA},
      {"a listed file missing",
       ArchiveBytes().File(L"Quillvane\\chrome.exe", "MZ browser").File(L"NotoEmoji.ttf", "font").End().bytes,
       ERROR_INVALID_DATA},
      {"a file twice", whole().File(L"Quillvane\\chrome.exe", "MZ browser").File(L"NotoEmoji.ttf", "font").End().bytes,
       ERROR_INVALID_DATA},
      {"the font missing", whole().End().bytes, ERROR_INVALID_DATA},
      {"a folder among the files", whole().Folder(L"Quillvane\\more").File(L"NotoEmoji.ttf", "font").End().bytes,
       ERROR_INVALID_DATA},
  };
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("qv-decode-" + std::to_string(GetCurrentProcessId()));
  // A folder for each case, so a file left by one cannot pass for the work of the next.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both .xz vectors must stay alive until DecodeProduct is done, as the package only points
    // into them.
    const std::vector<unsigned char> first = StoredXz(listing);
    const std::vector<unsigned char> second = StoredXz(c.files);
    // The 1000 file bytes are far more than the 16 that the good case holds, and that case still
    // succeeds: the figure is an upper bound. The surplus file and the repeated one therefore stay
    // within it and have to be caught by comparing with the list.
    EmbeddedPackage package;
    package.streamCount = 2;
    package.streams[0] = StreamOf(first, listing, 0);
    package.streams[1] = StreamOf(second, c.files, 1000);
    package.unpackedBytes = 1000;
    PackageList list;
    ULONGLONG fontBytes = 0;
    // Decodes the first stream only. It has to come before DecodeProduct, which takes the list and
    // the font's size from here.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), ReadPackageList(package, &list, &fontBytes));
    // The three files; the list's two folders are not counted.
    ASSERT_EQ(3u, list.Count());
    EXPECT_EQ(4u, fontBytes);

    const std::filesystem::path folder = root / std::to_string(index++);
    std::filesystem::create_directories(folder);
    DecodedFont font;
    EXPECT_EQ(c.expected, DecodeProduct(package, list, fontBytes, folder.wstring().c_str(), nullptr, &font));
    // For a refused package the result alone is checked. Files written before the damage showed
    // may still lie in the folder.
    if (c.expected != ERROR_SUCCESS) continue;
    // The target folder stands for "Quillvane" itself: the first component of the name is dropped,
    // so the browser lies directly in it.
    std::ifstream browser(folder / "chrome.exe", std::ios::binary);
    EXPECT_EQ("MZ browser", std::string(std::istreambuf_iterator<char>(browser), {}));
    // The test made only the target folder, so "locales" comes from the list's folder entry.
    EXPECT_TRUE(std::filesystem::exists(folder / "locales" / "de.pak"));
    EXPECT_FALSE(std::filesystem::exists(folder / "NotoEmoji.ttf"));
    ASSERT_EQ(4u, font.size);
    EXPECT_EQ("font", std::string(static_cast<const char*>(font.bytes.get()), 4));
  }
  // With an error code, a cleanup that fails does not throw and so does not fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);

  // The list names only the product folder's entries and the font.
  const std::vector<unsigned char> stray = StoredXz(ArchiveBytes().Listed(L"elsewhere.dll", 1).End().bytes);
  // A plain file name in the archive's top level, just like the font's, is refused here because it
  // is not the font's. The second stream is missing, as the list is read without it.
  EmbeddedPackage package;
  package.streamCount = 1;
  package.streams[0] = StreamOf(stray, ArchiveBytes().Listed(L"elsewhere.dll", 1).End().bytes, 0);
  PackageList list;
  ULONGLONG fontBytes = 0;
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_DATA), ReadPackageList(package, &list, &fontBytes));
}

// Direct entries only, without going into subfolders. Sorted because a directory's order is not
// specified and the callers compare whole lists.
std::vector<std::wstring> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::wstring> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A stream whose programs' code went through the filter gives the code
// back; one whose filter data, check or dictionary does not match what it
// decodes to is damaged, and nothing is written outside the target.
TEST(DecodeProduct, UndoesTheCodeFilterAndRefusesDamagedFilterData) {
  // The fixed seed gives the same code on every run, so a failure can be repeated.
  std::mt19937 random(35);
  std::vector<unsigned char> code(8192);
  const unsigned char kAlphabet[] = {0xE8, 0xE9, 0x0F, 0x85, 0x8B, 0x05, 0x15, 0xFF, 0x48, 0x00, 0x10};
  for (unsigned char& b : code) b = kAlphabet[random() % sizeof(kAlphabet)];
  const std::string codeText(code.begin(), code.end());
  const std::vector<unsigned char> listing =
      ArchiveBytes().Folder(L"Quillvane").Listed(L"Quillvane\\chrome.exe", code.size()).End().bytes;
  const std::vector<unsigned char> archive = ArchiveBytes().File(L"Quillvane\\chrome.exe", codeText).End().bytes;
  // "Quillvane\chrome.exe" has 20 characters, so the code starts at 3 + 40 + 8 = 51.
  const size_t codeAt = 3 + 2 * 20 + 8;  // after the kind, the name's length, the name and the size
  const uint32_t base = 0x1000, image = 0x10000;
  // Begins as a copy because the filter writes only the code's range; the entry's header and the
  // end mark around it must stay as they are.
  std::vector<unsigned char> filtered = archive;
  CodeFilterForward(archive.data() + codeAt, filtered.data() + codeAt, code.size(), base, image);
  // If the filter had nothing to change in this code, the cases with a wrong base or an unfiltered
  // stream would decode correctly and prove nothing.
  ASSERT_NE(archive, filtered);

  struct Case {
    const char* what;
    std::vector<unsigned char> stream;
    std::vector<unsigned char> pieces;  // the table's entries
    DWORD dictionary;
    uint32_t crc;
    DWORD expected;
  };
  // Taken from the unfiltered archive, so the same value holds however the stream was filtered:
  // the cases with one and with two pieces share it.
  const uint32_t crc = lzma_crc32(archive.data(), archive.size(), 0);
  const std::vector<unsigned char> made = StoredXz(filtered);
  // The code filtered in two pieces.
  std::vector<unsigned char> twoPieces = CodePieceEntry(codeAt, 5000, base, image);
  // The remaining 3192 of 8192 bytes. Offset and base move on by the same 5000, as the code lies
  // in one run in the archive and in the image.
  const std::vector<unsigned char> rest = CodePieceEntry(codeAt + 5000, 3192, base + 5000, image);
  twoPieces.insert(twoPieces.end(), rest.begin(), rest.end());
  // Each piece is filtered on its own, with the lengths and bases of the table above. The inverse
  // gets the code back only with the same cuts.
  std::vector<unsigned char> twice = archive;
  CodeFilterForward(archive.data() + codeAt, twice.data() + codeAt, 5000, base, image);
  CodeFilterForward(archive.data() + codeAt + 5000, twice.data() + codeAt + 5000, 3192, base + 5000, image);
  // The cases with another base or a shifted piece still decode to something, just not to the
  // archive, so it is the checksum that tells. The piece beyond the end starts at 8254, past an
  // archive of 8244 bytes, and is never reached. The last two cases use the same stream, which
  // asks for 4 MiB of dictionary: refused when the package says 4 KiB, accepted when it says 4
  // MiB.
  const Case cases[] = {
      {"as made", made, CodePieceEntry(codeAt, 8192, base, image), 4096, crc, ERROR_SUCCESS},
      {"in two pieces", StoredXz(twice), twoPieces, 4096, crc, ERROR_SUCCESS},
      {"another base", made, CodePieceEntry(codeAt, 8192, base + 1, image), 4096, crc, ERROR_INVALID_DATA},
      {"a piece that begins elsewhere", made, CodePieceEntry(codeAt - 1, 8192, base, image), 4096, crc,
       ERROR_INVALID_DATA},
      {"a piece beyond the stream's end", made, CodePieceEntry(archive.size() + 10, 16, base, image), 4096, crc,
       ERROR_INVALID_DATA},
      {"another check", made, CodePieceEntry(codeAt, 8192, base, image), 4096, crc ^ 1, ERROR_INVALID_DATA},
      {"the stream not filtered", StoredXz(archive), CodePieceEntry(codeAt, 8192, base, image), 4096, crc,
       ERROR_INVALID_DATA},
      {"a stream that asks for more dictionary than the package says", StoredXz(filtered, 20),
       CodePieceEntry(codeAt, 8192, base, image), 4096, crc, ERROR_INVALID_DATA},
      {"a stream that asks for what the package says", StoredXz(filtered, 20),
       CodePieceEntry(codeAt, 8192, base, image), 4u << 20, crc, ERROR_SUCCESS},
  };
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("qv-unfilter-" + std::to_string(GetCurrentProcessId()));
  std::vector<std::wstring> madeFolders;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DWORD pieceCount = static_cast<DWORD>(c.pieces.size() / kCodePieceEntrySize);
    // Each table passes the check made on reading a setup file, so the refusals expected below
    // have to come from the decoding.
    ASSERT_TRUE(CheckCodePieces(c.pieces.data(), pieceCount));
    const std::vector<unsigned char> first = StoredXz(listing);
    EmbeddedPackage package;
    package.streamCount = 2;
    package.streams[0] = StreamOf(first, listing, 0);
    package.streams[1] = StreamOf(c.stream, archive, code.size());
    package.streams[1].pieces = c.pieces.data();
    package.streams[1].pieceCount = pieceCount;
    package.streams[1].dictionary = c.dictionary;
    package.streams[1].archiveCrc = c.crc;
    package.unpackedBytes = code.size();
    PackageList list;
    ULONGLONG fontBytes = 0;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), ReadPackageList(package, &list, &fontBytes));

    madeFolders.push_back(std::to_wstring(index));
    const std::filesystem::path folder = root / std::to_wstring(index++);
    std::filesystem::create_directories(folder);
    DecodedFont font;
    EXPECT_EQ(c.expected, DecodeProduct(package, list, fontBytes, folder.wstring().c_str(), nullptr, &font));
    // Only the target's own file, if anything.
    std::vector<std::wstring> entries = FolderEntries(folder);
    EXPECT_TRUE(entries.empty() || entries == std::vector<std::wstring>{L"chrome.exe"});
    if (c.expected != ERROR_SUCCESS) continue;
    std::ifstream browser(folder / "chrome.exe", std::ios::binary);
    EXPECT_EQ(codeText, std::string(std::istreambuf_iterator<char>(browser), {}));
  }
  // FolderEntries sorts names as text, where "10" comes before "2", so this list must be sorted
  // the same way.
  std::sort(madeFolders.begin(), madeFolders.end());
  // The root holds the cases' folders and nothing else, so no case wrote beside its target.
  EXPECT_EQ(madeFolders, FolderEntries(root));
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// The piece table lies in the setup file's mapped view, whose bytes may
// change once it was checked (a view of a file on a share is not kept
// coherent): a piece read longer than the buffer it is collected in is
// damaged, and the decoding stops before it fills more than that buffer.
TEST(DecodeProduct, APieceTableChangedOnceCheckedFillsNoMoreThanItsBuffer) {
  // Longer than the changed piece: only the second check refuses it.
  const std::string codeText(2 * kMaxCodePiece + 4096, 'q');
  const std::vector<unsigned char> listing =
      ArchiveBytes().Folder(L"Quillvane").Listed(L"Quillvane\\chrome.exe", codeText.size()).End().bytes;
  const std::vector<unsigned char> archive = ArchiveBytes().File(L"Quillvane\\chrome.exe", codeText).End().bytes;
  const size_t codeAt = 3 + 2 * 20 + 8;
  // No byte of the code is one the filter changes, so the archive is its
  // own filtered form.
  std::vector<unsigned char> table = CodePieceEntry(codeAt, 4096, 0x1000, 0x10000);
  // The table is good at the moment of the check, with a piece of 4096 bytes.
  ASSERT_TRUE(CheckCodePieces(table.data(), 1));
  // Stands for the bytes changing after the check. The image is large enough for the new piece and
  // the archive is longer than it, so what is wrong with it is its length, twice the largest
  // allowed. The package below takes its pointer after this assignment and sees the new entry.
  table = CodePieceEntry(codeAt, 2 * kMaxCodePiece, 0, 0x20000000);

  const std::vector<unsigned char> first = StoredXz(listing);
  const std::vector<unsigned char> stream = StoredXz(archive);
  EmbeddedPackage package;
  package.streamCount = 2;
  package.streams[0] = StreamOf(first, listing, 0);
  package.streams[1] = StreamOf(stream, archive, codeText.size());
  package.streams[1].pieces = table.data();
  package.streams[1].pieceCount = 1;
  package.streams[1].dictionary = 4096;
  package.streams[1].archiveCrc = lzma_crc32(archive.data(), archive.size(), 0);
  package.unpackedBytes = codeText.size();
  PackageList list;
  ULONGLONG fontBytes = 0;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), ReadPackageList(package, &list, &fontBytes));
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("qv-changed-table-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  DecodedFont font;
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_DATA),
            DecodeProduct(package, list, fontBytes, folder.wstring().c_str(), nullptr, &font));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// The code pieces from a companion stream, decoded beside the file stream:
// the archive comes back whole, and a companion that holds more or less
// than the pieces, or other bytes, is damaged.
TEST(DecodeProduct, TakesTheCodeFromItsCompanionStream) {
  std::mt19937 random(36);
  std::vector<unsigned char> code(2 * kCodeStreamBuffer + 777);  // more than the companion's buffer holds at once
  const unsigned char kAlphabet[] = {0xE8, 0xE9, 0x0F, 0x85, 0x8B, 0x05, 0x15, 0xFF, 0x48, 0x00, 0x10};
  for (unsigned char& b : code) b = kAlphabet[random() % sizeof(kAlphabet)];
  const std::string codeText(code.begin(), code.end());
  const std::vector<unsigned char> listing = ArchiveBytes()
                                                 .Folder(L"Quillvane")
                                                 .Listed(L"Quillvane\\chrome.exe", code.size())
                                                 .Listed(L"Quillvane\\a.dat", 4)
                                                 .End()
                                                 .bytes;
  const std::vector<unsigned char> archive =
      ArchiveBytes().File(L"Quillvane\\chrome.exe", codeText).File(L"Quillvane\\a.dat", "data").End().bytes;
  const size_t codeAt = 3 + 2 * 20 + 8;
  const uint32_t image = 0x2000000;
  // Pieces of at most 1 MiB, the last one over the archive's end.
  struct Piece {
    size_t at, length;
  };
  std::vector<Piece> pieces;
  // Cuts the code into full pieces of kMaxCodePiece; the last takes what remains.
  for (size_t at = codeAt; at < codeAt + code.size(); at += kMaxCodePiece) {
    pieces.push_back({at, std::min<size_t>(kMaxCodePiece, codeAt + code.size() - at)});
  }
  // The last 5 bytes are the 4 of "data" and the end mark, so the archive's very end has to come
  // from the companion.
  const size_t tailAt = archive.size() - 5;
  pieces.push_back({tailAt, 5});
  std::vector<unsigned char> table;
  std::vector<unsigned char> filtered = archive;
  for (const Piece& p : pieces) {
    // The piece's offset in the archive doubles as its base in the image, which gives neighbouring
    // pieces bases that follow on from each other.
    const std::vector<unsigned char> entry = CodePieceEntry(p.at, p.length, static_cast<uint32_t>(p.at), image);
    table.insert(table.end(), entry.begin(), entry.end());
    CodeFilterForward(archive.data() + p.at, filtered.data() + p.at, p.length, static_cast<uint32_t>(p.at), image);
  }
  std::vector<unsigned char> rest, companion;
  size_t at = 0;
  // Deals the filtered archive out to two streams: what lies between the pieces goes to `rest`,
  // the pieces to `companion`, both in archive order. `rest` ends up with 92 bytes: the 51 before
  // the code and the 41 of the header of a.dat.
  for (const Piece& p : pieces) {
    rest.insert(rest.end(), filtered.begin() + static_cast<long>(at), filtered.begin() + static_cast<long>(p.at));
    companion.insert(companion.end(), filtered.begin() + static_cast<long>(p.at),
                     filtered.begin() + static_cast<long>(p.at + p.length));
    at = p.at + p.length;
  }
  // What follows the last piece. Here that is nothing, as the last piece reaches the archive's
  // end.
  rest.insert(rest.end(), filtered.begin() + static_cast<long>(at), filtered.end());
  ASSERT_EQ(archive.size(), rest.size() + companion.size());

  std::vector<unsigned char> longer = companion;
  longer.push_back(0);
  std::vector<unsigned char> shorter(companion.begin(), companion.end() - 1);
  std::vector<unsigned char> changed = companion;
  // The length stays right, so the decoder takes exactly as much as it expects and only the
  // archive's checksum gives the change away.
  changed[companion.size() / 2] ^= 0x40;
  struct Case {
    const char* what;
    std::vector<unsigned char> companion;
    DWORD expected;
  };
  // In the last case the file stream still has its companion, one that decodes to no bytes at all.
  const Case cases[] = {
      {"as made", companion, ERROR_SUCCESS},
      {"a companion one byte longer", longer, ERROR_INVALID_DATA},
      {"a companion one byte shorter", shorter, ERROR_INVALID_DATA},
      {"a companion with a byte changed", changed, ERROR_INVALID_DATA},
      {"no companion at all", {}, ERROR_INVALID_DATA},
  };
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("qv-companion-" + std::to_string(GetCurrentProcessId()));
  int index = 0;
  const std::vector<unsigned char> first = StoredXz(listing);
  const std::vector<unsigned char> restXz = StoredXz(rest);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<unsigned char> companionXz = StoredXz(c.companion);
    // The companion's own checksum is that of an empty archive, and the good case succeeds with
    // it: the companion is not checked by itself, but through the checksum of the whole archive.
    // `companion` points into this same object, which has to stay in place while the package is
    // used.
    EmbeddedPackage package;
    package.streamCount = 3;
    package.streams[0] = StreamOf(first, listing, 0);
    package.streams[1] = StreamOf(restXz, archive, code.size() + 4);
    package.streams[1].pieces = table.data();
    package.streams[1].pieceCount = static_cast<DWORD>(pieces.size());
    package.streams[1].companion = &package.streams[2];
    package.streams[2] = StreamOf(companionXz, {}, 0);
    package.streams[2].isCompanion = true;
    package.unpackedBytes = code.size() + 4;
    ASSERT_TRUE(CheckCodePieces(table.data(), static_cast<DWORD>(pieces.size())));
    PackageList list;
    ULONGLONG fontBytes = 0;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), ReadPackageList(package, &list, &fontBytes));
    const std::filesystem::path folder = root / std::to_wstring(index++);
    std::filesystem::create_directories(folder);
    DecodedFont font;
    EXPECT_EQ(c.expected, DecodeProduct(package, list, fontBytes, folder.wstring().c_str(), nullptr, &font));
    if (c.expected != ERROR_SUCCESS) continue;
    std::ifstream browser(folder / "chrome.exe", std::ios::binary);
    // Compared inside EXPECT_TRUE, so that a failure does not print both copies of the code.
    EXPECT_TRUE(codeText == std::string(std::istreambuf_iterator<char>(browser), {}));
    std::ifstream data(folder / "a.dat", std::ios::binary);
    EXPECT_EQ("data", std::string(std::istreambuf_iterator<char>(data), {}));
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// A folder is recognised by the exact prefix, case included, and 16 lower-case hex digits. One
// digit fewer or more, an upper-case digit or a "g" makes it someone else's.
TEST(UnpackFolder, NameAndMarkerTellItsOwnFolders) {
  EXPECT_TRUE(IsUnpackFolderName(L"Quillvane-setup-0123456789abcdef"));
  for (const wchar_t* other : {L"Quillvane-setup-0123456789abcde", L"Quillvane-setup-0123456789abcdef0",
                               L"Quillvane-setup-0123456789ABCDEF", L"quillvane-setup-0123456789abcdef",
                               L"Quillvane-setup-0123456789abcdeg", L"Quillvane-setup-"}) {
    EXPECT_FALSE(IsUnpackFolderName(other)) << std::wstring(other).size();
  }

  MarkerText text;
  ComposeUnpackMarker(0x1234ABCD, 0x01DB2F3A4B5C6D7Eull, &text);
  std::string bytes(text.Get(), text.Get() + text.Length());
  DWORD processId = 0;
  ULONGLONG created = 0;
  // The round trip: what ComposeUnpackMarker writes must give back the same process id and
  // creation time.
  ASSERT_TRUE(ParseUnpackMarker(bytes.data(), bytes.size(), &processId, &created)) << bytes;
  EXPECT_EQ(0x1234ABCDu, processId);
  EXPECT_EQ(0x01DB2F3A4B5C6D7Eull, created);

  // One character short, as a marker that was not written to its end would be.
  std::string cut = bytes.substr(0, bytes.size() - 1);
  std::string badDigit = bytes;
  // 8 is the length of "process ", so this hits the first digit of the id.
  badDigit[bytes.find("process ") + 8] = 'x';
  // Skipping 7 characters keeps the space and the id, so the text differs from a good marker in
  // one letter's case alone.
  std::string otherText = "Quillvane setup unpacking folder\r\nprocesS" + bytes.substr(bytes.find("process ") + 7);
  // The empty text and one with a character too many are refused as well: the marker has to match
  // as a whole, from its first character to its last.
  for (const std::string& wrong : {std::string(), cut, badDigit, otherText, bytes + "x"}) {
    EXPECT_FALSE(ParseUnpackMarker(wrong.data(), wrong.size(), &processId, &created)) << wrong;
  }
}

TEST(SetupExitCode, ZeroOnlyWhenInstalled) {
  struct Case {
    int installed;
    InstallFailure failure;
    int code;
  };
  // Not installed and no reason given is still 1, so 0 cannot come from a failure that nobody
  // recorded. A declined setup shares the 1 of other failures. 1618 is the code Windows Installer
  // uses when another installation is running, which deployment tools know.
  const Case cases[] = {
      {1, InstallFailure::kNone, 0},
      {0, InstallFailure::kNone, 1},
      {0, InstallFailure::kOther, 1},
      {0, InstallFailure::kDamaged, 2},
      {0, InstallFailure::kNotWritable, 3},
      {0, InstallFailure::kInUse, 4},
      {0, InstallFailure::kNoSpace, 5},
      {0, InstallFailure::kNotInstallation, 6},
      {0, InstallFailure::kAlreadyRunning, 1618},
      {0, InstallFailure::kDowngrade, 7},
      {0, InstallFailure::kDeclined, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.code, ChooseOneFileSetupExitCode(c.installed, c.failure)) << static_cast<int>(c.failure);
  }
}

}  // namespace
