// Shared state of the user32 stand-in: windows, the message queue of each
// thread, timers, registered classes and messages. One lock guards it; it is
// never held while a window procedure runs.
#pragma once

#include "platform/win32/internal/PlatformWait.h"
#include "platform/win32/internal/Windows.h"

#include "platform/device/Clock.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ocq::win32::wm {

// A message sent from another thread, run by the owner of the window.
struct SentMessage {
    MSG msg{};
    LRESULT result = 0;
    bool done = false;
    struct ThreadQueue* sender = nullptr;
};

struct ThreadQueue {
    WakeEvent wake;
    std::deque<MSG> posted;         // guarded by State().lock
    std::deque<SentMessage*> sent;  // guarded by State().lock
    bool quit = false;
    int quitCode = 0;
    HWND focus = nullptr;
};

struct TimerKey {
    HWND window;
    UINT_PTR id;
    bool operator<(const TimerKey& o) const {
        return window != o.window ? window < o.window : id < o.id;
    }
};

struct Timer {
    UINT elapse = 0;
    DWORD thread = 0;
    TIMERPROC proc = nullptr;
    ocq::platform::ClockEventId event = 0;
    uint64_t generation = 0;
    bool queued = false; // a WM_TIMER of it waits in the queue
};

struct State {
    std::mutex lock; // guards everything here; never held while a window procedure runs
    std::map<uintptr_t, std::shared_ptr<Window>> windows;
    uintptr_t nextHandle = 0x10010;
    std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
    std::map<TimerKey, Timer> timers;
    uint64_t timerGeneration = 0;
    UINT_PTR nextThreadTimer = 1;
    std::map<std::u16string, WNDPROC> classes; // registered classes, by upper-cased name
    std::map<std::u16string, UINT> registeredMessages;
    UINT nextRegisteredMessage = 0xC000;
    HWND foreground = nullptr;
};

State& S();
using Guard = std::unique_lock<std::mutex>;

// The queue of a thread (made on first use); the calling thread's.
std::shared_ptr<ThreadQueue> QueueOfLocked(DWORD thread);
std::shared_ptr<ThreadQueue> MyQueue();
// A live window (null when destroyed or unknown).
std::shared_ptr<Window> FindLocked(HWND handle);
std::shared_ptr<Window> Find(HWND handle);
bool IsClass(const Window& w, const char16_t* name);
// Runs the window's procedure on the calling thread.
LRESULT CallProc(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CopyText(const std::u16string& text, WPARAM size, LPARAM buffer);

void PostLocked(ThreadQueue& q, const MSG& msg);
// Ends the sends from other threads still queued for the window (result 0,
// their senders woken); DestroyWindow calls it.
void EndSendsToLocked(HWND window);
void RemoveTimersOfLocked(HWND window);
// The procedure of a built-in or registered class (lock held); null if none.
WNDPROC BuiltInProc(const std::u16string& className);
// Adds a show, restore or foreground call to the record of window calls
// (testing/SimApplication.h).
void RecordWindowCall(const char16_t* call, HWND window, int argument);

} // namespace ocq::win32::wm
