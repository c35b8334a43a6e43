// The progress window and its UI thread.
//
// Threads and ownership. The UI thread owns the window, its controls, the
// timer and the CProgressBar; it alone creates, touches and deletes them. The
// main thread never reaches the bar object: ProgressSetRange and ProgressStep
// send private messages to the window, and the window procedure applies them
// to the bar on the UI thread. A window that has closed meanwhile (the named
// event can close it at any moment of an extraction) makes SendMessageW fail
// harmlessly, so no lock is needed and no deleted bar can ever be used. Sending
// rather than posting keeps every update finished when the call returns, as a
// direct message to the bar control would.
//
// The UI thread also destroys its own window: Win32 lets only the creating
// thread destroy a window, so ProgressStop posts the quit message and the
// thread tears the window down after its message loop (WM_DESTROY releases the
// event, the clip and the bar on every way out).
//
// The fields that both threads touch (window, event, bar mode) are atomics;
// the layout values are written only while no UI thread exists.
#include "progress/progress_window.h"

#include <commctrl.h>

#include <atomic>
#include <cstdint>
#include <new>

namespace {

constexpr int kAnimationId = 1000;
constexpr int kBarId = 1001;
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerMs = 100;
constexpr UINT kMarqueeMs = 100;
constexpr DWORD kStopWaitMs = 3000;
constexpr DWORD kEventPollMs = 10;
constexpr LONG kStyleMask = static_cast<LONG>(0xFF34FFFF);
constexpr wchar_t kWindowClass[] = L"AniProgressClass";
constexpr wchar_t kEventName[] = L"orvSetupIsForeground";

// Private messages from the main thread; handled on the UI thread.
constexpr UINT kMsgSetRange = WM_APP + 1;  // lParam: total
constexpr UINT kMsgStep = WM_APP + 2;      // lParam: amount

class CProgressBar {
 public:
  explicit CProgressBar(HWND control) : control_(control) {}

  void StartMarquee(UINT interval);
  void StopMarquee();
  void SetRange(int32_t total);
  void Step(int32_t amount);

