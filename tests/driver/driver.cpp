// End-to-end test driver: see driver.h.
//
// One thread does everything in a polling loop (~25 ms):
//   1. note which processes of the tree have ended,
//   2. take a Toolhelp snapshot and adopt new descendants,
//   3. look for message boxes of the tree and answer them,
//   4. sleep on the handles of the live processes.
// The order of 1 and 2 matters: a process seen as ended in step 1 cannot start
// a child after the snapshot of step 2, so "everything ended in 1 and nothing
// new in 2" means the tree is really done.
#include "driver.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#ifndef PROCESS_QUERY_LIMITED_INFORMATION
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#endif
#ifndef BS_TYPEMASK
#define BS_TYPEMASK 0x0000000FL
#endif

namespace qvtest {

int AnswerButtonId(Answer a) {
  switch (a) {
    case Answer::Ok: return IDOK;
    case Answer::Cancel: return IDCANCEL;
    case Answer::Yes: return IDYES;
    case Answer::No: return IDNO;
  }
  return IDCANCEL;
}

bool RunControl::WaitForAnswered(size_t count, DWORD timeoutMs) const {
  DWORD start = GetTickCount();
  while (AnsweredBoxes() < count) {
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(10);
  }
  return true;
}

DWORD RunResult::LastExitCode() const {
  const ProcessRecord* last = nullptr;
  for (const ProcessRecord& p : processes) {
    if (p.exited && (!last || p.exitOrder > last->exitOrder)) last = &p;
  }
  return last ? last->exitCode : exitCode;
}

namespace {

// The unelevated token linked to this process's elevated one (Wine runs
// every program elevated, as "Run as administrator" does), as a primary
// token; null when there is none.
HANDLE LimitedToken() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return nullptr;
  HANDLE linked = nullptr;
  DWORD size = 0;
  BOOL found = GetTokenInformation(own, static_cast<TOKEN_INFORMATION_CLASS>(19), &linked, sizeof(linked), &size);
  CloseHandle(own);
  if (!found) return nullptr;
  HANDLE primary = nullptr;
  BOOL duplicated = DuplicateTokenEx(linked, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary);
  CloseHandle(linked);
  return duplicated ? primary : nullptr;
}


constexpr DWORD kPollMs = 25;
constexpr DWORD kTextWaitMs = 2000;     // for a box's text / buttons to show up
constexpr DWORD kEnableWaitMs = 2000;   // for the chosen button to be enabled
constexpr DWORD kMessageTimeoutMs = 3000;  // one SendMessageTimeoutW
constexpr DWORD kPaintWaitMs = 3000;    // for an icon to be painted on screen
constexpr DWORD kKillWaitMs = 5000;     // for terminated processes to end

bool DebugOn() {
  static int on = -1;
  if (on < 0) {
    wchar_t buf[8];
    on = GetEnvironmentVariableW(L"QVDRIVE_DEBUG", buf, 8) > 0 ? 1 : 0;
  }
  return on == 1;
}

void Debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Debug(const char* fmt, ...) {
  if (!DebugOn()) return;
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof buf) - 2) n = sizeof buf - 2;
  buf[n++] = '\n';
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), buf, static_cast<DWORD>(n), &written, nullptr);
}

ULONGLONG ToU64(const FILETIME& ft) {
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
         CSTR_EQUAL;
}

std::wstring ClassOf(HWND h) {
  wchar_t buf[64];
  int n = GetClassNameW(h, buf, 64);
  return std::wstring(buf, n > 0 ? n : 0);
}

// WM_GETTEXT with a bound on how long the owner may take to answer.
bool ReadText(HWND h, std::wstring* out, DWORD timeoutMs) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, timeoutMs,
                           &len)) {
    return false;
  }
  std::vector<wchar_t> buf(len + 64);
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()),
                           SMTO_ABORTIFHUNG | SMTO_BLOCK, timeoutMs, &got)) {
    return false;
  }
  if (got > buf.size() - 1) got = buf.size() - 1;
  out->assign(buf.data(), wcsnlen(buf.data(), got));
  return true;
}

typedef BOOL(WINAPI* QueryFullProcessImageNameWFn)(HANDLE, DWORD, LPWSTR, PDWORD);

std::wstring ImagePath(HANDLE process, const std::wstring& fallback) {
  static QueryFullProcessImageNameWFn query = reinterpret_cast<QueryFullProcessImageNameWFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                             "QueryFullProcessImageNameW")));
  if (query && process) {
    wchar_t buf[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    if (query(process, 0, buf, &size) && size > 0) return std::wstring(buf, size);
  }
  return fallback;
}

