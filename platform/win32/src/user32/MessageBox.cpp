// Message boxes, answered by the simulated user.
#include "platform/win32/internal/Sim.h"
#include "platform/win32/user.h"

namespace ocq::win32 {

// Records every message box and answers it at once, without showing anything. A responder decides
// if one is set, else the oldest queued answer, else the first button of the box. All of this
// state lives in Sim() under its lock.
std::vector<SimMessageBox> SimMessageBoxes() {
    SimGuard guard(Sim().lock);
    return Sim().messageBoxes;
}

void SimClearMessageBoxes() {
    SimGuard guard(Sim().lock);
    Sim().messageBoxes.clear();
}

void SimQueueMessageBoxAnswer(int answer) {
    SimGuard guard(Sim().lock);
    Sim().messageBoxAnswers.push_back(answer);
}

// An empty function removes the responder, and queued answers count again.
void SimSetMessageBoxResponder(std::function<int(const SimMessageBox&)> responder) {
    SimGuard guard(Sim().lock);
    Sim().messageBoxResponder = std::move(responder);
}

} // namespace ocq::win32

using namespace ocq::win32;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    SimMessageBox box{owner, text ? text : u"", caption ? caption : u"Error", type, CurrentThreadId()};
    std::function<int(const SimMessageBox&)> responder;
    int answer = 0;
    {
        SimGuard guard(Sim().lock);
        Sim().messageBoxes.push_back(box);
        responder = Sim().messageBoxResponder;
        if (!responder && !Sim().messageBoxAnswers.empty()) {
            answer = Sim().messageBoxAnswers.front();
            Sim().messageBoxAnswers.erase(Sim().messageBoxAnswers.begin());
        }
    }
    // Called on a copy after the lock is released, so a responder may itself use the functions
    // above.
    if (responder) return responder(box);
    // A queued 0 is used up but counts as no answer.
    if (answer) return answer;
    // The first button of the box.
    switch (type & 0xF) {
    // Only the low four bits choose the buttons, so MB_YESNO with an icon flag still gives IDYES.
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL: case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
    }
}
