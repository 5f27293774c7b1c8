// Windows of the user32 stand-in and the MFC dialog core: built-in controls,
// messages sent across threads, timers on the virtual clock, and a CDialog's
// modal loop with its message map, data exchange and keys.
#include "platform/win32/afxwin.h"
#include "platform/win32/internal/Windows.h"
#include "platform/win32/testing/SimFixture.h"

#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"

#include <gmock/gmock.h>

#include <atomic>

namespace ocq::win32 {
namespace {

using ::testing::ElementsAre;

// Drives the simulated windows as a program would: single controls through messages, a second
// thread that sends to them, timers on the virtual clock, and a scripted dialog run by DoModal. No
// user sits at the dialog, so a hook, called when the modal loop finds its queue empty, posts the
// next input or ends the dialog. A dialog test therefore registers its resources, sets the hook
// and only then enters DoModal. The hook is shared by the whole process, so TearDown clears it
// after each test.
class Win32Windows : public SimFixture {
protected:
    void TearDown() override {
        // The hooks capture locals of the test body by reference; one left set would reach into a
        // dead stack frame at the next modal loop.
        SimSetModalIdleHook(nullptr);
        SimFixture::TearDown();
    }
};

// For a child window CreateWindowExW takes the control id in its menu parameter, so the id is
// widened to pointer size and cast. A null parent leaves out WS_CHILD and gives a top-level
// window.
HWND Control(const char16_t* className, DWORD style = 0, HWND parent = nullptr, int id = 0) {
    return CreateWindowExW(0, className, u"", style | (parent ? WS_CHILD : 0), 0, 0, 10, 10, parent,
                           reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr);
}

TEST_F(Win32Windows, BuiltInControlsKeepTheirState) {
    HWND list = Control(u"ListBox", LBS_NOSEL);
    EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, LPARAM(u"first")), 0);
    // LB_ADDSTRING answers with the index of the new item, so the second string gets 1.
    EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, LPARAM(u"second")), 1);
    EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 1, 0), 1);
    WCHAR text[16];
    // The answer is the length without the terminating zero: six characters for "second".
    EXPECT_EQ(SendMessageW(list, LB_GETTEXT, 1, LPARAM(text)), 6);
    EXPECT_EQ(std::u16string(text), u"second");
    // Only indexes 0 and 1 exist, so 5 is refused.
    EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 5, 0), LB_ERR);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 0);

    HWND bar = Control(PROGRESS_CLASSW);
    // The low word is the minimum and the high word the maximum: 0 to 9.
    SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 9));
    // PBM_SETPOS answers with the position before the call, hence 0 here although 12 is asked for.
    EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 12, 0), 0);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 9) << "beyond the range: a full bar";
    SendMessageW(bar, PBM_SETPOS, 8, 0);
    SendMessageW(bar, PBM_SETSTEP, 3, 0);
    // 8 + 3 = 11 lies 2 beyond the maximum of 9, and 2 is the position expected next.
    SendMessageW(bar, PBM_STEPIT, 0, 0);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 2) << "stepping past the end starts again";
    EXPECT_FALSE(SendMessageW(bar, PBM_SETMARQUEE, TRUE, 50)) << "only with the marquee style";
    // The new bit is joined to the current style, since GWL_STYLE replaces the whole value.
    SetWindowLongW(bar, GWL_STYLE, GetWindowLongW(bar, GWL_STYLE) | PBS_MARQUEE);
    EXPECT_TRUE(SendMessageW(bar, PBM_SETMARQUEE, TRUE, 50));
    EXPECT_TRUE(WindowState(bar).marquee);
    EXPECT_EQ(WindowState(bar).marqueeMs, 50u);

    EXPECT_TRUE(SetWindowTextW(list, u"caption"));
    EXPECT_EQ(GetWindowTextLengthW(list), 7);
    HICON icon = reinterpret_cast<HICON>(intptr_t(0x1234));
    // WM_SETICON answers with the icon it replaces; none was set yet, so 0.
    EXPECT_EQ(SendMessageW(list, WM_SETICON, ICON_BIG, LPARAM(icon)), 0);
    EXPECT_EQ(SendMessageW(list, WM_GETICON, ICON_BIG, 0), LPARAM(icon));
    EXPECT_TRUE(DestroyWindow(list));
    EXPECT_FALSE(IsWindow(list));
    EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 0);
}

// Another thread's SendMessageW runs on the owner's thread, inside its loop;
// the sender waits for the result.
TEST_F(Win32Windows, MessagesSentFromAnotherThreadRunOnTheOwnersLoop) {
    HWND list = Control(u"ListBox");
    // LB_ADDSTRING cannot answer -5, so this value means that no reply has arrived yet.
    std::atomic<LRESULT> index{-5};
    ocq::platform::TestThread worker("worker", [&] {
        index = SendMessageW(list, LB_ADDSTRING, 0, LPARAM(u"from the worker"));
        // Posted only after the send has returned, so the owner's loop has already run the add
        // when it takes this message. It also lets GetMessageW return, which a sent message alone
        // does not.
        PostMessageW(list, WM_APP, 0, 0);
    });
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, UINT(WM_APP));
    worker.Join();
    EXPECT_EQ(index.load(), 0);
    EXPECT_THAT(WindowState(list).items, ElementsAre(u"from the worker"));
}

