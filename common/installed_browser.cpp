#include "common/installed_browser.h"

#include <windows.h>

#include "common/client_name.h"
#include "common/fixed_string.h"
#include "common/registry_view.h"
#include "common/unique_resource.h"

namespace {

constexpr size_t kResultChars = 260;
constexpr LONG kResultBytes = kResultChars * sizeof(wchar_t);

// The open command of the first product client key in `clientList` whose
// command can be read, in a heap buffer the caller owns; null when none.
wchar_t* ReadFirstCommand(HKEY clientList, REGSAM view) {
  PathBuffer name;
  for (DWORD index = 0;; ++index) {
    DWORD length = PathBuffer::kCapacity;
    if (RegEnumKeyExW(clientList, index, name.Data(), &length, nullptr, nullptr, nullptr,
                      nullptr) != ERROR_SUCCESS) {
      return nullptr;
    }
    name.Sync();
    if (!IsProductClientName(name.Get())) continue;

    UniqueHkey candidate;
    if (RegOpenKeyExW(clientList, name.Get(), 0, KEY_READ | view, candidate.put()) != ERROR_SUCCESS) {
      continue;
    }
    UniqueHeapBuffer buffer(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kResultBytes));
    if (!buffer) continue;
    wchar_t* command = static_cast<wchar_t*>(buffer.get());
    LONG size = kResultBytes;
    LONG read = RegQueryValueW(candidate.get(), L"shell\\open\\command", command, &size);
    candidate.reset();
    if (read != ERROR_SUCCESS) continue;
    // A value that fills the buffer brings no terminator of its own: it is
    // a cut command, and reading it as text would run past the buffer.
    if (command[kResultChars - 1] != 0) continue;
    return static_cast<wchar_t*>(buffer.release());
  }
}

}  // namespace

wchar_t* FindInstalledBrowser() {
  UniqueHkey userList;
  UniqueHkey machineList;
  REGSAM userView = MachineViewFlag(HKEY_CURRENT_USER);
  REGSAM machineView = MachineViewFlag(HKEY_LOCAL_MACHINE);
  LONG userOpened =
      RegOpenKeyExW(HKEY_CURRENT_USER, kClientListPath, 0, KEY_READ | userView, userList.put());
  LONG machineOpened =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClientListPath, 0, KEY_READ | machineView, machineList.put());
  if (userOpened != ERROR_SUCCESS && machineOpened != ERROR_SUCCESS) return nullptr;

  wchar_t* result = nullptr;
  if (userOpened == ERROR_SUCCESS) result = ReadFirstCommand(userList.get(), userView);
  if (result == nullptr && machineOpened == ERROR_SUCCESS) {
    result = ReadFirstCommand(machineList.get(), machineView);
  }
  if (result == nullptr) return nullptr;

  // Cut at the last backslash: what is left is a quote and the folder that
  // holds chrome.exe. Without a backslash nothing is left.
  size_t cut = 0;
  for (size_t i = 0; result[i] != 0; ++i) {
    if (result[i] == L'\\') cut = i;
  }
  result[cut] = 0;
  return result;
}
