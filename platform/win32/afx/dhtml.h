// CDHtmlDialog of the MFC stand-in: a dialog that hosts the WebBrowser
// control, with the control's automation types that its users touch.
//
// The browser here is a recording fake (no page is loaded or drawn): it keeps
// its two registration properties and each navigation asked of it, and fires
// BeforeNavigate2 (dispatch id 250) through the dialog's event sink map before
// each navigation, honouring the handler's Cancel. A link clicked in the page
// is simulated with FollowLink.
#pragma once

#include "platform/win32/afx/dialog.h"
#include "platform/win32/winerror.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

typedef short VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
typedef WCHAR* BSTR;
typedef LONG DISPID;
typedef WORD VARTYPE;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_BYREF = 0x4000,
};

class IDispatch {
public:
    virtual ~IDispatch() = default;
};
typedef IDispatch* LPDISPATCH;

struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    union {
        LONG lVal;
        BSTR bstrVal;
        IDispatch* pdispVal;
        VARIANT_BOOL boolVal;
        VARIANT_BOOL* pboolVal;
        VARIANT* pvarVal;
    };
    VARIANT() : pvarVal(nullptr) {}
};
typedef VARIANT VARIANTARG;

// Arguments of an event, last argument first (as automation passes them).
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    UINT cArgs;
};

// Dispatch ids of the browser's events.
#define DISPID_BEFORENAVIGATE2 250
#define DISPID_NAVIGATECOMPLETE2 252

class CDHtmlDialog;

class IWebBrowser2 : public IDispatch {
public:
    explicit IWebBrowser2(CDHtmlDialog* host) : host_(host) {}

    HRESULT put_RegisterAsBrowser(VARIANT_BOOL value);
    HRESULT get_RegisterAsBrowser(VARIANT_BOOL* value) const;
    HRESULT put_RegisterAsDropTarget(VARIANT_BOOL value);
    HRESULT get_RegisterAsDropTarget(VARIANT_BOOL* value) const;
    // Fires BeforeNavigate2, then (unless cancelled) shows the URL.
    HRESULT Navigate(BSTR url, VARIANT* flags, VARIANT* targetFrameName, VARIANT* postData, VARIANT* headers);

    // --- the stand-in's own (tests and tools) ------------------------------
    // A link clicked in the page: BeforeNavigate2, then the URL shown unless
    // cancelled. Answers whether the navigation went through.
    bool FollowLink(const std::u16string& url);
    // Each Navigate call's URL, in order.
    const std::vector<std::u16string>& NavigateCalls() const { return navigateCalls_; }
    // The properties set, in order ("RegisterAsBrowser=0", ...).
    const std::vector<std::u16string>& PropertyCalls() const { return propertyCalls_; }
    // The page shown.
    const std::u16string& LocationURL() const { return location_; }

private:
    bool NavigateTo(const std::u16string& url);

    CDHtmlDialog* host_;
    VARIANT_BOOL registerAsBrowser_ = VARIANT_FALSE;
    VARIANT_BOOL registerAsDropTarget_ = VARIANT_TRUE;
    std::vector<std::u16string> navigateCalls_;
    std::vector<std::u16string> propertyCalls_;
    std::u16string location_;
};

// --- event sink maps -----------------------------------------------------------
typedef void (*AFX_EVENTTHUNK)(CCmdTarget* target, DISPPARAMS* params);

struct AFX_EVENTSINKMAP_ENTRY {
    UINT nCtrlID;
    DISPID dispid;
    AFX_EVENTTHUNK pfn;
};

struct AFX_EVENTSINKMAP {
    const AFX_EVENTSINKMAP* (*pfnGetBaseMap)();
    const AFX_EVENTSINKMAP_ENTRY* lpEntries;
};

// The control id of a CDHtmlDialog's browser.
#define AFX_IDC_BROWSER 0xE800

template <class T>
T AfxEventArg(VARIANT& arg);
template <>
inline LPDISPATCH AfxEventArg<LPDISPATCH>(VARIANT& arg) { return arg.pdispVal; }
template <>
inline VARIANT* AfxEventArg<VARIANT*>(VARIANT& arg) { return arg.pvarVal; }
template <>
inline VARIANT_BOOL* AfxEventArg<VARIANT_BOOL*>(VARIANT& arg) { return arg.pboolVal; }

