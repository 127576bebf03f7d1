/*
 * Gets the file version out of a program's version resource and turns it into dotted text.
 * ReadFileVersion maps the file, finds the resource and hands its bytes to ParseFileVersion, which
 * checks sizes, key and signature before it sets the number. FormatFileVersion needs only that
 * number.
 */
#include "installer/package/file_version.h"

#include "common/text.h"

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

DWORD ReadFileVersion(const wchar_t* path, ULONGLONG* version) {
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return GetLastError();
  DWORD result = ERROR_SUCCESS;
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16));  // RT_VERSION
  if (found == nullptr) {
    // Taken before FreeLibrary, which may change the last error.
    result = GetLastError();
    if (result == ERROR_SUCCESS) result = ERROR_RESOURCE_TYPE_NOT_FOUND;
  } else {
    DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    // The data lies in the mapping, so it is parsed before the module is freed.
    if (data == nullptr || !ParseFileVersion(data, size, version)) result = ERROR_RESOURCE_DATA_NOT_FOUND;
  }
  (void)FreeLibrary(module);  // a data mapping: nothing to run down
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
