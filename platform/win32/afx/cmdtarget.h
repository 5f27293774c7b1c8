// Message maps of the MFC stand-in.
//
// A class declares its map with DECLARE_MESSAGE_MAP() and defines it between
// BEGIN_MESSAGE_MAP(class, base) and END_MESSAGE_MAP() with the ON_...
// entries. Each entry holds a small function that calls the handler on the
// object, so handlers keep their own signatures and access.
#pragma once

#include "platform/win32/afx/object.h"
#include "platform/win32/user.h"

class CCmdTarget;

#define afx_msg

typedef LRESULT (*AFX_MSGTHUNK)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage; // WM_COMMAND, WM_TIMER, ...
    UINT nCode;    // notification code of WM_COMMAND (BN_CLICKED, ...)
    UINT nID;      // control id range of WM_COMMAND
    UINT nLastID;
    AFX_MSGTHUNK pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)

public:
    // The first entry of this object's maps (most derived first) that takes
    // the message; null when none does.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message, UINT code, UINT id) const;

protected:
    static const AFX_MSGMAP* PASCAL GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

#define DECLARE_MESSAGE_MAP()                                  \
protected:                                                     \
    static const AFX_MSGMAP* PASCAL GetThisMessageMap();       \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* PASCAL theClass::GetThisMessageMap() {                          \
        typedef theClass ThisClass [[maybe_unused]];                                  \
        typedef baseClass TheBaseClass;                                               \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                                   \
        {0, 0, 0, 0, nullptr}};                                                             \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
        return &messageMap;                                                                 \
    }

#define ON_COMMAND(id, memberFxn)                                                         \
    {WM_COMMAND, 0, UINT(id), UINT(id), [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {     \
         static_cast<ThisClass*>(t)->memberFxn();                                         \
         return 0;                                                                        \
     }},

#define ON_CONTROL(code, id, memberFxn)                                                   \
    {WM_COMMAND, UINT(code), UINT(id), UINT(id), [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(t)->memberFxn();                                         \
         return 0;                                                                        \
     }},

#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)

#define ON_WM_TIMER()                                                                     \
    {WM_TIMER, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT {                   \
         static_cast<ThisClass*>(t)->OnTimer(UINT_PTR(w));                                \
         return 0;                                                                        \
     }},

#define ON_MESSAGE(message, memberFxn)                                                    \
    {UINT(message), 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {            \
         return static_cast<ThisClass*>(t)->memberFxn(w, l);                              \
     }},