// A send still queued when its window is destroyed ends with 0 and wakes the
// sender, though the owner never runs its loop again (a dialog's thread that
// ended the dialog while a worker was enabling one of its buttons, and then
// waits for that worker).
TEST_F(Win32Windows, DestroyingAWindowEndsTheSendsQueuedForIt) {
    HWND list = Control(u"ListBox");
    std::atomic<LRESULT> index{-5};
    ocq::platform::TestThread worker("worker", [&] {
        index = SendMessageW(list, LB_ADDSTRING, 0, LPARAM(u"never run"));
    });
    Sleep(10); // the clock moves on only once the worker waits for its reply
    EXPECT_EQ(index.load(), -5) << "the owner has not run the message";
    // The owner answers the waiting send by destroying its target; from here on this thread pumps
    // no messages.
    EXPECT_TRUE(DestroyWindow(list));
    // Would wait forever if the queued send were left without an answer.
    worker.Join();
    EXPECT_EQ(index.load(), 0);
}

TEST_F(Win32Windows, TimersPostOnThePlatformClockOneAtATime) {
    HWND window = Control(u"Static");
    const uint64_t start = ocq::platform::ClockNowNs();
    // The first 1000 is the timer's id, which comes back in wParam; the second is its period in
    // milliseconds.
    ASSERT_TRUE(SetTimer(window, 1000, 1000, nullptr));
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, UINT(WM_TIMER));
    EXPECT_EQ(msg.wParam, 1000u);
    // Nanoseconds to milliseconds: waiting in GetMessageW moved the virtual clock by exactly one
    // period.
    EXPECT_EQ((ocq::platform::ClockNowNs() - start) / 1000000, 1000u);
    // Three periods pass without the loop: one WM_TIMER waits.
    Sleep(3000);
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    // Lets one more period end, so that a WM_TIMER is due when KillTimer is called.
    Sleep(1000);
    EXPECT_TRUE(KillTimer(window, 1000));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "killing a timer drops its message";
    Sleep(5000);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

// --- the MFC dialog core -----------------------------------------------------

constexpr int kTestDialog = 200;
// These ids tie the template's items to the DDX_Control calls and the message map of CTestDialog,
// so they must agree in all three places.
constexpr int kListId = 10, kActionId = 11, kBarId = 12;

