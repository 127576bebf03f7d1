#include "installer/package/file_version.h"

#include "common/text.h"
#include "common/unique_resource.h"
#include "common/unlocked_open.h"

namespace {

constexpr DWORD kFixedFileInfoSignature = 0xFEEF04BD;
// With its terminator the key takes 32 bytes, so the header is 6 + 32 = 38 bytes and the value
// starts at 40.
constexpr wchar_t kVersionInfoKey[] = L"VS_VERSION_INFO";
// wLength, wValueLength, wType, then the key with its terminator.
constexpr size_t kHeaderBytes = 3 * sizeof(WORD) + sizeof(kVersionInfoKey);
// The value starts on the next 32-bit boundary.
constexpr size_t kValueOffset = (kHeaderBytes + 3) & ~static_cast<size_t>(3);

WORD ReadWord(const BYTE* bytes, size_t at) {
  return static_cast<WORD>(bytes[at] | (bytes[at + 1] << 8));
}

DWORD ReadDword(const BYTE* bytes, size_t at) {
  return static_cast<DWORD>(ReadWord(bytes, at)) | (static_cast<DWORD>(ReadWord(bytes, at + 2)) << 16);
}

}  // namespace

bool ParseFileVersion(const void* resource, size_t size, ULONGLONG* version) {
  const BYTE* bytes = static_cast<const BYTE*>(resource);
  // This bound covers every read below, so it has to come first.
  if (size < kValueOffset + sizeof(VS_FIXEDFILEINFO)) return false;
  size_t blockLength = ReadWord(bytes, 0);
  if (blockLength > size) return false;
  if (ReadWord(bytes, 2) < sizeof(VS_FIXEDFILEINFO)) return false;
  // The terminator is compared too, so a longer key that merely begins the same is refused.
  for (size_t i = 0; i < sizeof(kVersionInfoKey) / sizeof(wchar_t); ++i) {
    if (ReadWord(bytes, 6 + 2 * i) != static_cast<WORD>(kVersionInfoKey[i])) return false;
  }
  if (ReadDword(bytes, kValueOffset) != kFixedFileInfoSignature) return false;
  // For 126.0.6478.254 the high half is 0x007E0000 and the low half 0x194E00FE.
  ULONGLONG high = ReadDword(bytes, kValueOffset + offsetof(VS_FIXEDFILEINFO, dwFileVersionMS));
  ULONGLONG low = ReadDword(bytes, kValueOffset + offsetof(VS_FIXEDFILEINFO, dwFileVersionLS));
  *version = (high << 32) | low;
  return true;
}