std::wstring FileNameOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// ---------------------------------------------------------------------------
// Icon colours. The error icon is the only standard message box icon that is
// mostly red (warning is yellow, information and question are blue).

struct PixelCount {
  int total = 0, red = 0, distinct = 0;
};

// Pixels are 32-bit BGRx, as GetDIBits / a 32 bpp DIB section give them.
PixelCount CountPixels(const DWORD* px, int n, bool useAlpha) {
  PixelCount c;
  c.total = n;
  DWORD first = n > 0 ? (px[0] & 0xFFFFFF) : 0;
  for (int i = 0; i < n; ++i) {
    DWORD p = px[i];
    if (useAlpha && (p >> 24) < 128) continue;
    int b = p & 0xFF, g = (p >> 8) & 0xFF, r = (p >> 16) & 0xFF;
    if (r >= 150 && g <= 100 && b <= 100 && r - g >= 80) ++c.red;
    if ((p & 0xFFFFFF) != first) ++c.distinct;
  }
  return c;
}

bool MostlyRed(const PixelCount& c) { return c.total > 0 && c.red * 100 >= c.total * 12; }

// Works when the icon handle is usable in this process (Windows keeps icons
// in a shared table; Wine keeps the bits inside the owning process, so there
// GetIconInfo fails for another process's icon).
int ErrorIconByIconInfo(HICON icon) {
  ICONINFO ii{};
  if (!GetIconInfo(icon, &ii)) {
    Debug("icon: GetIconInfo failed (%lu)", static_cast<unsigned long>(GetLastError()));
    return -1;
  }
  int result = -1;
  HBITMAP bm = ii.hbmColor;
  BITMAP info{};
  if (bm && GetObjectW(bm, sizeof info, &info) && info.bmWidth > 0 && info.bmHeight > 0) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = info.bmWidth;
    bi.bmiHeader.biHeight = -info.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    std::vector<DWORD> px(static_cast<size_t>(info.bmWidth) * info.bmHeight);
    HDC dc = GetDC(nullptr);
    if (GetDIBits(dc, bm, 0, info.bmHeight, px.data(), &bi, DIB_RGB_COLORS)) {
      bool alpha = false;
      for (DWORD p : px) alpha = alpha || (p >> 24) != 0;
      PixelCount c = CountPixels(px.data(), static_cast<int>(px.size()),
                                 alpha && info.bmBitsPixel == 32);
      result = MostlyRed(c) ? 1 : 0;
      Debug("icon by GetIconInfo: %dx%d red=%d/%d", static_cast<int>(info.bmWidth),
            static_cast<int>(info.bmHeight), c.red, c.total);
    }
    ReleaseDC(nullptr, dc);
  } else if (ii.hbmMask) {
    result = 0;  // monochrome: not the error icon
  }
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
  if (ii.hbmMask) DeleteObject(ii.hbmMask);
  return result;
}

// Looks at the on-screen pixels of the icon control. Returns -1 when they
// can't be trusted yet, else 1 for the error icon and 0 for any other.
// Trusted means: the box is the top window at that spot, the 2-pixel frame
// around the control is one flat colour (the box's background, not the X
// root's pattern nor a half-drawn window), and the inside is not flat (the
// icon has been drawn).
int ErrorIconByScreen(HWND box, HWND iconWnd) {
  RECT r;
  if (!GetWindowRect(iconWnd, &r)) return -1;
  POINT mid = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  HWND top = WindowFromPoint(mid);
  if (!top || GetAncestor(top, GA_ROOT) != box) {
    Debug("icon by screen: covered by %p", static_cast<void*>(top));
    // Lift the box above whatever covers it (even a topmost window).
    SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return -1;
  }
  const int frame = 2;
  int w = r.right - r.left + 2 * frame, h = r.bottom - r.top + 2 * frame;
  if (w <= 2 * frame || h <= 2 * frame || w > 512 || h > 512) return -1;
  HDC screen = GetDC(nullptr);
  if (!screen) return -1;
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  int result = -1;
  if (mem && dib && bits) {
    HGDIOBJ old = SelectObject(mem, dib);
    if (BitBlt(mem, 0, 0, w, h, screen, r.left - frame, r.top - frame, SRCCOPY)) {
      GdiFlush();
      const DWORD* px = static_cast<const DWORD*>(bits);
      DWORD ring = px[0] & 0xFFFFFF;
      bool flatRing = true;
      std::vector<DWORD> inside;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          DWORD p = px[y * w + x] & 0xFFFFFF;
          if (x < frame || y < frame || x >= w - frame || y >= h - frame) {
            flatRing = flatRing && p == ring;
          } else {
            inside.push_back(p);
          }
        }
      }
      int drawn = 0;
      for (DWORD p : inside) drawn += p != ring;
      PixelCount c = CountPixels(inside.data(), static_cast<int>(inside.size()), false);
      Debug("icon by screen: %dx%d flat frame=%d drawn=%d red=%d", w - 2 * frame, h - 2 * frame,
            flatRing, drawn, c.red);
      if (flatRing && drawn * 20 >= c.total) result = MostlyRed(c) ? 1 : 0;
    }
    SelectObject(mem, old);
  }
  if (dib) DeleteObject(dib);
  if (mem) DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return result;
}

