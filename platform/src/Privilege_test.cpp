// The caller's privileges: kernel-mode requests always pass, a user-mode
// caller passes only with the privilege granted to its process, and an
// application's rights follow it.
#include "platform/ks/client/KsClient.h"
#include "platform/nt.h"
#include "platform/testing/CallerContext.h"

#include <gtest/gtest.h>

using namespace ocq::platform;

namespace {

const LUID kLoadDriver = RtlConvertLongToLuid(SE_LOAD_DRIVER_PRIVILEGE);

// Asks the question as the given process: the scope sets the caller for the length of the call,
// and the same mode goes to the check.
bool HoldsLoadDriver(ProcessId process, KPROCESSOR_MODE mode) {
    CallerContextScope scope(mode, process);
    return SeSinglePrivilegeCheck(kLoadDriver, mode) == TRUE;
}

TEST(PrivilegeTest, KernelModePassesAndUserModeNeedsTheGrant) {
    EXPECT_TRUE(HoldsLoadDriver(kSystemProcess, KernelMode));
    EXPECT_TRUE(HoldsLoadDriver(61, KernelMode));
    EXPECT_FALSE(HoldsLoadDriver(61, UserMode));
    SetProcessPrivilege(61, SE_LOAD_DRIVER_PRIVILEGE, true);
    EXPECT_TRUE(HoldsLoadDriver(61, UserMode));
    // Process 62 was granted nothing, so this shows that the grant to 61 did not leak to it.
    EXPECT_FALSE(HoldsLoadDriver(62, UserMode)) << "the grant is the process's own";
    {
        CallerContextScope scope(UserMode, 61);
        // The neighbouring privilege number must fail, or a grant would cover more than the one
        // privilege named.
        EXPECT_FALSE(SeSinglePrivilegeCheck(RtlConvertLongToLuid(SE_LOAD_DRIVER_PRIVILEGE + 1), UserMode));
    }
    // Withdrawn again both to test removal and to leave process 61 without rights for later tests.
    SetProcessPrivilege(61, SE_LOAD_DRIVER_PRIVILEGE, false);
    EXPECT_FALSE(HoldsLoadDriver(61, UserMode));
}

TEST(PrivilegeTest, AnApplicationsRightsLastAsLongAsItDoes) {
    {
        ksclient::Application tool(63, ksclient::Rights::LoadDriver);
        EXPECT_TRUE(HoldsLoadDriver(63, UserMode));
        tool.SetRights(ksclient::Rights::Plain);
        EXPECT_FALSE(HoldsLoadDriver(63, UserMode));
        tool.SetRights(ksclient::Rights::LoadDriver);
        void* low = tool.AllocateLow(100);
        // The whole block, not just its start, must lie below 2 GiB.
        EXPECT_LT(reinterpret_cast<uintptr_t>(low) + 100, uintptr_t(0x80000000u));
        EXPECT_TRUE(IsUserMemory(63, low, 100, true));
    }
    // The application has gone out of scope while holding the right, so its end must have
    // withdrawn it.
    EXPECT_FALSE(HoldsLoadDriver(63, UserMode));
}

} // namespace
