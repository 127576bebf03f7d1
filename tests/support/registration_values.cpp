/*
 * Builds the registry values a test expects and reads real ones back in a form that can be
 * compared with them. Both sides use raw bytes plus a type: the expected records are encoded by
 * the same two helpers throughout, while a recursive walk copies stored data unchanged into a map
 * with lower-case names. That map is sorted, so its printed form has a stable line order whatever
 * order the registry lists things in.
 */
#include "tests/support/registration_values.h"

#include <algorithm>
#include <cwctype>

namespace qvtest {

// Takes its argument by value and changes that copy. Names looked up in a map filled by ReadValues
// must be folded the same way, or they will not match.
std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

std::string Narrow(const std::wstring& text) {
  // WideCharToMultiByte fails on a length of 0, so empty text is answered here.
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  // The first call only measures, the second fills. The length is explicit, so no NUL is counted:
  // "ü" is one wchar_t and gives 2 bytes.
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, &out[0], bytes, nullptr, nullptr);
  return out;
}

StoredValue Text(const std::wstring& text) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  // The + 1 takes in the NUL that c_str() guarantees: "ab" gives 3 * 2 = 6 bytes.
  return {REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

StoredValue Number(DWORD number) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
  // Bytes in memory order, low byte first: 250000 (0x3D090) is stored as 90 D0 03 00.
  return {REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof(number))};
}

void ReadValues(HKEY root, const std::wstring& label, const std::wstring& path, Values* values) {
  HKEY key = nullptr;
  // A key that cannot be opened adds nothing and reports nothing, so to the caller it looks like a
  // key without values.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    // The call overwrites both lengths with what it found, so they must be set to the full buffer
    // sizes again for each value.
    DWORD nameLength = 512;
    BYTE data[4096];
    DWORD size = sizeof(data);
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    (*values)[Lower(label + L"\\" + path + L"|" + name)] = {type, std::vector<BYTE>(data, data + size)};
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD nameLength = 512;
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Each subkey is opened by its full path from root, not from the open key, so the path in the
    // names stays complete. An empty path gets no leading backslash. Results of all levels gather
    // in the one map.
    ReadValues(root, label, path.empty() ? name : path + L"\\" + name, values);
  }
  RegCloseKey(key);
}

std::string Describe(const Values& values) {
  std::string text;
  for (const auto& [name, value] : values) {
    text += Narrow(name);
    // A REG_DWORD of another size falls through to the byte dump, so a malformed one stays
    // visible.
    if (value.type == REG_DWORD && value.bytes.size() == 4) {
      text += " = dword " + std::to_string(*reinterpret_cast<const DWORD*>(value.bytes.data()));
    } else {
      std::wstring data;
      // Joins low and high byte into one UTF-16 unit: 41 00 becomes "A". An odd last byte is left
      // out of the text but still counts in the printed size.
      for (size_t i = 0; i + 1 < value.bytes.size(); i += 2) {
        wchar_t c = static_cast<wchar_t>(value.bytes[i] | (value.bytes[i + 1] << 8));
        if (c == 0) {
          // Makes NULs visible, so a missing terminator shows: Text(L"ab") prints as type 1 "ab\0"
          // (6 bytes).
          data += L"\\0";
        } else {
          data += c;
        }
      }
      text += " = type " + std::to_string(value.type) + " \"" + Narrow(data) + "\" (" +
              std::to_string(value.bytes.size()) + " bytes)";
    }
    text += "\n";
  }
  return text;
}

