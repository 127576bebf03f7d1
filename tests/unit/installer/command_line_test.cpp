#include "installer/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Rows fill this by position, so the order of the fields is part of the table: {1, nullptr, 0, 1,
// ...} means silent and system level. Reordering them would change what the rows say without a
// compile error.
struct Expected {
  int silent;
  const wchar_t* path;  // null: no path from "--path="
  int useDefaultPath;
  int systemLevel;
  int installEmoji, createShortcuts, noRegistryWrites, ungoogledMode, classicTheme;
  int noMessageBoxes;
};

struct Case {
  std::vector<std::wstring> args;  // after the program name
  Expected expected;
};

CommandLineOptions Scan(const std::vector<std::wstring>& args, std::vector<wchar_t*>* argv) {
  // Static, because the returned path and argv point into these strings after the function has
  // returned.
  static std::vector<std::wstring> storage;
  storage = args;
  storage.insert(storage.begin(), L"quillvane_installer.exe");
  argv->clear();
  // The pointers are taken only after the insertion. Inserting moves the strings, and a short one
  // keeps its characters inside the object, so an earlier pointer would no longer be valid.
  for (std::wstring& arg : storage) argv->push_back(&arg[0]);
  return ScanCommandLine(static_cast<int>(argv->size()), argv->data());
}

TEST(CommandLine, ScanTable) {
  const Case cases[] = {
      {{}, {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{L"--silent"}, {1, nullptr, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{L"--silent", L"--path=C:\\Apps\\Quillvane"}, {1, L"C:\\Apps\\Quillvane", 0, 0, 0, 0, 0, 0, 0, 0}},
      // Exactly "--path=" supplies nothing; a later qualifying one still can.
      {{L"--path=", L"--silent"}, {1, nullptr, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{L"--path=", L"--path=D:\\Q"}, {0, L"D:\\Q", 0, 0, 0, 0, 0, 0, 0, 0}},
      // The first supplier wins.
      {{L"--path=C:\\One", L"--path=C:\\Two"}, {0, L"C:\\One", 0, 0, 0, 0, 0, 0, 0, 0}},
      {{L"--system-level", L"--path=C:\\Two"}, {0, nullptr, 1, 1, 0, 0, 0, 0, 0, 0}},
      {{L"--path=C:\\One", L"--system-level"}, {0, L"C:\\One", 0, 1, 0, 0, 0, 0, 0, 0}},
      // The folder is the text after the first seven characters, wherever
      // the switch stands.
      {{L"xx--path=C:\\Q"}, {0, L"h=C:\\Q", 0, 0, 0, 0, 0, 0, 0, 0}},
      // Backslashes that end the folder are cut; a drive's or a share's root
      // keeps its own, and is refused later as no folder of its own.
      {{L"--path=C:\\Apps\\Quillvane\\"}, {0, L"C:\\Apps\\Quillvane", 0, 0, 0, 0, 0, 0, 0, 0}},
      {{L"--path=D:\\Q\\\\"}, {0, L"D:\\Q", 0, 0, 0, 0, 0, 0, 0, 0}},
      {{L"--path=C:\\"}, {0, L"C:\\", 0, 0, 0, 0, 0, 0, 0, 0}},
      {{L"--path=\\\\server\\share\\"}, {0, L"\\\\server\\share\\", 0, 0, 0, 0, 0, 0, 0, 0}},
      // Quotes that survived the split are kept; nothing else is trimmed.
      {{L"--path=\"C:\\Q\" "}, {0, L"\"C:\\Q\" ", 0, 0, 0, 0, 0, 0, 0, 0}},
      // Switch texts inside longer words count; one argument can set several.
      {{L"a--shortcutsb", L"--silent--install_emoji"}, {1, nullptr, 0, 0, 1, 1, 0, 0, 0, 0}},
      {{L"--no_registry_writes", L"--ungoogled", L"--classic_theme"}, {0, nullptr, 0, 0, 0, 0, 1, 1, 1, 0}},
      {{L"--ungoogled", L"--ungoogled"}, {0, nullptr, 0, 0, 0, 0, 0, 1, 0, 0}},
      {{L"--silent", L"--no_message_boxes"}, {1, nullptr, 0, 0, 0, 0, 0, 0, 0, 1}},
      // Found like the others: inside a longer word, and without --silent too
      // (the entry then ignores it).
      {{L"x--no_message_boxes--shortcuts"}, {0, nullptr, 0, 0, 0, 1, 0, 0, 0, 1}},
      // Capital letters are not recognised.
      {{L"--NO_MESSAGE_BOXES"}, {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{L"--SILENT", L"--Path=C:\\Q", L"--SYSTEM-LEVEL", L"--Shortcuts"}, {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::wstring label;
    for (const std::wstring& arg : c.args) label += L"[" + arg + L"]";
    SCOPED_TRACE(label);
    std::vector<wchar_t*> argv;
    CommandLineOptions options = Scan(c.args, &argv);
    EXPECT_EQ(c.expected.silent, options.silent);
    if (c.expected.path == nullptr) {
      EXPECT_EQ(nullptr, options.path);
    } else {
      ASSERT_NE(nullptr, options.path);
      EXPECT_STREQ(c.expected.path, options.path);
    }
    EXPECT_EQ(c.expected.useDefaultPath, options.useDefaultPath);
    EXPECT_EQ(c.expected.systemLevel, options.systemLevel);
    EXPECT_EQ(c.expected.installEmoji, options.installEmoji);
    EXPECT_EQ(c.expected.createShortcuts, options.createShortcuts);
    EXPECT_EQ(c.expected.noRegistryWrites, options.noRegistryWrites);
    EXPECT_EQ(c.expected.ungoogledMode, options.ungoogledMode);
    EXPECT_EQ(c.expected.classicTheme, options.classicTheme);
    EXPECT_EQ(c.expected.noMessageBoxes, options.noMessageBoxes);
  }
}

// These switches are written with underscores; the forms with hyphens and the capital ones set
// nothing.
TEST(CommandLine, UpdateSwitches) {
  struct UpdateCase {
    std::vector<std::wstring> args;
    int closeBrowser, allowDowngrade;
  } cases[] = {
      {{L"--silent"}, 0, 0},
      {{L"--silent", L"--close_browser"}, 1, 0},
      {{L"--silent", L"--allow_downgrade"}, 0, 1},
      {{L"x--close_browser--allow_downgrade"}, 1, 1},
      {{L"--CLOSE_BROWSER", L"--close-browser", L"--allow-downgrade"}, 0, 0},
  };
  for (const UpdateCase& c : cases) {
    std::vector<wchar_t*> argv;
    CommandLineOptions options = Scan(c.args, &argv);
    // The message uses the first argument, so a row here needs at least one.
    EXPECT_EQ(c.closeBrowser, options.closeBrowser) << c.args[0];
    EXPECT_EQ(c.allowDowngrade, options.allowDowngrade) << c.args[0];
  }
}

TEST(CommandLine, PathPointsIntoTheArgumentVector) {
  std::vector<wchar_t*> argv;
  CommandLineOptions options = Scan({L"--path=C:\\Q"}, &argv);
  // The 7 is the length of "--path=". Comparing addresses, not text, shows that the folder is not
  // a copy and lives only as long as the arguments do.
  EXPECT_EQ(argv[1] + 7, options.path);
}

}  // namespace
