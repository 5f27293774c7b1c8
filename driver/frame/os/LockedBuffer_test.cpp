/*
 * Checks that CLockedBuffer pins a caller's range, refuses ranges it may not write, and gives
 * everything back. A caller scope makes the test thread act as an application, and registered
 * memory says what that application owns. The fixture compares the platform's MDL counts before
 * and after each test, so a lock left behind by any path fails in TearDown.
 */
#include "driver/frame/os/LockedBuffer.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/testing/CallerContext.h"

#include <cstring>
#include <vector>

namespace {
using namespace ocq;
using frame_test::IrqlScope;
using frame_test::PoolCheckedTest;

// The registrations and the caller scopes use the same id, so the registered memory belongs to the
// process that calls Lock.
constexpr platform::ProcessId kApp = 42;

class LockedBufferTest : public PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        locked = new CLockedBuffer();
        ASSERT_NE(locked, nullptr);
        // Baselines are taken because the counts are global to the platform; TearDown compares
        // against them and does not expect 0.
        lockedBefore = platform::LockedMdlCount();
        leakedBefore = platform::MdlsFreedWhileLocked();
    }
    void TearDown() override {
        // Deleted before the counts are read, so the unlocking done by the destructor is covered
        // too.
        delete locked;
        EXPECT_EQ(platform::LockedMdlCount(), lockedBefore);
        EXPECT_EQ(platform::MdlsFreedWhileLocked(), leakedBefore);
        PoolCheckedTest::TearDown();
    }
    CLockedBuffer* locked = nullptr;
    size_t lockedBefore = 0;
    size_t leakedBefore = 0;
};

TEST_F(LockedBufferTest, LocksAnApplicationBufferAndHandsOutTheSystemMapping) {
    // The locked range covers bytes 100 to 5099, which leaves bytes 99 and 5100 as guards against
    // a mapping with the wrong start or length.
    std::vector<unsigned char> app(6000, 0x11);
    platform::UserMemoryRegistration registration(kApp, app.data(), app.size());
    platform::CallerContextScope caller(UserMode, kApp);

    auto* mapped = static_cast<unsigned char*>(locked->Lock(app.data() + 100, 5000));
    ASSERT_NE(mapped, nullptr);
    EXPECT_TRUE(locked->IsLocked());
    EXPECT_EQ(locked->LockedBytes(), 5000u);
    // Writes through the system mapping land in the application's buffer.
    std::memset(mapped, 0x5A, 5000);
    EXPECT_EQ(app[99], 0x11);
    EXPECT_EQ(app[100], 0x5A);
    EXPECT_EQ(app[5099], 0x5A);
    EXPECT_EQ(app[5100], 0x11);
    locked->Unlock();
    EXPECT_FALSE(locked->IsLocked());
}

TEST_F(LockedBufferTest, ASecondLockFailsUntilUnlocked) {
    std::vector<unsigned char> buffer(64);
    ASSERT_NE(locked->Lock(buffer.data(), 64), nullptr);
    // Refused because an MDL is already held; the first lock stays in place for the Unlock that
    // follows.
    EXPECT_EQ(locked->Lock(buffer.data(), 64), nullptr);
    locked->Unlock();
    ASSERT_NE(locked->Lock(buffer.data(), 64), nullptr);
    locked->Unlock();
}

// The second range starts at byte 4000 and is 200 long, so it ends at 4200, 104 bytes past the
// 4096 registered. One bad part is enough to fail the whole probe.
TEST_F(LockedBufferTest, APointerOutsideTheApplicationFailsWithoutTouchingTheBuffer) {
    std::vector<unsigned char> app(4096, 0x11);
    std::vector<unsigned char> kernelOnly(4096, 0x22);
    platform::UserMemoryRegistration registration(kApp, app.data(), app.size());
    platform::CallerContextScope caller(UserMode, kApp);
    size_t blocks = platform::PoolOutstandingTotal();

    EXPECT_EQ(locked->Lock(kernelOnly.data(), 16), nullptr);
    // A range that starts inside the application's memory but runs past it.
    EXPECT_EQ(locked->Lock(app.data() + 4000, 200), nullptr);
    EXPECT_FALSE(locked->IsLocked());
    EXPECT_EQ(platform::PoolOutstandingTotal(), blocks); // the MDLs were freed
    for (unsigned char byte : kernelOnly) ASSERT_EQ(byte, 0x22);
    for (unsigned char byte : app) ASSERT_EQ(byte, 0x11);
    // The faults were caught inside Lock, and no exception frame may stay active after it returns.
    EXPECT_EQ(platform::seh::ActiveFrameCount(), 0);
}

TEST_F(LockedBufferTest, ReadOnlyApplicationMemoryCannotBeLockedForModification) {
    std::vector<unsigned char> app(4096, 0x11);
    // The last argument makes the memory read-only. Lock asks for modify access, so the probe
    // fails although the application owns the range.
    platform::UserMemoryRegistration registration(kApp, app.data(), app.size(), false);
    platform::CallerContextScope caller(UserMode, kApp);
    EXPECT_EQ(locked->Lock(app.data(), 16), nullptr);
}

TEST_F(LockedBufferTest, NullAddressZeroLengthAndRaisedCallersAreRefused) {
    std::vector<unsigned char> buffer(64);
    EXPECT_EQ(locked->Lock(nullptr, 64), nullptr);
    EXPECT_EQ(locked->Lock(buffer.data(), 0), nullptr);
    // Raised last, so that the two calls above are refused for their arguments and not for the
    // IRQL.
    IrqlScope device(PROFILE_LEVEL);
    EXPECT_EQ(locked->Lock(buffer.data(), 64), nullptr);
}

TEST_F(LockedBufferTest, ReleaseFreesTheCopyBufferAndUnlocksForgottenPages) {
    std::vector<unsigned char> buffer(64);
    PVOID copy = AllocZeroed(128);
    ASSERT_NE(copy, nullptr);
    locked->AttachCopyBuffer(copy);
    ASSERT_NE(locked->Lock(buffer.data(), 64), nullptr);
    EXPECT_EQ(locked->Status(), 0u);
    // Unlock is left out on purpose: Release has to unlock the pages itself.
    locked->Release();
    EXPECT_EQ(locked->Status(), RES_NOT_INITIALIZED);
    EXPECT_EQ(locked->CopyBuffer(), nullptr);
    EXPECT_EQ(locked->LockedBytes(), 0u);
    EXPECT_FALSE(locked->IsLocked());
}

TEST_F(LockedBufferTest, DeletingALockedObjectLeavesNoLockedPages) {
    std::vector<unsigned char> buffer(64);
    ASSERT_NE(locked->Lock(buffer.data(), 64), nullptr);
    delete locked;
    // Keeps TearDown from deleting the object twice; its count checks then show that the
    // destructor unlocked the pages.
    locked = nullptr;
}
} // namespace
