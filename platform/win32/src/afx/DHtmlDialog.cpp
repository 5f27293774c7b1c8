// CDHtmlDialog and its recording WebBrowser control.
#include "platform/win32/afx/dhtml.h"
#include "platform/win32/libloader.h"

// Gives a dialog a browser control that loads no page but records what it is asked to do. A
// navigation by the program passes from CDHtmlDialog::Navigate to IWebBrowser2::Navigate, which
// logs the URL, and on to NavigateTo; FollowLink joins there without a log entry. NavigateTo first
// fires the before-navigate event through the dialog's event sink map, where a handler may cancel,
// and otherwise stores the location and reports completion. The dialog owns the control and
// creates it in OnInitDialog.
IMPLEMENT_DYNAMIC(CDHtmlDialog, CDialog)

// --- the browser control -------------------------------------------------------

HRESULT IWebBrowser2::put_RegisterAsBrowser(VARIANT_BOOL value) {
    // Any nonzero value is stored as VARIANT_TRUE, so the getter returns one of the two standard
    // values.
    registerAsBrowser_ = value ? VARIANT_TRUE : VARIANT_FALSE;
    propertyCalls_.push_back(value ? u"RegisterAsBrowser=1" : u"RegisterAsBrowser=0");
    return S_OK;
}

HRESULT IWebBrowser2::get_RegisterAsBrowser(VARIANT_BOOL* value) const {
    if (!value) return E_INVALIDARG;
    *value = registerAsBrowser_;
    return S_OK;
}

HRESULT IWebBrowser2::put_RegisterAsDropTarget(VARIANT_BOOL value) {
    registerAsDropTarget_ = value ? VARIANT_TRUE : VARIANT_FALSE;
    propertyCalls_.push_back(value ? u"RegisterAsDropTarget=1" : u"RegisterAsDropTarget=0");
    return S_OK;
}

HRESULT IWebBrowser2::get_RegisterAsDropTarget(VARIANT_BOOL* value) const {
    if (!value) return E_INVALIDARG;
    *value = registerAsDropTarget_;
    return S_OK;
}

HRESULT IWebBrowser2::Navigate(BSTR url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) {
    if (!url) return E_INVALIDARG;
    // Logged before the event is fired, so a cancelled navigation is listed as well.
    navigateCalls_.push_back(url);
    NavigateTo(url);
    return S_OK;
}

// Returns false if a handler cancelled the navigation.
bool IWebBrowser2::FollowLink(const std::u16string& url) { return NavigateTo(url); }

bool IWebBrowser2::NavigateTo(const std::u16string& url) {
    // bstrVal needs a writable pointer, so the event gets a copy that lives until the call is
    // over.
    std::u16string urlText = url;
    VARIANT urlValue, flags, target, postData, headers, urlArg, flagsArg, targetArg, postArg, headersArg;
    urlValue.vt = VT_BSTR;
    urlValue.bstrVal = urlText.data();
    flags.vt = VT_I4;
    flags.lVal = 0;
    // Handlers of this event expect each argument as a reference to a VARIANT, hence two layers:
    // byRef holds the values, args the references to them.
    VARIANT* byRef[] = {&urlValue, &flags, &target, &postData, &headers};
    VARIANT* args[] = {&urlArg, &flagsArg, &targetArg, &postArg, &headersArg};
    for (int i = 0; i < 5; ++i) {
        args[i]->vt = VT_VARIANT | VT_BYREF;
        args[i]->pvarVal = byRef[i];
    }
    VARIANT_BOOL cancel = VARIANT_FALSE;
    // Automation order: last argument first.
    VARIANT list[7];
    list[6].vt = VT_DISPATCH;
    list[6].pdispVal = this;
    // i = 0, the URL, lands in list[5] and i = 4, the headers, in list[1]. The browser at 6 and
    // the cancel flag at 0 frame them.
    for (int i = 0; i < 5; ++i) list[5 - i] = *args[i];
    list[0].vt = VT_BOOL | VT_BYREF;
    // The handler writes through this pointer into the local, which is read once the event
    // returns.
    list[0].pboolVal = &cancel;
    DISPPARAMS params{list, 7};
    if (host_) host_->FireBrowserEvent(DISPID_BEFORENAVIGATE2, &params);
    // A cancelled navigation leaves location_ as it was and reports no completion.
    if (cancel) return false;
    location_ = url;
    if (host_) host_->OnNavigateComplete(this, location_.c_str());
    return true;
}

// --- the dialog ------------------------------------------------------------------

CDHtmlDialog::CDHtmlDialog(UINT templateId, UINT htmlResId, CWnd* parent)
    : CDialog(templateId, parent), m_nHtmlResID(htmlResId) {}

