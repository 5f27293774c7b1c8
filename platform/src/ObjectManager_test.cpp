/*
 * Checks that an object lives as long as either a handle or a reference holds it, using a counter
 * that the object's destructor raises. Each test inserts an object, asks for it by handle, and
 * closes the handle.
 */
#include "platform/internal/ObjectManager.h"
#include "platform/nt.h"

#include <gtest/gtest.h>

namespace {
using namespace ocq::platform;

struct CountedObject : KernelObjectBase {
    explicit CountedObject(int* deleted) : KernelObjectBase(ObjectKind::Other), deleted_(deleted) {}
    ~CountedObject() override { ++*deleted_; }
    int* deleted_;
};

TEST(ObjectManager, ReferenceOutlivesHandleAndLastDereferenceDeletes) {
    int deleted = 0;
    size_t before = ObOpenHandleCount();
    HANDLE h = ObInsertHandle(new CountedObject(&deleted));
    PVOID body = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(h, 0, nullptr, KernelMode, &body, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    EXPECT_EQ(deleted, 0);
    // The handle is gone although the object still lives through body.
    EXPECT_EQ(ZwClose(h), STATUS_INVALID_HANDLE);
    ObDereferenceObject(body);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(ObOpenHandleCount(), before);
}

TEST(ObjectManager, ThreadTypeMismatchIsRefused) {
    int deleted = 0;
    HANDLE h = ObInsertHandle(new CountedObject(&deleted));
    PVOID body = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(h, 0, *PsThreadType, KernelMode, &body, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    // The refused request must leave no reference behind, or this close would not delete the
    // object.
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    EXPECT_EQ(deleted, 1);
}
} // namespace
