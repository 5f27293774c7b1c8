// The kernel32 handle table: every object a HANDLE can stand for (files and
// searches here; processes, threads, mutexes and events join it as objects
// derived from HandleObject). CloseHandle drops the table's reference; the
// object goes when its last user lets it go. SimOpenHandleCount counts them.
#pragma once

#include "platform/win32/types.h"

#include <memory>

namespace ocq::win32 {

class HandleObject {
public:
    virtual ~HandleObject() = default;
};

HANDLE InsertHandle(std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
bool RemoveHandle(HANDLE handle);
size_t HandleCount();

} // namespace ocq::win32
