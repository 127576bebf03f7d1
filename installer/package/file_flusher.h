#pragma once

#include <windows.h>

#include "common/unique_resource.h"

// Writes decoded files out to the disk on a thread of its own while the
// decoding goes on: each file, once its last byte is written, is handed
// over, flushed (FlushFileBuffers) and closed there. The decoder never
// waits for the disk, and the flush before the staged folder's switch
// finds the files already on the disk.
class FileFlusher {
 public:
  FileFlusher() = default;
  FileFlusher(const FileFlusher&) = delete;
  FileFlusher& operator=(const FileFlusher&) = delete;
  ~FileFlusher() { (void)Finish(); }

  // Starts the thread. Without it (the thread or its queue could not be
  // made), Hand flushes and closes at once, on the caller's thread.
  void Start();
  // Takes the written file out of `file`. Any thread may call it.
  void Hand(UniqueFile* file);
  // Waits until every handed file is flushed and closed. ERROR_SUCCESS, or
  // the first flush or close that failed.
  DWORD Finish();

 private:
  static DWORD WINAPI Run(void* context);
  void Note(DWORD error);
  DWORD FlushAndClose(HANDLE file);

  UniqueHandle queue_;  // an I/O completion port, used as a queue of handles
  UniqueHandle thread_;
  volatile LONG error_ = ERROR_SUCCESS;
};
