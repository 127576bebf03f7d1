#pragma once

// What a program changed on the machine: the registry below the roots it
// may write to and the files below some folders, before and after.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qvtest {

// "key HKLM\...", "value HKLM\...|name" (type and data), "file C:\..." (size),
// "folder C:\..." -> a short text of the content. Paths in lower case.
using Snapshot = std::map<std::wstring, std::wstring>;

// The registry below HKCU\Software and HKLM\Software (64-bit view, which
// holds the 32-bit one as Wow6432Node) and the files below `folders`.
Snapshot TakeSnapshot(const std::vector<std::filesystem::path>& folders);

// What Wine itself writes while programs run: not the programs' doing.
extern const std::vector<std::wstring> kWineBookkeeping;

// "+ entry" for what appeared, "- entry" for what went, "~ entry" for what
// changed, without the lines that start with one of `ignored` (sign
// included, lower case).
std::vector<std::wstring> Differences(const Snapshot& before, const Snapshot& after,
                                      const std::vector<std::wstring>& ignored);

}  // namespace qvtest
