#pragma once

#include <string>

#include "common/texts.h"

// The texts as the programs show them, from the same compiled table, with
// {1}, {2}, {3} filled in: English for the tests that read what a person
// sees, and any language for the tests of the translations.
std::wstring English(TextId id, const std::wstring& first = {}, const std::wstring& second = {},
                     const std::wstring& third = {});
std::wstring TextIn(const char* tag, TextId id, const std::wstring& first = {}, const std::wstring& second = {},
                    const std::wstring& third = {});

// The English texts the tests compare with, by the names they read by.
#define QV_ENGLISH_TEXT(name, id)                                   \
  inline const std::wstring name##Storage = English(TextId::id);    \
  inline const wchar_t* const name = name##Storage.c_str();

// Both programs.
QV_ENGLISH_TEXT(kSetupCaption, kCommonCaption)
QV_ENGLISH_TEXT(kSequenceCaption, kCommonCaption)
QV_ENGLISH_TEXT(kAlreadyRunningText, kCommonAlreadyRunning)
QV_ENGLISH_TEXT(kBrowserDidNotCloseText, kCommonBrowserDidNotClose)
QV_ENGLISH_TEXT(kUninstallBrowserDidNotCloseText, kCommonBrowserDidNotClose)
// The installer.
QV_ENGLISH_TEXT(kErrorCaption, kSetupErrorCaption)
QV_ENGLISH_TEXT(kNoUnattendedPathText, kSetupNoUnattendedPath)
QV_ENGLISH_TEXT(kNoProgramFilesText, kSetupNoProgramFiles)
QV_ENGLISH_TEXT(kClearingFailedText, kSetupClearingFailed)
QV_ENGLISH_TEXT(kBrowserRunningText, kSetupBrowserRunning)
QV_ENGLISH_TEXT(kTargetTooLongText, kSetupTargetTooLong)
QV_ENGLISH_TEXT(kInstalledText, kSetupInstalled)
QV_ENGLISH_TEXT(kInstalledStartAgainText, kSetupInstalledStartAgain)
QV_ENGLISH_TEXT(kCancelQuestionText, kSetupCancelQuestion)
QV_ENGLISH_TEXT(kInstallingText, kSetupInstalling)
QV_ENGLISH_TEXT(kSetupDamagedText, kSetupDamaged)
// The setup window's controls.
QV_ENGLISH_TEXT(kPathLabelText, kWindowPathLabel)
QV_ENGLISH_TEXT(kEmojiBoxText, kWindowEmojiBox)
QV_ENGLISH_TEXT(kShortcutsBoxText, kWindowShortcutsBox)
QV_ENGLISH_TEXT(kNoRegistryBoxText, kWindowNoRegistryBox)
QV_ENGLISH_TEXT(kUngoogledBoxText, kWindowUngoogledBox)
QV_ENGLISH_TEXT(kClassicBoxText, kWindowClassicBox)
QV_ENGLISH_TEXT(kCurrentUserButtonText, kWindowCurrentUserButton)
QV_ENGLISH_TEXT(kAllUsersButtonText, kWindowAllUsersButton)
QV_ENGLISH_TEXT(kOkButtonText, kWindowOkButton)
QV_ENGLISH_TEXT(kCancelButtonText, kWindowCancelButton)
// The uninstaller.
QV_ENGLISH_TEXT(kFirstRunCaption, kUninstallFirstRunCaption)
QV_ENGLISH_TEXT(kCopyFailedText, kUninstallCopyFailed)
QV_ENGLISH_TEXT(kNotFoundText, kUninstallNotFound)
QV_ENGLISH_TEXT(kConfirmText, kUninstallConfirm)
QV_ENGLISH_TEXT(kKeepDataText, kUninstallKeepData)
QV_ENGLISH_TEXT(kFolderRemainsText, kUninstallFolderRemains)
QV_ENGLISH_TEXT(kUninstalledText, kUninstallUninstalled)
QV_ENGLISH_TEXT(kNeedsRightsText, kUninstallNeedsRights)
QV_ENGLISH_TEXT(kUninstallBrowserRunningText, kUninstallBrowserRunning)

#undef QV_ENGLISH_TEXT
