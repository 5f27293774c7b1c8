/*
 * Keeps the in-memory registry tree and the operations that find, create and remove keys and
 * values in it. Functions ending in Locked take no lock themselves, so the caller holds TreeLock
 * across the call and for as long as it uses the result. Parents own their subkeys through shared
 * pointers, filed under the upper-case name, while the key itself keeps the spelling it was
 * created with. Values sit in a list in the order they were added, with an index from upper-case
 * name to position that must stay in step with it.
 */
#include "platform/internal/RegistryTree.h"

#include "platform/internal/Utf.h"

namespace ocq::platform::reg {
namespace {
struct Tree {
    std::mutex lock;
    std::shared_ptr<Key> root;
};
Tree& TheTree() {
    // Allocated once and not destroyed, so threads and static destructors that run late in the
    // process can still use the lock and the tree.
    static Tree* tree = new Tree;
    return *tree;
}
} // namespace

std::mutex& TreeLock() { return TheTree().lock; }

std::shared_ptr<Key> RootLocked() {
    auto& t = TheTree();
    // A null root means the tree has yet to be built, so the first caller builds it together with
    // its base keys.
    if (!t.root) {
        t.root = std::make_shared<Key>();
        t.root->name = u"REGISTRY";
        AddSkeletonLocked(*t.root);
    }
    return t.root;
}


void AddSkeletonLocked(Key& root) {
    // The root is owned by the tree; wrap it without taking ownership.
    std::shared_ptr<Key> self(std::shared_ptr<Key>(), &root);
    for (const char16_t* path :
         {u"Machine\\System\\CurrentControlSet\\Services", u"Machine\\System\\CurrentControlSet\\Control",
          u"Machine\\Software", u"Machine\\Hardware\\DeviceMap", u"User\\.Default"}) {
        std::vector<std::u16string> components;
        SplitPath(path, &components);
        CreatePathLocked(self, components);
    }
}

// An empty path is valid and gives no components, which names the starting key itself. "A\B" gives
// A and B, while "\A", "A\" and "A\\B" fail on an empty part. After a failure the output may still
// hold the parts before the bad one.
bool SplitPath(const std::u16string& path, std::vector<std::u16string>* components) {
    components->clear();
    if (path.empty()) return true;
    size_t start = 0;
    while (true) {
        const size_t end = path.find(u'\\', start);
        std::u16string part = path.substr(start, end == std::u16string::npos ? end : end - start);
        if (part.empty() || part == u"." || part == u".." || part.size() > 255) return false;
        components->push_back(std::move(part));
        if (end == std::u16string::npos) return true;
        start = end + 1;
    }
}

// With no components this returns the starting key, unless that key is deleted. A handle can
// outlive its key, so the deleted flag has to be checked and not just the pointer.
std::shared_ptr<Key> FindLocked(const std::shared_ptr<Key>& from,
                                const std::vector<std::u16string>& components) {
    std::shared_ptr<Key> key = from;
    for (const auto& c : components) {
        if (!key || key->deleted) return nullptr;
        auto it = key->subkeys.find(Upcase(c));
        if (it == key->subkeys.end()) return nullptr;
        key = it->second;
    }
    return key && !key->deleted ? key : nullptr;
}

std::shared_ptr<Key> CreatePathLocked(const std::shared_ptr<Key>& from,
                                      const std::vector<std::u16string>& components) {
    std::shared_ptr<Key> key = from;
    for (const auto& c : components) {
        // The lookup inserts an empty slot when the name is new, and the reference lets the block
        // below fill it in place. An existing key is reused with its first spelling.
        auto& slot = key->subkeys[Upcase(c)];
        if (!slot) {
            slot = std::make_shared<Key>();
            slot->name = c;
            // The link upwards is a plain pointer, because an owning one would form a cycle with
            // the parent's map and neither key would be freed.
            slot->parent = key.get();
            slot->isVolatile = key->isVolatile;
        }
        key = slot;
    }
    return key;
}

std::shared_ptr<Key> FindAbsoluteLocked(const std::u16string& path) {
    static const std::u16string kPrefix = u"\\REGISTRY";
    if (path.size() < kPrefix.size() || Upcase(path.substr(0, kPrefix.size())) != kPrefix)
        return nullptr;
    std::u16string rest = path.substr(kPrefix.size());
    if (!rest.empty()) {
        // Without this check "\RegistryX" would pass the prefix comparison and be read as a path
        // below the root.
        if (rest[0] != u'\\') return nullptr;
        rest = rest.substr(1);
    }
    std::vector<std::u16string> components;
    if (!SplitPath(rest, &components)) return nullptr;
    return FindLocked(RootLocked(), components);
}

// The pointer leads into the key's value list, so it must not be kept across a call that adds or
// removes values.
Value* FindValueLocked(Key& key, const std::u16string& name) {
    auto it = key.valueIndex.find(Upcase(name));
    return it == key.valueIndex.end() ? nullptr : &key.values[it->second];
}

void SetValueLocked(Key& key, const std::u16string& name, ULONG type, const uint8_t* data, size_t size) {
    // The current list size is the position a new value will take once it is appended on the next
    // line. For a known name nothing is inserted, and the value keeps its position and original
    // spelling.
    auto [it, added] = key.valueIndex.try_emplace(Upcase(name), key.values.size());
    if (added) key.values.push_back(Value{name, type, {}});
    Value& v = key.values[it->second];
    v.type = type;
    v.data.assign(data, data + size);
}

bool DeleteValueLocked(Key& key, const std::u16string& name) {
    auto it = key.valueIndex.find(Upcase(name));
    if (it == key.valueIndex.end()) return false;
    const size_t position = it->second;
    key.valueIndex.erase(it);
    key.values.erase(key.values.begin() + static_cast<std::ptrdiff_t>(position));
    // Removing an element moves the later ones down by one. With positions 0, 1 and 2, deleting 1
    // leaves the last value at 1, so its index must drop from 2 to 1.
    for (auto& [upper, index] : key.valueIndex)
        if (index > position) --index;
    return true;
}

void ClearValuesLocked(Key& key) {
    key.values.clear();
    key.valueIndex.clear();
}

std::u16string FullPathLocked(const Key& key) {
    std::vector<const Key*> chain;
    // The walk stops at the root, the key without a parent, whose own name is left out in favour
    // of the fixed prefix. The names are collected from the leaf upwards and so are joined in
    // reverse.
    for (const Key* k = &key; k->parent; k = k->parent) chain.push_back(k);
    std::u16string path = u"\\Registry";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path += u'\\';
        path += (*it)->name;
    }
    return path;
}

size_t DepthLocked(const Key& key) {
    size_t depth = 0;
    for (const Key* k = &key; k->parent; k = k->parent) ++depth;
    return depth;
}

// Removes everything below the key but leaves the key itself in place and unflagged. A work list
// replaces recursion, and each key gives up its children before it is released, so a deep tree
// does not use up the stack. The deleted flag tells holders of a remaining pointer that the key
// has left the tree.
void DropSubkeysLocked(Key& key) {
    std::vector<std::shared_ptr<Key>> pending;
    for (auto& [upper, child] : key.subkeys) pending.push_back(std::move(child));
    key.subkeys.clear();
    while (!pending.empty()) {
        std::shared_ptr<Key> k = std::move(pending.back());
        pending.pop_back();
        k->deleted = true;
        for (auto& [upper, child] : k->subkeys) pending.push_back(std::move(child));
        k->subkeys.clear();
    }
}

} // namespace ocq::platform::reg