// ---------------------------------------------------------------------------

struct Tracked {
  DWORD pid = 0, ppid = 0;
  HANDLE handle = nullptr;
  ULONGLONG created = 0;
  std::wstring image;
  bool exited = false;
  DWORD code = 0;
  int order = -1;
};

struct Answered {
  DWORD tid = 0;
};

struct ChildInfo {
  HWND hwnd;
  std::wstring cls;
  int id;
  LONG style;
  bool visible;
};

BOOL CALLBACK CollectChild(HWND h, LPARAM lp) {
  auto* out = reinterpret_cast<std::vector<ChildInfo>*>(lp);
  out->push_back({h, ClassOf(h), GetDlgCtrlID(h), GetWindowLongW(h, GWL_STYLE),
                  IsWindowVisible(h) != FALSE});
  return TRUE;
}

struct OwnedHandle {
  HANDLE handle = nullptr;
  OwnedHandle() = default;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(nullptr); }
  void reset(HANDLE h) {
    if (handle) CloseHandle(handle);
    handle = h;
  }
  HANDLE get() const { return handle; }
};

class Runner {
 public:
  explicit Runner(const RunOptions& o) : opts_(o) {}
  ~Runner() {
    for (auto& a : announced_) CloseHandle(a.second);
  }
  RunResult Run();

 private:
  DWORD Elapsed() const { return GetTickCount() - start_; }
  DWORD Remaining() const {
    DWORD e = Elapsed();
    return e >= opts_.timeoutMs ? 0 : opts_.timeoutMs - e;
  }
  bool Expired() const { return Remaining() == 0; }
  // Bound for one message sent to a window of the program.
  DWORD MessageTimeout() const {
    return std::max<DWORD>(50, std::min(kMessageTimeoutMs, Remaining()));
  }
  Tracked* Find(DWORD pid) {
    for (Tracked& t : tree_)
      if (t.pid == pid) return &t;
    return nullptr;
  }
  bool Ignored(const std::wstring& image) const {
    std::wstring name = FileNameOf(image);
    for (const std::wstring& i : opts_.ignoreImages)
      if (SameText(i, name)) return true;
    return false;
  }

  void NoteExits();
  bool AllExited() const;
  bool StartJob();
  bool WaitForJobNews(DWORD ms);
  void AddAnnounced(std::vector<PROCESSENTRY32W>* all);
  size_t Adopt();
  void ScanBoxes();
  void HandleBox(HWND box, DWORD pid);
  void Classify(HWND hwnd, HWND iconWnd, SeenBox* box);
  void Kill();
  void WaitAWhile(DWORD ms);

  const RunOptions& opts_;
  RunResult result_;
  std::vector<Tracked> tree_;
  std::map<HWND, Answered> answered_;
  std::vector<std::pair<DWORD, DWORD>> dropped_;  // (pid, parent) let go of as Wine helpers
  // The job the program runs in, when one could be made: it announces each
  // process the tree starts, however briefly that process lives, where a
  // snapshot lists only the ones still running at the moment it is taken.
  OwnedHandle job_, port_;
  std::map<DWORD, HANDLE> announced_;  // pid -> handle, opened when the job announced it
  size_t nextAnswer_ = 0;
  int exitCounter_ = 0;
  DWORD start_ = 0;
  volatile LONG answeredCount_ = 0;
};

struct ScriptStart {
  const std::function<void(const RunControl&)>* script;
  RunControl control;
};

