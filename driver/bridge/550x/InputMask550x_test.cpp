// CInputMask550x: locked read-modify-writes of the shared input mask word.
#include "driver/bridge/550x/InputMask550x.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/bridge/tests/ServiceTestSupport.h"
#include "driver/frame/buses/Register.h"
#include "platform/testing/TestThread.h"

namespace {

using namespace ocq;

TEST(InputMask550x, PortMasksAndArguments) {
    EXPECT_EQ(0x111000u, CInputMask550x::PortMask(6));
    EXPECT_EQ(0x888000u, CInputMask550x::PortMask(9));
    EXPECT_EQ(0u, CInputMask550x::PortMask(5));
    bridge_test::TestOsServices os;
    CInputMask550x noRegister(nullptr, &os);
    EXPECT_EQ(RES_INVALID_ARG, noRegister.Status());
    EXPECT_EQ(RES_INVALID_ARG, noRegister.Set(1));
    os.failSpinLock = true;
    CRegister reg(nullptr, 0x12014, REGISTER_READ_WRITE);
    CInputMask550x noLock(&reg, &os);
    EXPECT_EQ(RES_NOT_INITIALIZED, noLock.Status());
}

// Four ports on four threads set and clear their own bits many times; no
// change of one is lost to another's read-modify-write.
TEST(InputMask550x, ConcurrentPortsKeepEachOthersBits) {
    bridge_test::Bridge550xFixture card;
    CRegister reg(card.Bus(), 0x12014, REGISTER_READ_WRITE);
    CInputMask550x mask(&reg, &card.os);
    ASSERT_EQ(RES_OK, mask.Status());
    card.model.Function().MemoryWrite(0, 0x12014, sim::AccessWidth::Dword, 0x5);
    // Test threads are registered before they start: virtual time cannot run
    // out under this thread's join while one of them has not started yet.
    std::vector<std::unique_ptr<platform::TestThread>> threads;
    for (ULONG port = 6; port <= 9; ++port) {
        threads.push_back(std::make_unique<platform::TestThread>("mask-port", [&mask, port] {
            for (int i = 0; i < 200; ++i) {
                mask.Set(CInputMask550x::PortMask(port));
                mask.Clear(CInputMask550x::PortMask(port));
            }
            mask.Set(CInputMask550x::PortMask(port));
        }));
    }
    for (auto& t : threads) t->Join();
    EXPECT_EQ(0xFFF000u | 0x5u, card.model.Global().Value(0x014));
}

} // namespace
