// CObject and run-time class information of the MFC stand-in.
#pragma once

#include "platform/win32/types.h"

// Gives classes run-time type information through static records: the macros give a class one
// record pointing to its base's, and the virtual GetRuntimeClass answers the record of the
// object's actual class. A DECLARE macro in the class needs its matching IMPLEMENT macro in one
// source file.
class CObject;

struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;
    CObject* (*m_pfnCreateObject)(); // null: not dynamically creatable
    const CRuntimeClass* m_pBaseClass;

    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
    BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

class CObject {
public:
    virtual ~CObject() = default;
    virtual const CRuntimeClass* GetRuntimeClass() const;
    BOOL IsKindOf(const CRuntimeClass* runtimeClass) const;
    static const CRuntimeClass classCObject;

protected:
    CObject() = default;
};

// Pastes the bare class name: CWnd gives &CWnd::classCWnd, so a namespace-qualified name does not
// work.
#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// Leaves the access at public, so members that follow need their own specifier.
#define DECLARE_DYNAMIC(class_name)                    \
public:                                                \
    static const CRuntimeClass class##class_name;      \
    const CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name)       \
    static CObject* CreateObject();

// Constants and addresses fill the record, so it is ready before dynamic initialisers run in any
// source file.
#define OCQ_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, pfnNew)                         \
    const CRuntimeClass class_name::class##class_name = {#class_name, int(sizeof(class_name)),  \
                                                         0xFFFF, pfnNew,                        \
                                                         RUNTIME_CLASS(base_class_name)};       \
    const CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
    OCQ_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, nullptr)

// Needs an accessible default constructor; the caller owns the new object.
#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                     \
    CObject* class_name::CreateObject() { return new class_name; }           \
    OCQ_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, class_name::CreateObject)
