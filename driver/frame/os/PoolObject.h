// Common base of the driver's heap objects.
//
// A driver object is created with `new` and deleted through its virtual
// destructor; the class-scoped operators route both to AllocZeroed and
// FreeMemory, so objects come zero-filled from non-paged pool and carry the
// driver's pool tag. The global operator new is never replaced: tests, the
// platform and the device models share the process and keep the ordinary heap.
//
// Allocation failure gives a null pointer (operator new is noexcept, so a
// new-expression tests the result and skips the constructor); callers test for
// null. Deleting through any base pointer reaches the most derived destructor
// and then this class's operator delete: the "deleting destructor" of the
// objects that other subsystems own.
#pragma once

#include "platform/nt.h"

class CPoolObject {
public:
    virtual ~CPoolObject() = default;

    static void* operator new(decltype(sizeof(0)) size) noexcept;
    static void* operator new[](decltype(sizeof(0)) size) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete[](void* block) noexcept;

protected:
    CPoolObject() = default;
    CPoolObject(const CPoolObject&) = delete;
    CPoolObject& operator=(const CPoolObject&) = delete;
};
