// The registry stand-in's tree, shared by the Zw routines, the Rtl routines
// and the text seed format. Every function named *Locked expects the tree
// lock to be held.
#pragma once

#include "platform/internal/ObjectManager.h"
#include "platform/nt/types.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ocq::platform::reg {

struct Value {
    std::u16string name;
    ULONG type = 0;
    std::vector<uint8_t> data;
};

// The limits of the Windows registry: key names, value names, and the
// depth of a key below \Registry (Machine is level 1).
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
constexpr size_t kMaxKeyDepth = 512;

struct Key {
    std::u16string name;
    Key* parent = nullptr;
    bool isVolatile = false;
    bool deleted = false;
    std::map<std::u16string, std::shared_ptr<Key>> subkeys; // by upper-case name
    // In the order first set; changed only through the *ValueLocked routines,
    // which keep the index (upper-case name -> position) in step.
    std::vector<Value> values;
    std::unordered_map<std::u16string, size_t> valueIndex;
};

// What a key handle refers to: the node and the access it was opened with.
class KeyObject : public KernelObjectBase {
public:
    KeyObject(std::shared_ptr<Key> key, ACCESS_MASK access)
        : KernelObjectBase(ObjectKind::Key), key(std::move(key)), access(access) {}
    std::shared_ptr<Key> key;
    ACCESS_MASK access;
};

std::mutex& TreeLock();
// The "\Registry" key.
std::shared_ptr<Key> RootLocked();

// Adds the standard keys of a fresh tree under the root.
void AddSkeletonLocked(Key& root);
// Splits "A\B\C" into its components. False for an empty component, a "."
// or ".." component, or one longer than kMaxKeyNameLength characters.
bool SplitPath(const std::u16string& path, std::vector<std::u16string>* components);
// The key at the components below `from`, or null.
std::shared_ptr<Key> FindLocked(const std::shared_ptr<Key>& from,
                                const std::vector<std::u16string>& components);
// The key at the components, creating missing ones.
std::shared_ptr<Key> CreatePathLocked(const std::shared_ptr<Key>& from,
                                      const std::vector<std::u16string>& components);
// Finds an absolute "\Registry\..." path (null when missing or malformed).
std::shared_ptr<Key> FindAbsoluteLocked(const std::u16string& path);
Value* FindValueLocked(Key& key, const std::u16string& name);
void SetValueLocked(Key& key, const std::u16string& name, ULONG type, const uint8_t* data, size_t size);
// False when the key has no such value.
bool DeleteValueLocked(Key& key, const std::u16string& name);
void ClearValuesLocked(Key& key);
// "\Registry\Machine\..." of a live key.
std::u16string FullPathLocked(const Key& key);
// Levels below \Registry (the root is 0, Machine 1).
size_t DepthLocked(const Key& key);
// Marks the key's subkeys and everything below them deleted and drops them
// from the tree. Iterative, as every walk of the tree is: a deep tree must not
// run the stack out (nested subkey maps are emptied one level at a time, so
// no destructor recurses either). Keys that open handles still refer to stay
// alive, deleted and empty.
void DropSubkeysLocked(Key& key);

} // namespace ocq::platform::reg