DWORD WINAPI RunScript(void* parameter) {
  ScriptStart* start = static_cast<ScriptStart*>(parameter);
  (*start->script)(start->control);
  return 0;
}

void Runner::NoteExits() {
  // Ends seen in the same poll are ordered by their exit times.
  std::vector<std::pair<ULONGLONG, Tracked*>> ended;
  for (Tracked& t : tree_) {
    if (t.exited || WaitForSingleObject(t.handle, 0) != WAIT_OBJECT_0) continue;
    t.exited = true;
    if (!GetExitCodeProcess(t.handle, &t.code)) t.code = 0;
    FILETIME c, e, k, u;
    ULONGLONG when = ~0ULL;
    if (GetProcessTimes(t.handle, &c, &e, &k, &u)) when = ToU64(e);
    ended.push_back({when, &t});
  }
  std::stable_sort(ended.begin(), ended.end(),
                   [](const std::pair<ULONGLONG, Tracked*>& a,
                      const std::pair<ULONGLONG, Tracked*>& b) { return a.first < b.first; });
  for (auto& e : ended) {
    e.second->order = exitCounter_++;
    Debug("+%lums pid %lu ended, code 0x%08lx", static_cast<unsigned long>(Elapsed()),
          static_cast<unsigned long>(e.second->pid), static_cast<unsigned long>(e.second->code));
  }
}

bool Runner::AllExited() const {
  if (!opts_.followChildren) return tree_[0].exited;
  for (const Tracked& t : tree_)
    if (!t.exited) return false;
  return true;
}

// Makes the job the program is started in, with a port for its news.
// False when Wine or Windows will not: the snapshots alone find the tree.
bool Runner::StartJob() {
  job_.reset(CreateJobObjectW(nullptr, nullptr));
  port_.reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT link{};
  link.CompletionKey = job_.get();
  link.CompletionPort = port_.get();
  if (job_.get() && port_.get() &&
      SetInformationJobObject(job_.get(), JobObjectAssociateCompletionPortInformation, &link, sizeof link)) {
    return true;
  }
  job_.reset(nullptr);
  port_.reset(nullptr);
  return false;
}

// Waits up to `ms` for the job's news and opens each process it announces
// at once, while it surely still exists. True when there was news (a
// process started or ended).
bool Runner::WaitForJobNews(DWORD ms) {
  bool news = false;
  DWORD message = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED detail = nullptr;
  while (GetQueuedCompletionStatus(port_.get(), &message, &key, &detail, news ? 0 : ms)) {
    news = true;
    if (message != JOB_OBJECT_MSG_NEW_PROCESS) continue;
    DWORD pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail));
    if (Find(pid) || announced_.count(pid)) continue;
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (!h) h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (h) announced_[pid] = h;
  }
  return news;
}

// Lists the announced processes that the snapshot no longer shows (they
// ended between two looks), with the parent each was started by.
void Runner::AddAnnounced(std::vector<PROCESSENTRY32W>* all) {
  struct BasicInformation {
    LONG exitStatus;
    void* peb;
    ULONG_PTR affinity;
    LONG basePriority;
    ULONG_PTR pid;
    ULONG_PTR parentPid;
  };
  typedef LONG(WINAPI * QueryProcessFn)(HANDLE, int, void*, ULONG, ULONG*);
  static const QueryProcessFn query = reinterpret_cast<QueryProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  if (!query) return;
  for (const auto& a : announced_) {
    bool listed = false;
    for (const PROCESSENTRY32W& p : *all) listed = listed || p.th32ProcessID == a.first;
    BasicInformation basic{};
    if (listed || query(a.second, 0 /* ProcessBasicInformation */, &basic, sizeof basic, nullptr) != 0) continue;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    entry.th32ProcessID = a.first;
    entry.th32ParentProcessID = static_cast<DWORD>(basic.parentPid);
    std::wstring name = FileNameOf(ImagePath(a.second, L""));
    wcsncpy(entry.szExeFile, name.c_str(), MAX_PATH - 1);
    all->push_back(entry);
  }
}