 private:
  HWND control_;
  // Byte counts arrive as u32 sizes carried in int32_t. Totals beyond the
  // control's signed range are shown at half scale.
  uint64_t done_ = 0;
  int shift_ = 0;
};

struct ProgressState {
  HINSTANCE instance = nullptr;
  std::atomic<HWND> window{nullptr};
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  std::atomic<HANDLE> event{nullptr};
  // Made and deleted by the UI thread. A plain pointer, so no destructor of
  // this record can run at process exit under a UI thread still using it.
  CProgressBar* bar = nullptr;
  // 0: no bar; -1: the bar starts as a marquee; else the last total.
  std::atomic<int32_t> barMode{-1};
  WORD animationResource = 129;
  int32_t animationMargin = 6;
  int32_t barMargin = 6;
  int32_t barWidth = 0;
  int32_t barHeight = 15;
  const wchar_t* title = L"Setup";
};

ProgressState g_progress;

void CloseSharedHandle(std::atomic<HANDLE>& slot) {
  HANDLE h = slot.exchange(nullptr);
  if (h) CloseHandle(h);
}

void CProgressBar::StartMarquee(UINT interval) {
  LONG style = GetWindowLongW(control_, GWL_STYLE);
  if (style & PBS_MARQUEE) return;
  SetWindowLongW(control_, GWL_STYLE, style | PBS_MARQUEE);
  SendMessageW(control_, PBM_SETMARQUEE, TRUE, interval);
}

void CProgressBar::StopMarquee() {
  LONG style = GetWindowLongW(control_, GWL_STYLE);
  if (!(style & PBS_MARQUEE)) return;
  SetWindowLongW(control_, GWL_STYLE, style & ~PBS_MARQUEE);
  SendMessageW(control_, PBM_SETMARQUEE, FALSE, 0);
}

void CProgressBar::SetRange(int32_t total) {
  const uint32_t bytes = static_cast<uint32_t>(total);
  shift_ = bytes > INT32_MAX ? 1 : 0;
  SendMessageW(control_, PBM_SETRANGE32, 0, static_cast<LPARAM>(bytes >> shift_));
  StopMarquee();
  done_ = 0;
  SendMessageW(control_, PBM_SETPOS, 0, 0);
}

void CProgressBar::Step(int32_t amount) {
  StopMarquee();
  done_ += static_cast<uint32_t>(amount);
  // Saturates instead of wrapping: the control clamps to its range anyway.
  const uint64_t shown = done_ >> shift_;
  const int32_t position = shown > INT32_MAX ? INT32_MAX : static_cast<int32_t>(shown);
  SendMessageW(control_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

SIZE WindowSize(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Makes the bar below the animation control; `corner` is the control's
// lower-left corner in client coordinates.
void CreateBar(HWND window, POINT corner, int32_t mode) {
  ProgressState& s = g_progress;
  if (s.barWidth == 0) {
    s.barWidth =
        2 * (s.animationMargin - s.barMargin) + WindowSize(GetDlgItem(window, kAnimationId)).cx;
  }
  HWND control =
      CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD, s.barMargin, corner.y + s.barMargin,
                      s.barWidth, s.barHeight, window,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBarId)), s.instance, nullptr);
  if (!control) return;
  s.bar = new (std::nothrow) CProgressBar(control);
  ShowWindow(control, SW_SHOW);
  if (!s.bar) return;
  if (mode == -1) {
    s.bar->StartMarquee(kMarqueeMs);
  } else {
    // A total given before the window existed: show it from the start.
    s.bar->SetRange(mode);
  }
}

void OnCreate(HWND window) {
  ProgressState& s = g_progress;
  // Published first: from here on the main thread's updates reach this window
  // and, being sent messages, wait until the controls below exist.
  s.window.store(window);
  HWND animation = CreateWindowExW(
      0, ANIMATE_CLASSW, nullptr, WS_CHILD | ACS_TRANSPARENT | ACS_AUTOPLAY, 0, 0, 0, 0, window,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kAnimationId)), s.instance, nullptr);
  SendMessageW(animation, ACM_OPENW, 0, static_cast<LPARAM>(s.animationResource));
  SetWindowPos(animation, nullptr, s.animationMargin, s.animationMargin, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER);
  int32_t mode = s.barMode.load();
  if (mode != 0) {
    RECT r{};
    GetWindowRect(animation, &r);
    POINT corner{r.left, r.bottom};
    ScreenToClient(window, &corner);
    CreateBar(window, corner, mode);
  }
  SendMessageW(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF));
  ShowWindow(animation, SW_SHOW);
  SetTimer(window, kTimerId, kTimerMs, nullptr);
}

void OnDestroy(HWND window) {
  ProgressState& s = g_progress;
  CloseSharedHandle(s.event);
  HWND animation = GetDlgItem(window, kAnimationId);
  if (animation) SendMessageW(animation, ACM_OPENW, 0, 0);
  delete s.bar;
  s.bar = nullptr;
}

// Another process signalled the event: the setup program is in front now.
void CloseOnEvent(HWND window) {
  g_progress.window.store(nullptr);
  DestroyWindow(window);
  PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0);
}

LRESULT CALLBACK ProgressWndProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  ProgressState& s = g_progress;
  switch (msg) {
    case WM_CREATE:
      OnCreate(window);
      return 0;
    case WM_TIMER:
      if (wp == kTimerId && WaitForSingleObject(s.event.load(), kEventPollMs) == WAIT_OBJECT_0) {
        CloseOnEvent(window);
      }
      return 0;
    case WM_NCHITTEST:
      return HTCAPTION;
    case WM_DESTROY:
      OnDestroy(window);
      DefWindowProcW(window, msg, wp, lp);
      return 0;
    case kMsgSetRange:
      if (s.bar) s.bar->SetRange(static_cast<int32_t>(lp));
      return 0;
    case kMsgStep:
      if (s.bar) s.bar->Step(static_cast<int32_t>(lp));
      return 0;
    default:
      return DefWindowProcW(window, msg, wp, lp);
  }
}

