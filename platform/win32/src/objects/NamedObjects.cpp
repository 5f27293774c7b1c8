// Named mutexes and the global atom table.
#include "platform/internal/Utf.h"
#include "platform/win32/internal/Handles.h"
#include "platform/win32/internal/NamedObjects.h"
#include "platform/win32/internal/Sim.h"
#include "platform/win32/namedobjects.h"
#include "platform/win32/testing/SimApplication.h"

#include <map>
#include <mutex>
#include <set>

namespace ocq::win32 {

namespace {

// The state behind one or more mutex handles. Its own lock guards owner and count, which are
// either both zero or both set.
class MutexObject : public HandleObject {
public:
    std::mutex lock;
    DWORD owner = 0; // thread id, 0: not owned
    unsigned count = 0;
};

struct Atom {
    std::u16string name;
    unsigned references = 0;
};

// Tables shared by the whole process, guarded by lock. CreateMutexW lets go of this lock before it
// takes a mutex object's own, so the two are not held together.
struct NamedState {
    std::mutex lock;
    // Weak pointers, so the table does not keep a mutex alive: once its last owner is gone the
    // entry expires and the name can be created afresh.
    std::map<std::u16string, std::weak_ptr<MutexObject>> mutexes; // by upper-cased name
    std::set<std::u16string> denied;                               // upper-cased
    std::map<ATOM, Atom> atoms;
};

NamedState& N() {
    static auto* state = new NamedState;
    return *state;
}

// Splits the atom range: values below are integer atoms that need no table entry, and 0xC000 to
// 0xFFFF leave room for 16384 string atoms.
constexpr ATOM kFirstStringAtom = 0xC000;
constexpr size_t kMaxAtomName = 255;

// "#n" with n a decimal below 0xC000: the integer atom n (0 when not such a name).
ATOM IntegerAtom(const std::u16string& name) {
    if (name.size() < 2 || name[0] != u'#') return 0;
    unsigned value = 0;
    for (size_t i = 1; i < name.size(); ++i) {
        if (name[i] < u'0' || name[i] > u'9') return 0;
        value = value * 10 + unsigned(name[i] - u'0');
        // Tested after every digit, which also keeps value far from overflowing however long the
        // name is. "#123" runs through 1, 12 and 123.
        if (value >= kFirstStringAtom) return 0;
    }
    return ATOM(value);
}

// Finds a string atom by its upper-cased name, or gives 0. The caller must hold N().lock. Entries
// keep the spelling they were added with, so each one is upper-cased for the comparison.
ATOM FindLocked(const std::u16string& upper) {
    for (auto& [atom, entry] : N().atoms)
        if (ocq::platform::Upcase(entry.name) == upper) return atom;
    return 0;
}

} // namespace

void ResetNamedObjects() {
    std::lock_guard<std::mutex> guard(N().lock);
    // Drops the names only; a mutex that still has an open handle lives on, but can no longer be
    // found by name.
    N().mutexes.clear();
    N().denied.clear();
    N().atoms.clear();
}

std::vector<std::u16string> SimGlobalAtoms() {
    std::lock_guard<std::mutex> guard(N().lock);
    std::vector<std::u16string> names;
    for (auto& [atom, entry] : N().atoms) names.push_back(entry.name);
    return names;
}

void SimDenyNamedObject(const std::u16string& name) {
    std::lock_guard<std::mutex> guard(N().lock);
    N().denied.insert(ocq::platform::Upcase(name));
}

} // namespace ocq::win32

using namespace ocq::win32;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    std::shared_ptr<MutexObject> object;
    bool existed = false;
    {
        std::lock_guard<std::mutex> guard(N().lock);
        if (name && *name) {
            const std::u16string key = ocq::platform::Upcase(name);
            // A new name gets an empty weak pointer here, and an expired one behaves the same:
            // both give null and lead to a new object.
            object = N().mutexes[key].lock();
            if (object) {
                // Denial concerns opening a mutex that exists. A denied name without a live object
                // is still created normally.
                if (N().denied.count(key)) {
                    SetLastError(ERROR_ACCESS_DENIED);
                    return nullptr;
                }
                existed = true;
            } else {
                object = std::make_shared<MutexObject>();
                N().mutexes[key] = object;
            }
        } else {
            object = std::make_shared<MutexObject>();
        }
    }
    // Only the creator can become the owner this way; someone who finds an existing mutex gets a
    // handle but not ownership.
    if (initialOwner && !existed) {
        std::lock_guard<std::mutex> guard(object->lock);
        object->owner = CurrentThreadId();
        object->count = 1;
    }
    HANDLE handle = InsertHandle(object);
    // Set last, so that nothing before it can overwrite the result. It is how a caller tells a new
    // mutex from a found one, as both return a valid handle.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto object = LookupHandleAs<MutexObject>(mutex);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(object->lock);
    // An unowned mutex has owner 0 and fails here too, with the same error as one held by another
    // thread.
    if (object->owner != CurrentThreadId() || object->count == 0) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--object->count == 0) object->owner = 0;
    return TRUE;
}

ATOM GlobalAddAtomW(LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string text = name;
    if (const ATOM integer = IntegerAtom(text)) return integer;
    if (text.size() > kMaxAtomName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> guard(N().lock);
    ATOM atom = FindLocked(ocq::platform::Upcase(text));
    if (!atom) {
        // Takes the lowest free number: with 0xC000 and 0xC002 in use, the next name gets 0xC001.
        // When 0xFFFF is reached and taken as well, the table is full.
        atom = kFirstStringAtom;
        while (N().atoms.count(atom)) {
            if (atom == 0xFFFF) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return 0;
            }
            ++atom;
        }
        N().atoms[atom].name = text;
    }
    // Adding a known name returns the same atom with one more reference, and each one needs its
    // own GlobalDeleteAtom.
    ++N().atoms[atom].references;
    SetLastError(ERROR_SUCCESS);
    return atom;
}

// Looks an atom up without adding a reference, so a find must not be paired with a delete.
ATOM GlobalFindAtomW(LPCWSTR name) {
    if (!name || !*name) return 0;
    const std::u16string text = name;
    if (const ATOM integer = IntegerAtom(text)) return integer;
    std::lock_guard<std::mutex> guard(N().lock);
    const ATOM atom = FindLocked(ocq::platform::Upcase(text));
    if (!atom) SetLastError(ERROR_FILE_NOT_FOUND);
    return atom;
}

ATOM GlobalDeleteAtom(ATOM atom) {
    if (atom < kFirstStringAtom) return atom ? 0 : atom; // integer atoms are not counted
    std::lock_guard<std::mutex> guard(N().lock);
    auto found = N().atoms.find(atom);
    if (found == N().atoms.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return atom;
    }
    // With the last reference the entry goes, and its number may be given to a different name
    // later.
    if (--found->second.references == 0) N().atoms.erase(found);
    return 0;
}

UINT GlobalGetAtomNameW(ATOM atom, LPWSTR buffer, int size) {
    if (!buffer || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string text;
    if (atom < kFirstStringAtom) {
        if (!atom) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        for (char c : "#" + std::to_string(atom)) text += char16_t(c);
    } else {
        std::lock_guard<std::mutex> guard(N().lock);
        auto found = N().atoms.find(atom);
        if (found == N().atoms.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        text = found->second.name;
    }
    // Leaves room for the terminator: an 11-character name in a buffer of 5 is cut to 4 characters
    // plus the zero, and 4 is returned.
    if (text.size() >= size_t(size)) text.resize(size_t(size) - 1);
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return UINT(text.size());
}