bool FindVersionResource(const void* image, size_t size, const void** resource, size_t* resourceSize) {
  const BYTE* bytes = static_cast<const BYTE*>(image);
  auto fits = [size](size_t at, size_t length) { return at <= size && length <= size - at; };
  if (!fits(0, 0x40) || ReadWord(bytes, 0) != 0x5A4D) return false;  // "MZ"
  size_t pe = ReadDword(bytes, 0x3C);
  if (!fits(pe, 24) || ReadDword(bytes, pe) != 0x00004550) return false;  // "PE\0\0"
  size_t sections = ReadWord(bytes, pe + 6);
  size_t optionalSize = ReadWord(bytes, pe + 20);
  size_t optional = pe + 24;
  if (!fits(optional, optionalSize) || optionalSize < 2) return false;
  WORD magic = ReadWord(bytes, optional);
  // The data directories follow the optional header's fixed part: 96 bytes
  // in PE32, 112 in PE32+; the resource directory is the third.
  size_t directories = optional + (magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0);
  if (directories == optional) return false;
  // The count of directories (the fixed part's last field) and the first
  // three must lie inside the optional header, checked before any is read.
  if (directories + 3 * 8 > optional + optionalSize || ReadDword(bytes, directories - 4) < 3) return false;
  DWORD resourceRva = ReadDword(bytes, directories + 2 * 8);
  size_t table = optional + optionalSize;
  if (resourceRva == 0 || !fits(table, sections * 40)) return false;
  // A relative address inside the image to an offset in the file: through
  // the section that holds it.
  auto toOffset = [&](DWORD rva, size_t length, size_t* offset) {
    for (size_t i = 0; i < sections; ++i) {
      size_t at = table + i * 40;
      DWORD virtualAddress = ReadDword(bytes, at + 12);
      DWORD rawSize = ReadDword(bytes, at + 16);
      DWORD rawAt = ReadDword(bytes, at + 20);
      if (rva < virtualAddress || rva - virtualAddress >= rawSize) continue;
      size_t inSection = rva - virtualAddress;
      if (length > rawSize - inSection) return false;
      *offset = static_cast<size_t>(rawAt) + inSection;
      return fits(*offset, length);
    }
    return false;
  };
  size_t root = 0;
  if (!toOffset(resourceRva, 16, &root)) return false;
  // One level of the resource tree: the entry of `id` (null: the first) in
  // the directory at `directory` (an offset from the tree's root), which
  // must be a subdirectory (`wantDirectory`) or a data entry.
  auto descend = [&](size_t directory, const WORD* id, bool wantDirectory, size_t* next) {
    size_t at = root + directory;
    if (!fits(at, 16)) return false;
    size_t named = ReadWord(bytes, at + 12);
    size_t numbered = ReadWord(bytes, at + 14);
    for (size_t i = 0; i < named + numbered; ++i) {
      size_t entry = at + 16 + i * 8;
      if (!fits(entry, 8)) return false;
      DWORD name = ReadDword(bytes, entry);
      DWORD target = ReadDword(bytes, entry + 4);
      if (id != nullptr && ((name & 0x80000000u) != 0 || name != *id)) continue;
      bool isDirectory = (target & 0x80000000u) != 0;
      if (isDirectory != wantDirectory) return false;
      *next = target & 0x7FFFFFFFu;
      return true;
    }
    return false;
  };
  const WORD kVersionType = 16;  // RT_VERSION
  const WORD kVersionName = VS_VERSION_INFO;
  size_t names = 0, languages = 0, data = 0;
  if (!descend(0, &kVersionType, true, &names) || !descend(names, &kVersionName, true, &languages) ||
      !descend(languages, nullptr, false, &data) || !fits(root + data, 16)) {
    return false;
  }
  DWORD dataRva = ReadDword(bytes, root + data);
  DWORD dataSize = ReadDword(bytes, root + data + 4);
  size_t offset = 0;
  if (!toOffset(dataRva, dataSize, &offset)) return false;
  *resource = bytes + offset;
  *resourceSize = dataSize;
  return true;
}

DWORD ReadFileVersion(const wchar_t* path, ULONGLONG* version) {
  // Opened through the oplock-free open and read from a mapping of that
  // handle, not loaded: an elevated run reads the installed program, which
  // every user may read and so hold an oplock on, and an ordinary open (or
  // LoadLibraryExW) would wait for its holder without a time limit.
  UniqueFile file;
  DWORD opened = OpenUnlocked(nullptr, path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, kNtFileOpen,
                              FILE_NON_DIRECTORY_FILE, &file);
  if (opened != ERROR_SUCCESS) return opened;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return GetLastError();
  if (size.QuadPart == 0) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  if (static_cast<ULONGLONG>(size.QuadPart) > static_cast<SIZE_T>(-1)) return ERROR_FILE_TOO_LARGE;
  UniqueHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return GetLastError();
  const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return GetLastError();
  const void* resource = nullptr;
  size_t resourceSize = 0;
  DWORD result = ERROR_SUCCESS;
  if (!FindVersionResource(view, static_cast<size_t>(size.QuadPart), &resource, &resourceSize)) {
    result = ERROR_RESOURCE_TYPE_NOT_FOUND;
  } else if (!ParseFileVersion(resource, resourceSize, version)) {
    result = ERROR_RESOURCE_DATA_NOT_FOUND;
  }
  (void)UnmapViewOfFile(view);  // a read-only view: nothing to write back
  return result;
}

void FormatFileVersion(ULONGLONG version, VersionText* text) {
  text->Clear();
  for (int part = 3; part >= 0; --part) {
    wchar_t digits[11];
    FormatDecimal(static_cast<DWORD>((version >> (16 * part)) & 0xFFFF), digits);
    // At most 4 x 5 digits and 3 dots: it always fits.
    (void)text->Append(digits);
    if (part > 0) (void)text->Append(L".");
  }
}