// Sizes the window around its controls (a frame's width added, as the window
// has no caption) and centres it on the screen by its client area.
void PlaceWindow(HWND window) {
  ProgressState& s = g_progress;
  HWND animation = GetDlgItem(window, kAnimationId);
  HWND bar = GetDlgItem(window, kBarId);
  if (animation) {
    SIZE a = WindowSize(animation);
    int width = GetSystemMetrics(SM_CXFRAME) + a.cx + 2 * s.animationMargin;
    int height = GetSystemMetrics(SM_CYFRAME) + a.cy;
    if (bar) {
      SIZE b = WindowSize(bar);
      int withAnimation = a.cx + 2 * s.animationMargin + 2;
      int withBar = b.cx + 2 * s.barMargin + 2;
      width = GetSystemMetrics(SM_CXFRAME) + (withAnimation > withBar ? withAnimation : withBar);
      height = GetSystemMetrics(SM_CYFRAME) + a.cy + b.cy + s.animationMargin + 2 * s.barMargin + 2;
    }
    SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  }
  RECT client{};
  GetClientRect(window, &client);
  int x = GetSystemMetrics(SM_CXSCREEN) / 2 - (client.right - client.left) / 2;
  int y = GetSystemMetrics(SM_CYSCREEN) / 2 - (client.bottom - client.top) / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE);
}

DWORD WINAPI ProgressThreadProc(LPVOID) {
  ProgressState& s = g_progress;
  DWORD result = 0;
  HWND window = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, s.title, WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                nullptr, s.instance, nullptr);
  if (!window) {
    result = GetLastError();
  } else {
    SetWindowLongW(window, GWL_STYLE, GetWindowLongW(window, GWL_STYLE) & kStyleMask);
    PlaceWindow(window);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Stopped while showing: the window is still ours to destroy.
  HWND left = s.window.exchange(nullptr);
  if (left) DestroyWindow(left);
  return result;
}

// Posts the quit message to the UI thread and waits for it to end. A thread
// that has not made its message queue yet cannot take the message, so the
// post is repeated until it is taken or the thread is gone.
bool EndUiThread(HANDLE thread, DWORD id) {
  DWORD start = GetTickCount();
  for (;;) {
    DWORD spent = GetTickCount() - start;
    if (spent >= kStopWaitMs) return false;
    if (PostThreadMessageW(id, WM_QUIT, 0, 0)) {
      return WaitForSingleObject(thread, kStopWaitMs - spent) == WAIT_OBJECT_0;
    }
    if (WaitForSingleObject(thread, kEventPollMs) == WAIT_OBJECT_0) return true;
  }
}

void SendToWindow(UINT msg, int32_t value) {
  HWND window = g_progress.window.load();
  if (window) SendMessageW(window, msg, 0, static_cast<LPARAM>(value));
}

class CWindowSink : public CProgressSink {
 public:
  void SetRange(int32_t total) override { ProgressSetRange(total); }
  void Step(int32_t amount) override { ProgressStep(amount); }
};

}  // namespace

void RegisterProgressClass(HINSTANCE instance) {
  g_progress.instance = instance;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = ProgressWndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);
}

int ProgressStart() {
  ProgressState& s = g_progress;
  // Opened before the thread starts, so the window never misses it; a second
  // start keeps the handle it has.
  if (!s.event.load()) {
    s.event.store(CreateEventW(nullptr, TRUE, FALSE, kEventName));
  }
  if (!s.thread) {
    s.barMode.store(-1);
    s.barWidth = 0;  // measured again from the new window's animation
    s.thread = CreateThread(nullptr, 0, ProgressThreadProc, nullptr, 0, &s.threadId);
  }
  return 0;
}

void ProgressStop() {
  ProgressState& s = g_progress;
  if (s.thread) {
    if (!EndUiThread(s.thread, s.threadId)) {
      TerminateThread(s.thread, 0);
      WaitForSingleObject(s.thread, kStopWaitMs);  // termination is asynchronous
      // Its bar is abandoned, not freed: a thread cut off anywhere may have
      // held the heap's lock.
      s.bar = nullptr;
    }
    CloseHandle(s.thread);
    s.thread = nullptr;
    s.threadId = 0;
  }
  // The handles the UI thread could not release (it made no window, or it was
  // terminated) are released here.
  s.window.store(nullptr);
  CloseSharedHandle(s.event);
}

void ProgressSetRange(int32_t total) {
  g_progress.barMode.store(total);
  SendToWindow(kMsgSetRange, total);
}

void ProgressStep(int32_t amount) {
  SendToWindow(kMsgStep, amount);
}

CProgressSink& ProgressSink() {
  static CWindowSink sink;
  return sink;
}