// t is joined with a backslash, so it must come without one at its end.
std::vector<ExpectedRecord> ExpectedRecords(const std::wstring& t) {
  const std::wstring icon = t + L"\\chrome.exe,0";
  const std::wstring open = L"\"" + t + L"\\chrome.exe\" --single-argument %1";
  const std::wstring client = kClientKey;
  const std::wstring capabilities = client + L"\\Capabilities";
  const std::wstring info = client + L"\\InstallInfo";
  const StoredValue htm = Text(L"QuillvaneHTM");
  // The list leaves out 13 to 20 and 22 to 34, which the loops below append.
  std::vector<ExpectedRecord> records = {
      {1, 'C', L"QuillvaneHTM", L"", Text(L"Quillvane HTML Document")},
      {2, 'C', L"QuillvaneHTM\\DefaultIcon", L"", Text(icon)},
      {3, 'C', L"QuillvaneHTM\\shell\\open\\command", L"", Text(open)},
      {4, 'R', L"Software\\Classes\\QuillvaneHTM", L"", Text(L"Quillvane HTML Document")},
      {5, 'R', L"Software\\Classes\\QuillvaneHTM\\DefaultIcon", L"", Text(icon)},
      {6, 'R', L"Software\\Classes\\QuillvaneHTM\\shell\\open\\command", L"", Text(open)},
      {7, 'R', client, L"", Text(L"Quillvane")},
      {8, 'R', client + L"\\shell\\open\\command", L"", Text(open)},
      {9, 'R', client + L"\\DefaultIcon", L"", Text(icon)},
      {10, 'R', capabilities, L"ApplicationDescription",
       Text(L"Quillvane is a web browser targetting legacy versions of Windows and has various "
            L"other important features.")},
      {11, 'R', capabilities, L"ApplicationIcon", Text(icon)},
      {12, 'R', capabilities, L"ApplicationName", Text(L"Quillvane")},
      {21, 'R', capabilities + L"\\StartMenu", L"StartMenuInternet", Text(L"Quilvane")},
      {35, 'R', info, L"HideIconsCommand", Text(L"\"" + t + L"\\chrome.exe\" --hide-icons")},
      {36, 'R', info, L"ShowIconsCommand", Text(L"\"" + t + L"\\chrome.exe\" --show-icons")},
      {37, 'R', info, L"ReinstallCommand", Text(L"\"" + t + L"\\chrome.exe\" --make-default-browser")},
      {38, 'R', info, L"IconsVisible", Number(1)},
      {39, 'R', kUninstallKey, L"DisplayIcon", Text(t + L"\\chrome.exe")},
      {40, 'R', kUninstallKey, L"DisplayName", Text(L"Quillvane")},
      {41, 'R', kUninstallKey, L"InstallLocation", Text(t)},
      {42, 'R', kUninstallKey, L"NoModify", Number(1)},
      {43, 'R', kUninstallKey, L"NoRepair", Number(1)},
      {44, 'R', kUninstallKey, L"EstimatedSize", Number(250000)},
      {45, 'R', kUninstallKey, L"DisplayVersion", Text(L"126.0.6478.254 R4")},
      // Setup's language (English in the tests) goes to the uninstaller.
      {46, 'R', kUninstallKey, L"UninstallString", Text(L"\"" + t + L"\\uninstall.exe\" --language=en")},
      {47, 'R', kUninstallKey, L"QuietUninstallString",
       Text(L"\"" + t + L"\\uninstall.exe\" --language=en --silent")},
      {48, 'S', kRegisteredApplicationsKey, L"Quilvane",
       Text(L"Software\\Clients\\StartMenuInternet\\Quilvane\\Capabilities")},
  };
  // Eight extensions take 13 to 20; one more would collide with record 21 above.
  int number = 13;
  for (const wchar_t* extension : {L".htm", L".html", L".pdf", L".shtml", L".svg", L".webp", L".xht", L".xhtml"}) {
    records.push_back({number++, 'R', capabilities + L"\\FileAssociations", extension, htm});
  }
  // Skips 21; the thirteen schemes take 22 to 34, just before 35.
  number = 22;
  for (const wchar_t* scheme : {L"http", L"https", L"irc", L"mailto", L"mms", L"news", L"nntp", L"sms",
                                L"smsto", L"snews", L"tel", L"urn", L"webcal"}) {
    records.push_back({number++, 'R', capabilities + L"\\URLAssociations", scheme, htm});
  }
  // Not sorted by number: record 21 sits at index 12, and 13 comes after 48. Select by the number
  // field, not by position.
  return records;
}

}  // namespace qvtest