// Adopts every process whose parent is in the tree and which started after
// that parent (a PID can be reused once the process that had it is gone; the
// handles held here keep the PIDs of the tree itself from being reused).
size_t Runner::Adopt() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  std::vector<PROCESSENTRY32W> all;
  PROCESSENTRY32W pe;
  pe.dwSize = sizeof pe;
  if (Process32FirstW(snap, &pe)) {
    do {
      all.push_back(pe);
      pe.dwSize = sizeof pe;
    } while (Process32NextW(snap, &pe));
  }
  CloseHandle(snap);
  AddAnnounced(&all);

  // A process can show up before its image name is known: fill names in
  // later, and let go of Wine's own helpers once they can be recognised.
  for (size_t i = 1; i < tree_.size();) {
    Tracked& t = tree_[i];
    if (t.image.empty()) {
      t.image = ImagePath(t.handle, L"");
      for (const PROCESSENTRY32W& p : all) {
        if (t.image.empty() && p.th32ProcessID == t.pid) t.image = p.szExeFile;
      }
      if (!t.image.empty() && Ignored(t.image) && !t.exited) {
        Debug("+%lums dropped pid %lu %ls", static_cast<unsigned long>(Elapsed()),
              static_cast<unsigned long>(t.pid), t.image.c_str());
        dropped_.push_back({t.pid, t.ppid});
        CloseHandle(t.handle);
        tree_.erase(tree_.begin() + i);
        continue;
      }
    }
    ++i;
  }

  size_t adopted = 0;
  for (bool again = true; again;) {  // a grandchild may be listed before its parent
    again = false;
    for (const PROCESSENTRY32W& p : all) {
      if (Find(p.th32ProcessID)) continue;
      Tracked* parent = Find(p.th32ParentProcessID);
      if (!parent || Ignored(p.szExeFile)) continue;
      if (std::find(dropped_.begin(), dropped_.end(),
                    std::make_pair(p.th32ProcessID, p.th32ParentProcessID)) != dropped_.end()) {
        continue;
      }
      HANDLE h = nullptr;
      auto announced = announced_.find(p.th32ProcessID);
      if (announced != announced_.end()) {
        h = announced->second;
        announced_.erase(announced);
      }
      if (!h) h = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, p.th32ProcessID);
      if (!h) {
        h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE,
                        FALSE, p.th32ProcessID);
      }
      if (!h) continue;  // gone already, or not ours: try again next poll
      Tracked t;
      t.pid = p.th32ProcessID;
      t.ppid = p.th32ParentProcessID;
      t.handle = h;
      FILETIME c, e, k, u;
      if (GetProcessTimes(h, &c, &e, &k, &u)) t.created = ToU64(c);
      if (t.created && parent->created && t.created < parent->created) {
        CloseHandle(h);  // older than its "parent": the parent's PID was reused
        continue;
      }
      t.image = ImagePath(h, p.szExeFile);
      Debug("+%lums adopted pid %lu (parent %lu) %ls", static_cast<unsigned long>(Elapsed()),
            static_cast<unsigned long>(t.pid), static_cast<unsigned long>(t.ppid),
            t.image.c_str());
      tree_.push_back(t);
      ++adopted;
      again = true;
    }
  }
  return adopted;
}

struct BoxScan {
  std::vector<std::pair<HWND, DWORD>> found;
  const std::vector<Tracked>* tree;
};

BOOL CALLBACK CollectBox(HWND h, LPARAM lp) {
  auto* scan = reinterpret_cast<BoxScan*>(lp);
  if (!IsWindowVisible(h)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  bool ours = false;
  for (const Tracked& t : *scan->tree) ours = ours || (t.pid == pid && !t.exited);
  if (!ours || ClassOf(h) != L"#32770") return TRUE;
  scan->found.push_back({h, pid});
  return TRUE;
}

void Runner::ScanBoxes() {
  // Forget boxes that are gone, so that a new window that happens to get the
  // same handle is not taken for an old one.
  for (auto it = answered_.begin(); it != answered_.end();) {
    DWORD tid = IsWindow(it->first) ? GetWindowThreadProcessId(it->first, nullptr) : 0;
    if (tid != it->second.tid) {
      it = answered_.erase(it);
    } else {
      ++it;
    }
  }
  BoxScan scan{{}, &tree_};
  EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&scan));
  // EnumWindows goes from the top of the Z order down: the newest box is
  // usually on top, so take them bottom-up.
  for (auto it = scan.found.rbegin(); it != scan.found.rend(); ++it) {
    if (answered_.count(it->first)) continue;
    HandleBox(it->first, it->second);
    if (Expired()) return;
  }
}

void Runner::WaitAWhile(DWORD ms) { Sleep(std::min(ms, Remaining())); }

