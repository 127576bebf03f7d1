#include "installer/package/one_file_setup.h"

#include "common/event_log.h"
#include "common/fixed_string.h"
#include "common/folder_tree.h"
#include "common/unique_resource.h"
#include "common/unlocked_open.h"
#include "common/texts.h"
#include "installer/package/embedded_package.h"
#include "installer/package/unpack_folder.h"
#include "installer/placing/copy_progress.h"

namespace {

HMODULE g_module = nullptr;
SetupFileView g_file;  // open for the whole run: see MapSetupFile
EmbeddedPackage g_package;

InstallFailure ReportDamaged() {
  ShowTextBox(nullptr, TextId::kSetupDamaged, TextId::kCommonCaption, MB_ICONERROR);
  return InstallFailure::kDamaged;
}

void ShowDecodeProgress(ULONGLONG done, ULONGLONG /*total*/) { ReportCopiedBytes(done); }

// Room for every file, each rounded up to a whole cluster at worst.
DWORD CheckRoomForUnpacking(const wchar_t* folder) {
  ULARGE_INTEGER available = {}, total = {}, free = {};
  if (!GetDiskFreeSpaceExW(folder, &available, &total, &free)) return ERROR_SUCCESS;  // the writes will tell
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  ULONGLONG cluster = 4096;
  if (GetDiskFreeSpaceW(folder, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
    cluster = static_cast<ULONGLONG>(sectorsPerCluster) * bytesPerSector;
  }
  ULONGLONG needed = g_package.unpackedBytes + (static_cast<ULONGLONG>(g_package.files) + 2) * cluster;
  return available.QuadPart >= needed ? ERROR_SUCCESS : ERROR_DISK_FULL;
}

// Writes the `size` bytes at `bytes` as the new file `path`. A file that is
// there is kept; one that could not be written in full is deleted through
// the handle it was made with.
bool WriteNewFile(const wchar_t* path, const unsigned char* bytes, ULONGLONG size) {
  UniqueFile file(CreateFileW(path, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  ULONGLONG left = size;
  while (left > 0) {
    DWORD piece = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes, piece, &written, nullptr) || written != piece) break;
    bytes += piece;
    left -= piece;
  }
  if (left == 0) return true;
  (void)DeleteOpenedTree(file.get());  // ours, made new just now; failing, a short font stays
  return false;
}

// The package in the setup file. Decoded straight into the folder it is
// written into; for an install in place, unpacked first into a private
// folder in the temporary folder and copied from there.
class SetupFilePackage final : public ProductPackage {
 public:
  // Reads the list of the checked package. ERROR_INVALID_DATA: damaged.
  DWORD Open() { return ReadPackageList(g_package, &entries_, &fontBytes_); }

  const PackageList& Entries() const override { return entries_; }

  DWORD ReadBrowserVersion(ULONGLONG* version) override {
    if (!g_package.hasBrowserVersion) return ERROR_RESOURCE_TYPE_NOT_FOUND;
    *version = g_package.browserVersion;
    return ERROR_SUCCESS;
  }

  int WriteInto(const wchar_t* folder) override {
    if (!unpackFolder_.Empty()) return unpacked_.WriteInto(folder);
    font_.bytes.reset();
    font_.size = 0;
    return static_cast<int>(DecodeProduct(g_package, entries_, fontBytes_, folder, ShowDecodeProgress, &font_));
  }

  DWORD PrepareInPlace() override {
    if (!unpackFolder_.Empty()) return ERROR_SUCCESS;
    PathBuffer temp;
    // GetTempPath2W where it exists: the system account's own private
    // temporary folder rather than one every user may write to.
    if (!GetTemporaryFolder(&temp)) {
      DWORD error = GetLastError();
      LogResult(L"finding the temporary folder", error);
      return error != ERROR_SUCCESS ? error : ERROR_PATH_NOT_FOUND;
    }
    LogEvent(L"checking free space for unpacking: started");
    DWORD room = CheckRoomForUnpacking(temp.Get());
    LogResult(L"checking free space for unpacking", room);
    if (room != ERROR_SUCCESS) return room;

    LogEvent(L"creating the unpacking folder: started");
    DWORD created = CreateUnpackFolder(temp.Get(), &unpackFolder_);
    LogResult(L"creating the unpacking folder", created);
    if (created != ERROR_SUCCESS) return created;
    LogEvent(L"unpacking folder: ", unpackFolder_.Get());

    LogEvent(L"unpacking the package: started");
    DWORD unpacked = UnpackEmbeddedPackage(g_package, unpackFolder_.Get(), nullptr);
    if (unpacked == ERROR_SUCCESS) unpacked = unpacked_.Open(unpackFolder_.Get());
    LogResult(L"unpacking the package", unpacked);
    return unpacked;
  }

  bool PlaceFont(const wchar_t* destination) override {
    if (!unpackFolder_.Empty()) return unpacked_.PlaceFont(destination);
    if (!font_.bytes) return false;
    // Made new in the fonts folder, the file gets that folder's inherited
    // rights.
    return WriteNewFile(destination, static_cast<const unsigned char*>(font_.bytes.get()), font_.size);
  }

  // Deletes the unpacking folder and forgets the decoded font.
  void Release() {
    font_.bytes.reset();
    font_.size = 0;
    if (unpackFolder_.Empty()) return;
    LogEvent(L"removing the unpacking folder: started");
    LogResult(L"removing the unpacking folder", DeleteFolderTree(unpackFolder_.Get()));
    unpackFolder_.Clear();
  }

 private:
  PackageList entries_;
  ULONGLONG fontBytes_ = 0;
  DecodedFont font_;
  PathBuffer unpackFolder_;  // empty unless unpacked for an install in place
  FolderPackage unpacked_;   // the package there
};

SetupFilePackage g_setupPackage;

// The program's own file, as it lies on the disk: the package follows the
// image, where the loader does not read.
PackageLookup ReadOwnFile() {
  PathBuffer path;
  DWORD length = GetModuleFileNameW(g_module, path.Data(), PathBuffer::kCapacity);
  if (length == 0 || length >= PathBuffer::kCapacity) {
    LogResult(L"finding the setup file", length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
    return PackageLookup::kDamaged;
  }
  path.Sync();
  DWORD mapped = MapSetupFile(path.Get(), &g_file);
  if (mapped != ERROR_SUCCESS) {
    LogResult(L"opening the setup file", mapped);
    return mapped == kErrorOplockBreakInProgress ? PackageLookup::kInUse : PackageLookup::kDamaged;
  }
  return ReadSetupFile(g_file.bytes, g_file.size, &g_package);
}

InstallFailure CheckEmbedded() {
  LogEvent(L"checking the setup file: started");
  DWORD checked = ERROR_INVALID_DATA;
  PackageLookup lookup = ReadOwnFile();
  if (lookup == PackageLookup::kInUse) {
    // Nothing is wrong with the file: another program holds it, a later run may have it.
    LogResult(L"checking the setup file", kErrorOplockBreakInProgress);
    ShowErrorCodeMessage(nullptr, kErrorOplockBreakInProgress);
    return InstallFailure::kInUse;
  }
  if (lookup == PackageLookup::kFound && VerifyEmbeddedPackage(g_package)) checked = g_setupPackage.Open();
  LogResult(L"checking the setup file", checked);
  if (checked == ERROR_SUCCESS) return InstallFailure::kNone;
  if (checked == ERROR_INVALID_DATA) return ReportDamaged();
  ShowErrorCodeMessage(nullptr, checked);
  return InstallFailure::kOther;
}

ProductPackage* EmbeddedPackageSource() { return &g_setupPackage; }

// What killed runs left in the temporary folder goes before each install,
// whichever way it takes.
void PrepareEmbedded() {
  PathBuffer temp;
  if (!GetTemporaryFolder(&temp)) return;  // nothing to tidy that can be found
  int removed = RemoveUnpackLeftovers(temp.Get());
  if (removed > 0) LogEvent(L"removed what an earlier setup run left in the temporary folder");
}

void ReleaseEmbedded() { g_setupPackage.Release(); }

const PackageSource kEmbeddedSource = {CheckEmbedded, EmbeddedPackageSource, PrepareEmbedded, ReleaseEmbedded};

}  // namespace

const PackageSource* OneFileSetupSource(HMODULE module) {
  g_module = module;
  return &kEmbeddedSource;
}