const DLGITEM_SCRIPT kItems[] = {
    {IDOK, u"Button", u"OK", 0, 0, 10, 10, BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
    {IDCANCEL, u"Button", u"Cancel", 0, 0, 10, 10, BS_PUSHBUTTON | WS_TABSTOP, 0},
    {kActionId, u"Button", u"Action", 0, 0, 10, 10, BS_PUSHBUTTON | WS_TABSTOP, 0},
    {kListId, u"ListBox", u"", 0, 0, 10, 10, WS_BORDER, 0},
    {kBarId, PROGRESS_CLASSW, u"", 0, 0, 10, 10, WS_BORDER, 0},
};
// The 5 after kItems is its number of entries; a control added there has to be counted here too.
const DIALOG_SCRIPT kDialogs[] = {
    {kTestDialog, true, u"Test", 0, 0, 100, 100, u"MS Shell Dlg", 8, 0, WS_POPUP | WS_CAPTION, 0, kItems, 5},
};
const RESOURCE_SCRIPT kScript = {LANG_JAPANESE_JAPAN, kDialogs, 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};

// Counts the calls that reach its handlers. While closeAllowed is false it takes OK and Cancel
// without closing, so one modal run can try several keys.
class CTestDialog : public CDialog {
public:
    CTestDialog() : CDialog(kTestDialog) {}
    CListBox m_list;
    CButton m_action;
    CProgressCtrl m_bar;
    bool closeAllowed = false;
    int actions = 0, timers = 0, okCalls = 0, cancelCalls = 0;

    BOOL OnInitDialog() override {
        // Must come first: the base class runs the data exchange that attaches m_list to its
        // window, and AddString needs that window.
        CDialog::OnInitDialog();
        m_list.AddString(u"ready");
        SetTimer(7, 500);
        return TRUE;
    }

protected:
    void DoDataExchange(CDataExchange* dx) override {
        CDialog::DoDataExchange(dx);
        DDX_Control(dx, kListId, m_list);
        DDX_Control(dx, kActionId, m_action);
        DDX_Control(dx, kBarId, m_bar);
    }
    void OnOK() override {
        ++okCalls;
        // Without the base call EndDialog is not reached, so the modal loop goes on.
        if (closeAllowed) CDialog::OnOK();
    }
    void OnCancel() override {
        ++cancelCalls;
        if (closeAllowed) CDialog::OnCancel();
    }
    afx_msg void OnAction() {
        ++actions;
        m_list.AddString(u"action");
        m_bar.SetPos(m_bar.GetPos() + 10);
    }
    afx_msg void OnTimer(UINT_PTR id) {
        if (id == 7) {
            ++timers;
            // Makes the timer fire once, so timers stays at 1 however long the dialog remains
            // open.
            KillTimer(7);
        }
        CDialog::OnTimer(id);
    }
    DECLARE_MESSAGE_MAP()
};

// OnAction and OnTimer are reached through these entries. OnOK and OnCancel need none here: the
// map of CDialog names them and, being virtual, they arrive in this class.
BEGIN_MESSAGE_MAP(CTestDialog, CDialog)
    ON_BN_CLICKED(kActionId, OnAction)
    ON_WM_TIMER()
END_MESSAGE_MAP()

// The application sees every message the modal loop takes.
class CTestApp : public CWinApp {
public:
    // 0 switches the filter off.
    UINT watched = 0;
    int seen = 0;
    BOOL PreTranslateMessage(MSG* msg) override {
        if (watched && msg->message == watched) {
            ++seen;
            // TRUE makes the loop skip translation and dispatch, so the message does not reach the
            // dialog's window.
            return TRUE;
        }
        return CWinApp::PreTranslateMessage(msg);
    }
};

// Keys go to the window with the focus, as from a real keyboard, and to the dialog itself if
// nothing has it.
void PostKey(HWND dialog, WPARAM key) {
    HWND target = GetFocus() ? GetFocus() : dialog;
    PostMessageW(target, WM_KEYDOWN, key, 0);
}

TEST_F(Win32Windows, ModalDialogRoutesKeysClicksTimersAndTheAppFilter) {
    RegisterModuleResources(nullptr, &kScript);
    // Its constructor makes it this thread's thread object, which is how AfxPreTranslateMessage
    // finds the filter.
    CTestApp app;
    app.watched = RegisterWindowMessageW(u"{instance}");
    CTestDialog dialog;
    int step = 0;
    SimSetModalIdleHook([&](HWND window) {
        // A failed ASSERT here returns from the hook only, not from the test.
        ASSERT_EQ(CWnd::FromHandlePermanent(window), &dialog);
        // The loop comes here whenever its queue is empty; nothing to do
        // until the 500 ms timer has fired (virtual time moves on meanwhile).
        if (step == 1 && dialog.timers == 0) return;
        // Step 0 posts the watched message. Step 1, after the timer, clicks the button enabled and
        // disabled, then sends Esc, which is refused. Step 2 sends Enter from the list box, also
        // refused. The last step allows closing and sends Enter again, which ends the loop with
        // IDOK.
        switch (step++) {
        case 0:
            PostMessageW(window, app.watched, 0, 0);
            break;
        case 1:
            EXPECT_EQ(dialog.timers, 1);
            SendMessageW(GetDlgItem(window, kActionId), BM_CLICK, 0, 0);
            EnableWindow(GetDlgItem(window, kActionId), FALSE);
            SendMessageW(GetDlgItem(window, kActionId), BM_CLICK, 0, 0); // disabled: nothing
            PostKey(window, VK_ESCAPE);
            break;
        case 2:
            SetFocus(GetDlgItem(window, kListId));
            PostKey(window, VK_RETURN);
            break;
        default:
            dialog.closeAllowed = true;
            PostKey(window, VK_RETURN);
        }
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(app.seen, 1);
    EXPECT_EQ(dialog.actions, 1);
    EXPECT_EQ(dialog.cancelCalls, 1);
    // One Enter refused at step 2 and one accepted at the end.
    EXPECT_EQ(dialog.okCalls, 2);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    EXPECT_EQ(dialog.m_list.m_hWnd, nullptr) << "controls leave their objects with the dialog";
    EXPECT_TRUE(AllWindows().empty());
}

TEST_F(Win32Windows, DialogControlsAnswerThroughTheirObjects) {
    RegisterModuleResources(nullptr, &kScript);
    CTestDialog dialog;
    SimSetModalIdleHook([&](HWND window) {
        dialog.m_bar.SetRange(0, 9);
        dialog.m_bar.SetPos(20);
        EXPECT_EQ(dialog.m_bar.GetPos(), 9);
        WCHAR text[16];
        dialog.m_list.GetText(0, text);
        EXPECT_EQ(std::u16string(text), u"ready");
        EXPECT_EQ(dialog.m_list.GetCount(), 1);
        EXPECT_EQ(CWnd::FromHandlePermanent(GetDlgItem(window, kListId)), &dialog.m_list);
        // The loop checks its flag right after the hook returns, so the hook runs just once.
        dialog.EndDialog(5);
    });
    EXPECT_EQ(dialog.DoModal(), 5);

    // No template has the id 999, so no window is made and DoModal returns -1 without entering its
    // loop.
    CDialog missing(999);
    EXPECT_EQ(missing.DoModal(), -1);
}

} // namespace
} // namespace ocq::win32