void Runner::HandleBox(HWND hwnd, DWORD pid) {
  DWORD seenAt = Elapsed();
  SeenBox box;
  box.pid = pid;
  std::vector<ChildInfo> kids;
  HWND textWnd = nullptr, iconWnd = nullptr;
  // The box may still be filling itself in: wait (bounded) for its text.
  DWORD waitStart = GetTickCount();
  for (;;) {
    kids.clear();
    EnumChildWindows(hwnd, CollectChild, reinterpret_cast<LPARAM>(&kids));
    textWnd = iconWnd = nullptr;
    box.buttons.clear();
    for (const ChildInfo& k : kids) {
      if (SameText(k.cls, L"Static")) {
        if ((k.style & SS_TYPEMASK) == SS_ICON) {
          if (!iconWnd || (k.visible && !IsWindowVisible(iconWnd))) iconWnd = k.hwnd;
        } else if (!textWnd || k.id == 0xFFFF) {
          textWnd = k.hwnd;
        }
      } else if (SameText(k.cls, L"Button") && k.visible) {
        LONG type = k.style & BS_TYPEMASK;
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) box.buttons.push_back(k.id);
      }
    }
    box.text.clear();
    if (textWnd) ReadText(textWnd, &box.text, MessageTimeout());
    if ((!box.text.empty() && !box.buttons.empty()) ||
        GetTickCount() - waitStart >= kTextWaitMs || Expired() || !IsWindow(hwnd)) {
      break;
    }
    WaitAWhile(10);
  }
  ReadText(hwnd, &box.caption, MessageTimeout());
  std::sort(box.buttons.begin(), box.buttons.end());
  box.buttons.erase(std::unique(box.buttons.begin(), box.buttons.end()), box.buttons.end());
  if (iconWnd && IsWindowVisible(iconWnd)) Classify(hwnd, iconWnd, &box);
  DWORD readAt = Elapsed();

  // Choose the button.
  auto has = [&box](int id) {
    return std::find(box.buttons.begin(), box.buttons.end(), id) != box.buttons.end();
  };
  int id = 0;
  if (nextAnswer_ < opts_.answers.size()) {
    int want = AnswerButtonId(opts_.answers[nextAnswer_++]);
    if (has(want)) {
      id = want;
    } else {
      box.unexpected = true;
    }
  } else {
    box.unexpected = true;
  }
  if (!id) {
    for (int fallback : {IDCANCEL, IDNO, IDOK, IDABORT}) {
      if (has(fallback)) {
        id = fallback;
        break;
      }
    }
  }

  answered_[hwnd].tid = GetWindowThreadProcessId(hwnd, nullptr);
  if (id) {
    HWND button = GetDlgItem(hwnd, id);
    DWORD enableStart = GetTickCount();
    while (button && (!IsWindowEnabled(button) || !IsWindowEnabled(hwnd)) &&
           GetTickCount() - enableStart < kEnableWaitMs && !Expired() && IsWindow(hwnd)) {
      WaitAWhile(10);
    }
    if (opts_.beforeAnswer) opts_.beforeAnswer(box, hwnd);
    if (button && IsWindowEnabled(button) && PostMessageW(button, BM_CLICK, 0, 0)) {
      box.answered = id;
    }
  }
  Debug("+%lums box %p of pid %lu: seen +%lums, read in %lums, answered %d",
        static_cast<unsigned long>(Elapsed()), static_cast<void*>(hwnd),
        static_cast<unsigned long>(pid), static_cast<unsigned long>(seenAt),
        static_cast<unsigned long>(readAt - seenAt), box.answered);
  result_.boxes.push_back(box);
  InterlockedIncrement(&answeredCount_);
}

void Runner::Classify(HWND hwnd, HWND iconWnd, SeenBox* box) {
  DWORD_PTR icon = 0;
  if (!SendMessageTimeoutW(iconWnd, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                           MessageTimeout(), &icon) ||
      !icon) {
    return;
  }
  box->hasIcon = true;
  HICON h = reinterpret_cast<HICON>(icon);
  // 1. The very same shared handle (real Windows).
  Debug("icon: %p, own IDI_ERROR %p", static_cast<void*>(h),
        static_cast<void*>(LoadIconW(nullptr, IDI_ERROR)));
  if (h == LoadIconW(nullptr, IDI_ERROR)) {
    Debug("icon: same handle as IDI_ERROR");
    box->errorIcon = true;
    return;
  }
  // 2. The icon's own bits, if this process can read them.
  int r = ErrorIconByIconInfo(h);
  // 3. What is on the screen (Wine: icons of other processes can't be read).
  //    Two looks in a row must agree, in case the first caught a half-drawn
  //    window.
  int previous = -1;
  for (DWORD t0 = GetTickCount(); r < 0 && GetTickCount() - t0 < kPaintWaitMs && !Expired();) {
    int now = ErrorIconByScreen(hwnd, iconWnd);
    if (now >= 0 && now == previous) r = now;
    previous = now;
    if (r < 0) WaitAWhile(15);
  }
  if (r < 0) r = previous;  // best effort after the bound
  box->errorIcon = r == 1;
}

