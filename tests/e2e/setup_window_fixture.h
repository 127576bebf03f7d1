#pragma once

// The setup window of the real installer, opened from a sample package and
// driven as a person would.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/package.h"
#include "tests/e2e/window_probe.h"

namespace qvtest {

// The open command of the product's client key under `root`, or "".
std::wstring RegisteredCommand(HKEY root);

class SetupWindow : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens the window from the package folder `cwd` (default: the fixture's
  // sample package), runs `script` on it, answers boxes with `answers`.
  RunResult Run(const std::wstring& args, std::vector<Answer> answers,
                const std::function<void(HWND window, const RunControl& run)>& script,
                std::function<void(const SeenBox&, HWND)> beforeAnswer = nullptr,
                const fs::path& cwd = fs::path());

  static HWND Control(HWND window, int id) { return GetDlgItem(window, id); }
  // The label and the path box share their ID: find the box by its class.
  static HWND PathBox(HWND window) { return FindWindowExW(window, nullptr, L"Edit", nullptr); }
  static LRESULT CheckOf(HWND window, int id) { return SendBounded(Control(window, id), BM_GETCHECK, 0, 0); }

  fs::path work_;
};

}  // namespace qvtest
