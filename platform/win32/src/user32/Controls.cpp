// The built-in controls of the user32 stand-in: buttons, list boxes and
// progress bars keep their state and answer their messages.
#include "platform/win32/commctrl.h"
#include "platform/win32/internal/WindowManager.h"

#include "platform/internal/Utf.h"

#include <algorithm>

namespace ocq::win32::wm {

namespace {

// Runs the built-in controls as window procedures that keep their state in the window's own
// record. Each looks the window up by handle under S().lock, reads or changes the state, and
// passes messages it does not know to DefWindowProcW. The lock is given up before control goes to
// the parent or to the default procedure. BuiltInProc ties a class name to its procedure.
LRESULT CALLBACK ButtonProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case BM_CLICK: {
        // Parent and id are copied out so that the lock is free during SendMessageW, which may
        // have to wait for the parent's thread.
        HWND parent;
        int id;
        {
            Guard guard(S().lock);
            auto w = FindLocked(h);
            if (!w || (w->style & WS_DISABLED)) return 0;
            parent = w->parent;
            id = w->id;
        }
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(h));
        return 0;
    }
    case BM_GETCHECK: {
        Guard guard(S().lock);
        auto w = FindLocked(h);
        return w ? w->check : 0;
    }
    case BM_SETCHECK: {
        Guard guard(S().lock);
        if (auto w = FindLocked(h)) w->check = int(wParam);
        return 0;
    }
    default:
        return DefWindowProcW(h, message, wParam, lParam);
    }
}

LRESULT CALLBACK ListBoxProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    Guard guard(S().lock);
    auto w = FindLocked(h);
    if (!w) return LB_ERR;
    auto& items = w->items;
    // Taken before any change, so it is also the index of an added line: with 3 lines present,
    // LB_ADDSTRING returns 3.
    const int count = int(items.size());
    switch (message) {
    case LB_ADDSTRING:
        items.push_back(reinterpret_cast<LPCWSTR>(lParam));
        return count;
    case LB_INSERTSTRING: {
        // A negative index or one past the end appends: with 3 lines, both -1 and 7 become 3.
        const int index = int(wParam) < 0 || int(wParam) > count ? count : int(wParam);
        items.insert(items.begin() + index, reinterpret_cast<LPCWSTR>(lParam));
        return index;
    }
    case LB_DELETESTRING:
        if (int(wParam) < 0 || int(wParam) >= count) return LB_ERR;
        items.erase(items.begin() + int(wParam));
        if (w->curSel >= int(items.size())) w->curSel = -1;
        return LRESULT(items.size());
    case LB_RESETCONTENT:
        items.clear();
        w->curSel = -1;
        return 0;
    case LB_SETCURSEL:
        // Selecting a line also scrolls it into view.
        if (int(wParam) < -1 || int(wParam) >= count) {
            w->curSel = -1;
            return LB_ERR;
        }
        // -1 passes the range check and clears the selection; the answer is then LB_ERR although
        // nothing failed.
        w->curSel = int(wParam);
        return w->curSel < 0 ? LB_ERR : w->curSel;
    case LB_GETCURSEL:
        return w->curSel < 0 ? LB_ERR : w->curSel;
    case LB_GETCOUNT:
        return count;
    case LB_GETTEXTLEN:
        return int(wParam) < 0 || int(wParam) >= count ? LB_ERR : LRESULT(items[wParam].size());
    // The caller's buffer must hold the text and a closing zero, one character more than
    // LB_GETTEXTLEN reports.
    case LB_GETTEXT: {
        if (int(wParam) < 0 || int(wParam) >= count) return LB_ERR;
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        items[wParam].copy(out, items[wParam].size());
        out[items[wParam].size()] = 0;
        return LRESULT(items[wParam].size());
    }
    case LB_GETTOPINDEX:
        return 0;
    default:
        // Unlocked first, so the default procedure does not run under this procedure's lock.
        guard.unlock();
        return DefWindowProcW(h, message, wParam, lParam);
    }
}

LRESULT CALLBACK ProgressProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    Guard guard(S().lock);
    auto w = FindLocked(h);
    if (!w) return 0;
    // std::clamp is undefined when the upper bound is below the lower one, so the upper bound is
    // raised to rangeMin. A range of 50 to 10 turns every value into 50.
    auto clamp = [&](int v) { return std::clamp(v, w->rangeMin, std::max(w->rangeMin, w->rangeMax)); };
    switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        // The old limits are cut to 16 bits each: an upper limit of 70000 is reported as 4464.
        // PBM_GETRANGE gives them in full.
        const LRESULT old = MAKELONG(WORD(w->rangeMin), WORD(w->rangeMax));
        if (message == PBM_SETRANGE) {
            w->rangeMin = int(LOWORD(lParam));
            w->rangeMax = int(HIWORD(lParam));
        } else {
            w->rangeMin = int(wParam);
            w->rangeMax = int(lParam);
        }
        // The position must stay within the new range: 80 becomes 50 when the range shrinks to 0
        // to 50.
        w->pos = clamp(w->pos);
        return old;
    }
    case PBM_GETRANGE: {
        if (auto* range = reinterpret_cast<PPBRANGE>(lParam)) *range = PBRANGE{w->rangeMin, w->rangeMax};
        // A nonzero wParam asks for the lower limit, zero for the upper one.
        return wParam ? w->rangeMin : w->rangeMax;
    }
    case PBM_SETPOS: {
        const int old = w->pos;
        w->pos = clamp(int(wParam)); // beyond the range: a full (or empty) bar
        return old;
    }
    case PBM_DELTAPOS: {
        const int old = w->pos;
        w->pos = clamp(old + int(wParam));
        return old;
    }
    case PBM_GETPOS:
        return w->pos;
    case PBM_SETSTEP: {
        const int old = w->step;
        w->step = int(wParam);
        return old;
    }
    case PBM_STEPIT: {
        const int old = w->pos;
        int next = old + w->step;
        // A step past the end wraps by the excess: in 0 to 100, position 95 with step 10 gives 105
        // and then 5. Landing exactly on 100 does not wrap. The clamp below catches steps longer
        // than the range and negative ones.
        if (next > w->rangeMax) next = w->rangeMin + (next - w->rangeMax);
        w->pos = clamp(next);
        return old;
    }
    case PBM_SETMARQUEE:
        if (!(w->style & PBS_MARQUEE)) return FALSE;
        w->marquee = wParam != 0;
        // An interval of 0 selects 30 milliseconds.
        w->marqueeMs = lParam ? UINT(lParam) : 30;
        return TRUE;
    default:
        guard.unlock();
        return DefWindowProcW(h, message, wParam, lParam);
    }
}

} // namespace

// Names match in any letter case because the key is upcased first, so registered classes have to
// be stored under upcased names. The built-in names are tried before S().classes, and an unknown
// class gives nullptr.
WNDPROC BuiltInProc(const std::u16string& className) {
    const std::u16string name = ocq::platform::Upcase(className);
    if (name == u"BUTTON") return ButtonProc;
    if (name == u"LISTBOX") return ListBoxProc;
    if (name == u"MSCTLS_PROGRESS32") return ProgressProc;
    if (name == u"STATIC" || name == u"#32770") return DefWindowProcW;
    auto it = S().classes.find(name);
    return it == S().classes.end() ? nullptr : it->second;
}

} // namespace ocq::win32::wm

// Succeeds only for a structure of exactly the expected size; no control classes are set up here,
// as BuiltInProc knows them already.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX);
}