template <class C, class R, class... A, size_t... I>
void AfxInvokeEventSink(C* target, R (C::*handler)(A...), DISPPARAMS* params, std::index_sequence<I...>) {
    (target->*handler)(AfxEventArg<A>(params->rgvarg[params->cArgs - 1 - I])...);
}
// Calls the handler with the event's arguments, by the handler's own
// parameter types; an event with another number of arguments is dropped.
template <class C, class R, class... A>
void AfxInvokeEventSink(C* target, R (C::*handler)(A...), DISPPARAMS* params) {
    if (params->cArgs != sizeof...(A)) return;
    AfxInvokeEventSink(target, handler, params, std::index_sequence_for<A...>{});
}

#define VTS_DISPATCH "D"
#define VTS_PVARIANT "V"
#define VTS_PBOOL "B"

#define DECLARE_EVENTSINK_MAP()                                        \
protected:                                                             \
    static const AFX_EVENTSINKMAP* PASCAL GetThisEventSinkMap();       \
    const AFX_EVENTSINKMAP* GetEventSinkMap() const override;

#define BEGIN_EVENTSINK_MAP(theClass, baseClass)                                               \
    const AFX_EVENTSINKMAP* theClass::GetEventSinkMap() const { return GetThisEventSinkMap(); } \
    const AFX_EVENTSINKMAP* PASCAL theClass::GetThisEventSinkMap() {                           \
        typedef baseClass TheBaseClass;                                                        \
        static const AFX_EVENTSINKMAP_ENTRY _eventEntries[] = {

// vtsParams names the handler's parameter types for the reader; the call
// takes them from the handler itself.
#define ON_EVENT(theClass, id, dispid, pfnHandler, vtsParams)                               \
    {UINT(id), DISPID(dispid), [](CCmdTarget* t, DISPPARAMS* p) {                          \
         AfxInvokeEventSink(static_cast<theClass*>(t), &theClass::pfnHandler, p);          \
     }},

#define END_EVENTSINK_MAP()                                                                         \
        {0, 0, nullptr}};                                                                           \
        static const AFX_EVENTSINKMAP sinkMap = {&TheBaseClass::GetThisEventSinkMap, &_eventEntries[0]}; \
        return &sinkMap;                                                                            \
    }

class CDHtmlDialog : public CDialog {
    DECLARE_DYNAMIC(CDHtmlDialog)

public:
    CDHtmlDialog(UINT templateId, UINT htmlResId, CWnd* parent = nullptr);
    ~CDHtmlDialog() override;

    // The browser control while the dialog's window lives.
    IWebBrowser2* m_pBrowserApp = nullptr;
    UINT m_nHtmlResID;
    std::u16string m_strCurrentUrl;

    // Creates the browser control and shows the HTML resource.
    BOOL OnInitDialog() override;
    BOOL DestroyWindow() override;
    void Navigate(LPCWSTR url, DWORD flags = 0, LPCWSTR targetFrameName = nullptr,
                  LPCWSTR headers = nullptr, LPVOID postData = nullptr, DWORD postDataLength = 0);
    BOOL LoadFromResource(UINT htmlResId);

    // The navigation notification: keeps the URL as the current one.
    virtual void OnBeforeNavigate(LPDISPATCH browser, LPCWSTR url);
    virtual void OnNavigateComplete(LPDISPATCH browser, LPCWSTR url);

    // Runs the handler of the browser's event from the event sink maps (most
    // derived first); FALSE when none takes it.
    BOOL FireBrowserEvent(DISPID dispid, DISPPARAMS* params);

protected:
    static const AFX_EVENTSINKMAP* PASCAL GetThisEventSinkMap();
    virtual const AFX_EVENTSINKMAP* GetEventSinkMap() const;
    void _OnBeforeNavigate2(LPDISPATCH browser, VARIANT* url, VARIANT* flags, VARIANT* targetFrameName,
                            VARIANT* postData, VARIANT* headers, VARIANT_BOOL* cancel);

private:
    void DestroyBrowser();
};