void Runner::Kill() {
  // Two rounds: a process may start a child while the tree is being ended.
  for (int round = 0; round < 2; ++round) {
    if (opts_.followChildren) Adopt();
    NoteExits();
    for (Tracked& t : tree_) {
      if (t.exited) continue;
      if (!TerminateProcess(t.handle, kTerminatedExitCode)) {
        Debug("TerminateProcess(%lu) failed: %lu", static_cast<unsigned long>(t.pid),
              static_cast<unsigned long>(GetLastError()));
      }
    }
    DWORD t0 = GetTickCount();
    for (Tracked& t : tree_) {
      if (t.exited) continue;
      DWORD used = GetTickCount() - t0;
      WaitForSingleObject(t.handle, used >= kKillWaitMs ? 0 : kKillWaitMs - used);
    }
    NoteExits();
  }
}

RunResult Runner::Run() {
  start_ = GetTickCount();
  // Make sure Wine's desktop process is up before the program starts, so it
  // isn't the program that starts it (it would then count as its child).
  GetDesktopWindow();
  Debug("+%lums desktop ready", static_cast<unsigned long>(Elapsed()));

  std::wstring cmd = L"\"" + opts_.exe + L"\"";
  if (!opts_.args.empty()) cmd += L" " + opts_.args;
  std::vector<wchar_t> cmdBuf(cmd.begin(), cmd.end());
  cmdBuf.push_back(0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Under load Wine now and then fails a start with ERROR_INTERNAL_ERROR;
  // a second try starts the program as usual.
  BOOL created = FALSE;
  HANDLE limited = opts_.unelevated ? LimitedToken() : nullptr;
  if (opts_.unelevated && limited == nullptr) {
    result_.startError = GetLastError();
    result_.elapsedMs = Elapsed();
    return result_;
  }
  // The program starts suspended when it is to run in the job, so that it
  // is a member before it can start anything.
  const DWORD flags = opts_.followChildren && StartJob() ? CREATE_SUSPENDED : 0;
  for (int attempt = 0; attempt < 3 && !created; ++attempt) {
    if (attempt > 0) WaitAWhile(300);
    const wchar_t* cwd = opts_.cwd.empty() ? nullptr : opts_.cwd.c_str();
    created = limited != nullptr
                  ? CreateProcessAsUserW(limited, opts_.exe.c_str(), cmdBuf.data(), nullptr, nullptr, FALSE, flags,
                                         nullptr, cwd, &si, &pi)
                  : CreateProcessW(opts_.exe.c_str(), cmdBuf.data(), nullptr, nullptr, FALSE, flags, nullptr, cwd,
                                   &si, &pi);
    if (!created && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  if (limited != nullptr) CloseHandle(limited);
  if (!created) {
    result_.startError = GetLastError();
    result_.elapsedMs = Elapsed();
    return result_;
  }
  if (flags & CREATE_SUSPENDED) {
    if (!AssignProcessToJobObject(job_.get(), pi.hProcess)) {
      Debug("not in a job (error %lu): snapshots alone", static_cast<unsigned long>(GetLastError()));
      port_.reset(nullptr);
    }
    ResumeThread(pi.hThread);
  }
  CloseHandle(pi.hThread);
  result_.started = true;
  Tracked root;
  root.pid = pi.dwProcessId;
  root.handle = pi.hProcess;
  root.ppid = GetCurrentProcessId();
  FILETIME c, e, k, u;
  if (GetProcessTimes(pi.hProcess, &c, &e, &k, &u)) root.created = ToU64(c);
  root.image = ImagePath(pi.hProcess, opts_.exe);
  tree_.push_back(root);
  Debug("+%lums started pid %lu", static_cast<unsigned long>(Elapsed()),
        static_cast<unsigned long>(root.pid));

  ScriptStart scriptStart{&opts_.script, RunControl(root.pid, &answeredCount_)};
  OwnedHandle scriptThread;
  if (opts_.script) scriptThread.reset(CreateThread(nullptr, 0, RunScript, &scriptStart, 0, nullptr));
  auto scriptRunning = [&scriptThread]() {
    return scriptThread.get() != nullptr && WaitForSingleObject(scriptThread.get(), 0) == WAIT_TIMEOUT;
  };

  for (;;) {
    NoteExits();
    bool endedBefore = AllExited() && !scriptRunning();
    size_t adopted = (opts_.followChildren || !tree_[0].exited) ? Adopt() : 0;
    if (endedBefore && (adopted == 0 || !opts_.followChildren)) break;
    ScanBoxes();
    if (Expired()) {
      result_.timedOut = true;
      Debug("+%lums timed out", static_cast<unsigned long>(Elapsed()));
      Kill();
      break;
    }
    std::vector<HANDLE> live;
    for (const Tracked& t : tree_)
      if (!t.exited && live.size() < MAXIMUM_WAIT_OBJECTS) live.push_back(t.handle);
    DWORD wait = std::min(kPollMs, Remaining());
    if (port_.get()) {
      WaitForJobNews(wait);  // a start or an end in the tree wakes it, as an end does below
    } else if (live.empty() ||
        WaitForMultipleObjects(static_cast<DWORD>(live.size()), live.data(), FALSE, wait) ==
            WAIT_FAILED) {
      Sleep(wait);
    }
  }
  NoteExits();
  if (scriptRunning()) {
    // A script stuck on a window that is gone: give it a moment, then stop it.
    if (WaitForSingleObject(scriptThread.get(), 2000) == WAIT_TIMEOUT) {
      result_.scriptUnfinished = true;
      TerminateThread(scriptThread.get(), 1);
    }
  }

  result_.exitCode = tree_[0].exited ? tree_[0].code : STILL_ACTIVE;
  for (Tracked& t : tree_) {
    if (t.image.empty()) t.image = ImagePath(t.handle, L"");
    ProcessRecord p;
    p.pid = t.pid;
    p.parentPid = t.ppid;
    p.image = t.image;
    p.exitCode = t.code;
    p.exited = t.exited;
    p.exitOrder = t.order;
    result_.processes.push_back(p);
    CloseHandle(t.handle);
  }
  tree_.clear();
  result_.elapsedMs = Elapsed();
  return result_;
}

std::wstring Quoted(const std::wstring& s) {
  std::wstring out = L"\"";
  for (wchar_t ch : s) {
    switch (ch) {
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'\t': out += L"\\t"; break;
      case L'"': out += L"\\\""; break;
      default: out += ch;
    }
  }
  out += L"\"";
  return out;
}

std::wstring Number(unsigned long v, bool hex = false) {
  wchar_t buf[32];
  swprintf(buf, 32, hex ? L"0x%08lx" : L"%lu", v);
  return buf;
}

}  // namespace

RunResult RunProgram(const RunOptions& opts) { return Runner(opts).Run(); }

std::wstring ToText(const RunResult& r) {
  std::wstring out;
  if (!r.started) {
    out += L"error: could not start the program (error " + Number(r.startError) + L")\n";
  }
  for (const SeenBox& b : r.boxes) {
    out += L"box: caption=" + Quoted(b.caption) + L" text=" + Quoted(b.text) + L" buttons=";
    for (size_t i = 0; i < b.buttons.size(); ++i) {
      if (i) out += L",";
      out += Number(b.buttons[i]);
    }
    out += L" icon=";
    out += !b.hasIcon ? L"none" : b.errorIcon ? L"error" : L"other";
    out += L" answer=" + Number(b.answered);
    if (b.unexpected) out += L" unexpected";
    out += L" pid=" + Number(b.pid) + L"\n";
  }
  for (const ProcessRecord& p : r.processes) {
    out += L"process: pid=" + Number(p.pid) + L" parent=" + Number(p.parentPid) + L" image=" +
           Quoted(p.image) + L" exit=";
    out += p.exited ? Number(p.exitCode) + L" (" + Number(p.exitCode, true) + L")"
                    : std::wstring(L"running");
    out += L"\n";
  }
  if (r.timedOut) out += L"timeout: the run was ended after " + Number(r.elapsedMs) + L" ms\n";
  out += L"elapsed: " + Number(r.elapsedMs) + L" ms\n";
  out += L"last-exit: " + Number(r.LastExitCode()) + L"\n";
  out += L"exit: " + Number(r.exitCode) + L"\n";
  return out;
}

}  // namespace qvtest
