#pragma once

#include <windows.h>

// The "Zone.Identifier" stream Windows attaches to downloaded files (and
// Explorer to the files of a downloaded zip it extracts): with it, starting
// a program may ask "Open File - Security Warning".

// `file` followed by ":Zone.Identifier" is deleted. ERROR_SUCCESS when the
// file has no such stream afterwards (none there counts), else the
// deletion's error; ERROR_FILENAME_EXCED_RANGE when the stream's name does
// not fit into MAX_PATH.
DWORD RemoveDownloadMark(const wchar_t* file);

// RemoveDownloadMark for every file below `folder`. Goes on past a file that
// fails; returns the first failure, or ERROR_SUCCESS.
DWORD RemoveDownloadMarks(const wchar_t* folder);
