/*
 * Flattens registry trees and folder trees into one sorted map of text entries, so that two states
 * of a machine can be compared entry by entry. TakeSnapshot fills a single map through ReadKey and
 * ReadFolder, whose prefixes keep keys, values, files and folders apart. Names are lowered before
 * they become map keys, so a mere change of case is no difference. Differences then works on the
 * two maps alone and touches neither registry nor disk.
 */
#include "tests/e2e/machine_snapshot.h"

#include <windows.h>

#include "tests/support/registration_values.h"


namespace qvtest {
namespace {

std::wstring Hex(const BYTE* data, DWORD size) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text;
  for (DWORD i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

void ReadKey(HKEY root, const std::wstring& label, const std::wstring& path, Snapshot* snapshot) {
  HKEY key = nullptr;
  // A key that cannot be opened is left out along with everything below it. The flag selects the
  // 64-bit view even for a 32-bit build.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return;
  std::wstring name = Lower(label + L"\\" + path);
  (*snapshot)[L"key " + name] = L"";
  std::vector<BYTE> data(65536);
  for (DWORD i = 0;; ++i) {
    wchar_t valueName[16384];
    DWORD nameLength = 16384;
    // Reset on each turn, because RegEnumValueW overwrites both lengths with those of the value it
    // read.
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    if (RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    (*snapshot)[L"value " + name + L"|" + Lower(valueName)] = std::to_wstring(type) + L":" + Hex(data.data(), size);
  }
  // Names are gathered first so that the key is closed before the recursion, which keeps one
  // handle open at a time however deep the tree is.
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    wchar_t subkey[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, subkey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.push_back(subkey);
  }
  RegCloseKey(key);
  for (const std::wstring& subkey : subkeys) ReadKey(root, label, path + L"\\" + subkey, snapshot);
}

void ReadFolder(const std::filesystem::path& folder, Snapshot* snapshot) {
  std::error_code error;
  // A missing folder adds no entry, so one created later shows up as "+ folder".
  if (!std::filesystem::exists(folder, error)) return;
  (*snapshot)[L"folder " + Lower(folder.wstring())] = L"";
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::wstring name = Lower(it->path().wstring());
    if (it->is_directory(error)) {
      (*snapshot)[L"folder " + name] = L"";
    } else {
      (*snapshot)[L"file " + name] = std::to_wstring(it->file_size(error));
    }
  }
}

}  // namespace

// These are prefixes, so the first also covers subkeys and the second each value, whose entry
// continues with "|name".
const std::vector<std::wstring> kWineBookkeeping = {
    L"+ key hkcu\\software\\wine\\temporary system parameters",
    L"+ value hkcu\\software\\wine\\temporary system parameters",
};

Snapshot TakeSnapshot(const std::vector<std::filesystem::path>& folders) {
  Snapshot snapshot;
  ReadKey(HKEY_CURRENT_USER, L"HKCU", L"Software", &snapshot);
  ReadKey(HKEY_LOCAL_MACHINE, L"HKLM", L"Software", &snapshot);
  for (const std::filesystem::path& folder : folders) ReadFolder(folder, &snapshot);
  return snapshot;
}

std::vector<std::wstring> Differences(const Snapshot& before, const Snapshot& after,
                                      const std::vector<std::wstring>& ignored) {
  std::vector<std::wstring> differences;
  auto note = [&](const wchar_t* sign, const std::wstring& entry) {
    std::wstring line = sign + entry;
    for (const std::wstring& prefix : ignored) {
      if (line.compare(0, prefix.size(), prefix) == 0) return;
    }
    differences.push_back(line);
  };
  for (const auto& [entry, content] : before) {
    auto found = after.find(entry);
    if (found == after.end()) {
      note(L"- ", entry);
    } else if (found->second != content) {
      note(L"~ ", entry);
    }
  }
  // Entries in both maps were handled above, so this pass reports only new ones.
  for (const auto& [entry, content] : after) {
    if (before.find(entry) == before.end()) note(L"+ ", entry);
  }
  return differences;
}

}  // namespace qvtest
