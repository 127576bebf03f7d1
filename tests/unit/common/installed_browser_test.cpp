// Finding an installation again through its registration.
#include "common/installed_browser.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/registry_override.h"

namespace {

// One registration for Plant to write. Without a command only the client's own key is created, so
// the name can match while there is nothing to read.
struct Candidate {
  HKEY root;
  std::wstring name;             // subkey of "Software\Clients\StartMenuInternet"
  std::optional<std::wstring> command;  // none: no "shell\open\command" subkey
  bool terminated = true;        // false: stored without its terminating NUL
};

// One row of the table: the registry contents and what the lookup must return for them. A null
// result means no registration was usable, while an empty string means one was chosen but gave no
// folder.
struct Case {
  const char* what;
  std::vector<Candidate> candidates;
  std::optional<std::wstring> result;  // none: null
};

const HKEY kUser = HKEY_CURRENT_USER;
const HKEY kMachine = HKEY_LOCAL_MACHINE;
// The expected result is the text before the last backslash with the opening quote kept, here
// "C:\Apps\Quillvane without a closing quote.
const std::wstring kCommand = L"\"C:\\Apps\\Quillvane\\chrome.exe\" --single-argument %1";

// The long commands probe a limit of 520 bytes, or 260 wide characters, terminator included.
// Adding \chrome.exe" to fills makes 272 characters, 546 bytes with the NUL, which is too long.
// Cutting fills to 253 and adding the 6 of \a.exe makes 259, which with the NUL is exactly 520
// bytes.
std::vector<Case> Cases() {
  const std::wstring fills = L"\"C:\\" + std::wstring(256, L'x');  // 260 characters: 520 bytes
  return {
      {"only the machine's registration", {{kMachine, L"Quilvane", kCommand}}, L"\"C:\\Apps\\Quillvane"},
      {"the current user's before the machine's",
       {{kMachine, L"Quilvane", kCommand}, {kUser, L"Quillvane", L"\"D:\\Mine\\chrome.exe\""}}, L"\"D:\\Mine"},
      {"names differing only in case are not the product's",
       {{kUser, L"quilvane", kCommand}, {kMachine, L"QUILLVANE", kCommand}}, std::nullopt},
      {"a candidate without a command is passed over in the same root",
       {{kUser, L"A Quilvane", std::nullopt}, {kUser, L"B Quillvane", L"\"C:\\B\\chrome.exe\""}}, L"\"C:\\B"},
      {"a candidate without a command is passed over for the other root",
       {{kUser, L"Quilvane", std::nullopt}, {kMachine, L"Quilvane", kCommand}}, L"\"C:\\Apps\\Quillvane"},
      {"an empty command wins with an empty result",
       {{kUser, L"A Quilvane", L""}, {kUser, L"B Quilvane", kCommand}}, L""},
      {"a command without a backslash gives an empty result", {{kUser, L"Quilvane", L"chrome.exe --x"}}, L""},
      {"a command too long for 520 bytes is passed over",
       {{kUser, L"Quilvane", fills + L"\\chrome.exe\""}, {kMachine, L"Quilvane", kCommand}},
       L"\"C:\\Apps\\Quillvane"},
      {"a command of 520 bytes without its terminator counts as absent",
       {{kUser, L"Quilvane", fills, false}, {kMachine, L"Quilvane", kCommand}}, L"\"C:\\Apps\\Quillvane"},
      {"a command of 520 bytes with its terminator is read",
       {{kUser, L"Quilvane", fills.substr(0, 253) + L"\\a.exe", true}}, fills.substr(0, 253)},
      {"no client list at all", {}, std::nullopt},
  };
}

void Plant(const Candidate& c) {
  std::wstring path = L"Software\\Clients\\StartMenuInternet\\" + c.name;
  if (c.command) path += L"\\shell\\open\\command";
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(c.root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  if (c.command) {
    // The byte count alone decides whether the NUL is stored: the 260 characters of fills give 520
    // bytes without it, and an empty terminated command gives 2.
    DWORD bytes = static_cast<DWORD>((c.command->size() + (c.terminated ? 1 : 0)) * sizeof(wchar_t));
    // Wine stores a terminator that directly follows the given bytes with
    // them: an unterminated value must be followed by something else.
    std::wstring data = c.terminated ? *c.command : *c.command + L"x";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, nullptr, 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(data.c_str()), bytes));
  }
  RegCloseKey(key);
}

// The values the next handles of this process get. Freed slots are handed
// out again, lowest first, so a handle left open takes one of them.
std::vector<HANDLE> NextHandles() {
  std::vector<HANDLE> events;
  // All sixteen are held open together so that their values differ. The values returned are
  // already closed and serve only for comparison.
  for (int i = 0; i < 16; ++i) events.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  for (HANDLE event : events) CloseHandle(event);
  return events;
}

class InstalledBrowser : public qvtest::RegistryOverrideTest {};

TEST_F(InstalledBrowser, FindsTheFolderOfTheFirstReadableRegistration) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    // All cases run in one test, so keys left by an earlier case would otherwise be found by the
    // next.
    ASSERT_NO_FATAL_FAILURE(ResetRegistry());
    for (const Candidate& candidate : c.candidates) Plant(candidate);
    // Taken after planting and just before the lookup, so that only handles the lookup leaves open
    // can change the second list.
    std::vector<HANDLE> freeSlots = NextHandles();

    wchar_t* found = FindInstalledBrowser();

    EXPECT_EQ(freeSlots, NextHandles()) << "a key opened by the lookup is still open";
    if (!c.result) {
      EXPECT_EQ(nullptr, found);
      continue;
    }
    ASSERT_NE(nullptr, found);
    // For "D:\Mine the folder is D:\Mine. The empty result is handled apart because substr(1)
    // throws on an empty string.
    EXPECT_EQ(*c.result, std::wstring(found));
    // What the setup window and the uninstaller take as the folder.
    EXPECT_EQ(c.result->empty() ? std::wstring() : c.result->substr(1), InstalledFolderOf(found));
    // The buffer has its full size however short the path is, and the caller must free it from the
    // process heap.
    EXPECT_EQ(520u, HeapSize(GetProcessHeap(), 0, found));
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, found));
  }
}

}  // namespace