// DoModal destroys the window by the API function, not by this class's DestroyWindow, so the
// browser must be released here too.
CDHtmlDialog::~CDHtmlDialog() { DestroyBrowser(); }

const AFX_EVENTSINKMAP* PASCAL CDHtmlDialog::GetThisEventSinkMap() {
    // The entry with a null pfn ends the table; the search in FireBrowserEvent stops on it.
    static const AFX_EVENTSINKMAP_ENTRY entries[] = {
        {AFX_IDC_BROWSER, DISPID_BEFORENAVIGATE2,
         [](CCmdTarget* t, DISPPARAMS* p) {
             AfxInvokeEventSink(static_cast<CDHtmlDialog*>(t), &CDHtmlDialog::_OnBeforeNavigate2, p);
         }},
        {0, 0, nullptr}};
    static const AFX_EVENTSINKMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_EVENTSINKMAP* CDHtmlDialog::GetEventSinkMap() const { return GetThisEventSinkMap(); }

BOOL CDHtmlDialog::FireBrowserEvent(DISPID dispid, DISPPARAMS* params) {
    // Starts at the most derived map and follows the base maps. The first matching entry takes the
    // event, so a derived class's entry hides the one here.
    for (const AFX_EVENTSINKMAP* map = GetEventSinkMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_EVENTSINKMAP_ENTRY* entry = map->lpEntries; entry->pfn; ++entry) {
            if (entry->nCtrlID == AFX_IDC_BROWSER && entry->dispid == dispid) {
                entry->pfn(this, params);
                return TRUE;
            }
        }
    }
    return FALSE;
}

void CDHtmlDialog::_OnBeforeNavigate2(LPDISPATCH browser, VARIANT* url, VARIANT*, VARIANT*, VARIANT*, VARIANT*,
                                      VARIANT_BOOL*) {
    // Anything but a non-null string arrives as an empty URL. The cancel flag is left untouched,
    // so by default the navigation goes ahead.
    OnBeforeNavigate(browser, url && url->vt == VT_BSTR && url->bstrVal ? url->bstrVal : u"");
}

// Sets the URL before the navigation is accepted; OnNavigateComplete sets it again once it is
// done.
void CDHtmlDialog::OnBeforeNavigate(LPDISPATCH, LPCWSTR url) { m_strCurrentUrl = url ? url : u""; }

void CDHtmlDialog::OnNavigateComplete(LPDISPATCH, LPCWSTR url) { m_strCurrentUrl = url ? url : u""; }

BOOL CDHtmlDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // Drops the browser of an earlier run when the same dialog object is shown again.
    DestroyBrowser();
    // Must exist before LoadFromResource, because Navigate returns silently without a browser.
    m_pBrowserApp = new IWebBrowser2(this);
    if (m_nHtmlResID) LoadFromResource(m_nHtmlResID);
    return TRUE;
}

BOOL CDHtmlDialog::DestroyWindow() {
    DestroyBrowser();
    return CDialog::DestroyWindow();
}

void CDHtmlDialog::DestroyBrowser() {
    delete m_pBrowserApp;
    // Reset so that DestroyWindow and the destructor can both come through here; deleting null
    // does nothing.
    m_pBrowserApp = nullptr;
}

void CDHtmlDialog::Navigate(LPCWSTR url, DWORD flags, LPCWSTR targetFrameName, LPCWSTR headers, LPVOID, DWORD) {
    if (!m_pBrowserApp || !url) return;
    std::u16string urlText = url;
    VARIANT flagsValue, target, postData, headersValue;
    flagsValue.vt = VT_I4;
    flagsValue.lVal = LONG(flags);
    // The VARIANTs below only point into these strings, which must therefore outlive the call to
    // the browser.
    std::u16string targetText = targetFrameName ? targetFrameName : u"";
    std::u16string headersText = headers ? headers : u"";
    if (targetFrameName) {
        target.vt = VT_BSTR;
        target.bstrVal = targetText.data();
    }
    if (headers) {
        headersValue.vt = VT_BSTR;
        headersValue.bstrVal = headersText.data();
    }
    m_pBrowserApp->Navigate(urlText.data(), &flagsValue, &target, &postData, &headersValue);
}

BOOL CDHtmlDialog::LoadFromResource(UINT htmlResId) {
    // The page of the program's HTML resource, by the res: protocol.
    WCHAR path[260] = {};
    GetModuleFileNameW(nullptr, path, 260);
    std::u16string program = path;
    // Keeps the file name only. Without a backslash find_last_of gives npos, and npos + 1 wraps to
    // 0, which keeps the whole string.
    program = program.substr(program.find_last_of(u'\\') + 1);
    std::u16string url = u"res://" + program + u"/";
    for (char c : std::to_string(htmlResId)) url += char16_t(c);
    Navigate(url.c_str());
    return TRUE;
}
