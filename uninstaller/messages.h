/*
 * Wide-character message box captions and texts as inline constants, so each source file that
 * includes them shares one definition; relocation.cpp hands the copy failures to Fail, which pairs
 * them with the first run's caption.
 */
#pragma once

// Every text the uninstaller shows, spelled once.

inline constexpr wchar_t kFirstRunCaption[] = L"Uninstaller";
// Also shown when the copy's path or its command line does not fit its buffer.
inline constexpr wchar_t kNoTempFolderText[] = L"Failed to get the temporary folder path";
inline constexpr wchar_t kNoOwnPathText[] = L"Failed to get the current executable path";
// Covers more than the copying: creating the private folder, naming the copy in the marker and
// resuming it report this too.
inline constexpr wchar_t kCopyFailedText[] = L"Failed to copy the executable to the temporary folder";

inline constexpr wchar_t kSequenceCaption[] = L"Quillvane Setup";
inline constexpr wchar_t kNotFoundText[] =
    L"A formally installed copy of Quillvane could not be located. Now exiting the uninstaller.";
inline constexpr wchar_t kConfirmText[] = L"Would you like to uninstall Quillvane?";
// Yes means keep, the opposite sense of deleteUserData.
inline constexpr wchar_t kKeepDataText[] = L"Would you like to keep your user data?";
inline constexpr wchar_t kFolderRemainsText[] = L"Unable to remove the Quillvane directory.";
inline constexpr wchar_t kUninstalledText[] = L"Quillvane has been uninstalled.";
// True only if shown before the first deletion.
inline constexpr wchar_t kNeedsRightsText[] =
    L"Administrator rights are needed to uninstall Quillvane. Nothing was removed.";
// Another setup or uninstall holds the setup lock.
inline constexpr wchar_t kAlreadyRunningText[] = L"Quillvane Setup is already running.";
// Quillvane runs from the installed folder (running_browser_check.h).
inline constexpr wchar_t kUninstallBrowserRunningText[] =
    L"Quillvane is running. Uninstall will close it. Save your work in Quillvane, then press OK.";
// Names the Retry button, so the box must offer one.
inline constexpr wchar_t kUninstallBrowserDidNotCloseText[] =
    L"Quillvane did not close. Close its windows yourself, then press Retry.";
