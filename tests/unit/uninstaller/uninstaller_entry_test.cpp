#include "uninstaller/uninstaller_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(UninstallerEntry, PayloadSwitchFromTheFirstArgumentOn) {
  struct Case {
    std::vector<std::wstring> argv;
    bool expected;
  } cases[] = {
      {{L"uninstall.exe"}, false},
      {{L"C:\\--payload\\uninstall.exe"}, false},  // the program's own path is never looked at
      {{L"uninstall.exe", L"--payload"}, true},
      {{L"uninstall.exe", L"a", L"x--payloadx"}, true},
      {{L"uninstall.exe", L"--PAYLOAD"}, false},
      {{L"uninstall.exe", L"--payloa", L"d"}, false},
  };
  for (Case& c : cases) {
    std::vector<wchar_t*> argv;
    for (std::wstring& arg : c.argv) argv.push_back(&arg[0]);
    EXPECT_EQ(c.expected, HasPayloadSwitch(static_cast<int>(argv.size()), argv.data()))
        << c.argv.size() << " arguments, last " << c.argv.back();
  }
}

}  // namespace
