// The HDMI event sources: the shared slots with their refusals, the two
// client slots, Fire by event id, the tick registration with the dispatcher
// link, and each model's Open.
#include "driver/components/hdmi/HdmiEventSource.h"

#include <vector>

#include "driver/components/hdmi/HdmiPathBinding.h"
#include "driver/components/hdmi/HdmiSourceOps.h"
#include "driver/components/hdmi/HdmiVariants.h"
#include "driver/components/hdmi/Model2Receiver.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/frame/tests/FrameTestSupport.h"

namespace ocq::hdmi_test {
namespace {

// The arguments of one callback. The defaulted comparison lets a test compare a whole list of
// calls, order included.
struct Call {
    HdmiReceiverOps* receiver;
    ULONG eventId;
    PVOID context;
    ULONG value;
    bool operator==(const Call&) const = default;
};
// Global because a client callback is a plain function pointer and cannot carry a capture; SetUp
// empties it for each test.
std::vector<Call> g_calls;

void Client(HdmiReceiverOps* receiver, ULONG eventId, PVOID context, ULONG value) {
    g_calls.push_back({receiver, eventId, context, value});
}

// The dispatcher link: answers SetMode with a set result and records the value.
struct FakeLink {
    // Must stay the first member: SetMode gets a pointer to this table and casts it back to the
    // FakeLink around it.
    HdmiSourceOps table{};
    RESULT result = RES_OK;
    std::vector<ULONG> values;
    FakeLink() {
        // Of the arguments only the last is recorded; AddClient passes the event id there. A
        // lambda without captures converts to the function pointer the table needs.
        table.SetMode = [](HdmiSourceOps* t, ULONG, ULONG, ULONG value) -> RESULT {
            auto* self = reinterpret_cast<FakeLink*>(t);
            self->values.push_back(value);
            return self->result;
        };
    }
};

class HdmiEventSourceTest : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        g_calls.clear();
        // Model 3 is used because its Open registers no client, which leaves both slots free for
        // the tests' own.
        ASSERT_EQ(HdmiEventSource_Create3(&source, payload, 1), RES_OK);
        binding = {&receiver, &source, nullptr, &link.table};
    }
    void TearDown() override {
        // Closed before the base class's teardown, so that the state and its records are already
        // freed when that runs. State is null if the filler failed.
        if (source.State) {
            EXPECT_EQ(source.Close(&source), RES_OK);
        }
        PoolCheckedTest::TearDown();
    }

    // The fillers test this pointer for null and do not read the byte.
    const UCHAR payload[1] = {0};
    HdmiEventSourceOps source{};
    HdmiReceiverOps receiver{};
    FakeLink link;
    HdmiPathBinding binding{};
};

TEST_F(HdmiEventSourceTest, TheSharedSlotsRefuseMissingTablesAndState) {
    // Has no state, so calls on it pass the table check and reach the state check behind it.
    HdmiEventSourceOps empty{};
    EXPECT_EQ(HdmiEventSource_Create1(nullptr, payload, 1), RES_NULL_TABLE);
    // Refused before anything is allocated, so the table stays without state for the checks below.
    EXPECT_EQ(HdmiEventSource_Create2(&empty, nullptr, 1), RES_NULL_TABLE);
    EXPECT_EQ(HdmiEventSource_Close(nullptr), RES_NULL_TABLE);
    EXPECT_EQ(HdmiEventSource_Close(&empty), RES_NOT_INITIALIZED);
    EXPECT_EQ(HdmiEventSource_IsOpen(nullptr), RES_NULL_TABLE);
    EXPECT_EQ(HdmiEventSource_IsOpen(&empty), RES_NOT_INITIALIZED);
    EXPECT_EQ(HdmiEventSource_HasState(nullptr), RES_INVALID_ARG);
    EXPECT_EQ(HdmiEventSource_Fire(nullptr, 0), RES_INVALID_ARG);
    EXPECT_EQ(HdmiEventSource_Fire(&empty, 0), RES_NOT_INITIALIZED);
    EXPECT_EQ(HdmiEventSource_AddClient(&source, nullptr, 0, nullptr, nullptr), RES_INVALID_ARG);
    EXPECT_EQ(HdmiEventSource_AddClient(&empty, nullptr, 0, Client, nullptr), RES_NOT_INITIALIZED);
    EXPECT_EQ(source.Unsupported(&source), RES_INVALID_ARG);
    EXPECT_EQ(source.IsOpen(&source), RES_OK);
    EXPECT_EQ(source.Reserved3(&source), RES_OK);
    // Opens: a missing binding, receiver or dispatcher link.
    EXPECT_EQ(source.Open(&source, nullptr), RES_NULL_TABLE);
    // The receiver is missing here; the next binding has a receiver but no dispatcher link. Both
    // are refused before the state is changed.
    HdmiPathBinding partial{nullptr, &source, nullptr, &link.table};
    EXPECT_EQ(source.Open(&source, &partial), RES_NOT_INITIALIZED);
    partial = {&receiver, &source, nullptr, nullptr};
    EXPECT_EQ(source.Open(&source, &partial), RES_NOT_INITIALIZED);
    // Every model's source is listed; sub-type 1 shares the first.
    for (ULONG model : {0u, 1u, 2u, 3u, 4u}) {
        const HdmiEventSourceVariant* variant = HdmiEventSourceVariant_Find(model);
        ASSERT_NE(variant, nullptr);
        EXPECT_NE(variant->Create, nullptr);
    }
    EXPECT_EQ(HdmiEventSourceVariant_Find(5), nullptr);
}

TEST_F(HdmiEventSourceTest, FireCallsTheClientsOfTheEventInSlotOrder) {
    ASSERT_EQ(source.Open(&source, &binding), RES_OK);
    // Their addresses serve as contexts that tell the two clients apart; the values are not used.
    int a = 0, b = 0;
    ASSERT_EQ(source.AddClient(&source, nullptr, HDMI_EVENT_INTERRUPT, Client, &a), RES_OK);
    ASSERT_EQ(source.AddClient(&source, nullptr, HDMI_EVENT_INTERRUPT, Client, &b), RES_OK);
    EXPECT_EQ(source.Fire(&source, 5), RES_OK);
    EXPECT_TRUE(g_calls.empty()) << "nobody registered event 5";
    EXPECT_EQ(source.Fire(&source, HDMI_EVENT_INTERRUPT), RES_OK);
    // The context order shows that slot 0 is called before slot 1, and the receiver is the one
    // Open took from the binding.
    EXPECT_EQ(g_calls, (std::vector<Call>{{&receiver, 0, &a, 0}, {&receiver, 0, &b, 0}}));
    // One interrupt was fired: the two clients do not count twice, and event 5 does not count.
    EXPECT_EQ(HdmiEventSource_InterruptsFired(&source), 1u);
    EXPECT_TRUE(link.values.empty()) << "only the tick goes to the dispatcher";

    // Both slots taken: a third client is refused and leaves no record.
    EXPECT_EQ(source.AddClient(&source, nullptr, HDMI_EVENT_INTERRUPT, Client, nullptr), RES_BUSY);
}

TEST_F(HdmiEventSourceTest, TheTickIsRegisteredWithTheDispatcherAndAFailureFreesTheClient) {
    ASSERT_EQ(source.Open(&source, &binding), RES_OK);
    link.result = RES_NOT_INITIALIZED;
    EXPECT_EQ(source.AddClient(&source, nullptr, HDMI_EVENT_TICK, Client, nullptr), RES_NOT_INITIALIZED);
    // An address that is never dereferenced, used as a marker: it shows whether AddClient wrote
    // the handle.
    HdmiClientRecord* handle = reinterpret_cast<HdmiClientRecord*>(8);
    EXPECT_EQ(source.AddClient(&source, &handle, HDMI_EVENT_TICK, Client, nullptr), RES_NOT_INITIALIZED);
    EXPECT_EQ(handle, nullptr);
    // Both attempts reached the link with id 16, so the refusal came from there and not from a
    // full client table.
    EXPECT_EQ(link.values, (std::vector<ULONG>{16, 16}));
    source.Fire(&source, HDMI_EVENT_TICK);
    // Neither failed client is left in a slot.
    EXPECT_TRUE(g_calls.empty());

    link.result = RES_OK;
    handle = reinterpret_cast<HdmiClientRecord*>(8);
    // Would be RES_BUSY had the two failed attempts kept their slots.
    ASSERT_EQ(source.AddClient(&source, &handle, HDMI_EVENT_TICK, Client, nullptr), RES_OK);
    EXPECT_EQ(handle, reinterpret_cast<HdmiClientRecord*>(8)) << "not written on success";
    source.Fire(&source, HDMI_EVENT_TICK);
    // One call, from the client just added.
    EXPECT_EQ(g_calls.size(), 1u);
    // Without a dispatcher link the tick cannot be registered.
    HdmiEventSourceOps other{};
    // This source is never opened, so it has no link.
    ASSERT_EQ(HdmiEventSource_Create3(&other, payload, 1), RES_OK);
    EXPECT_EQ(other.AddClient(&other, nullptr, HDMI_EVENT_TICK, Client, nullptr), RES_NOT_INITIALIZED);
    // TearDown closes only the fixture's source, so this one is closed here.
    EXPECT_EQ(other.Close(&other), RES_OK);
}

TEST_F(HdmiEventSourceTest, EachModelsOpen) {
    // Model 3 keeps the binding and registers nothing.
    ASSERT_EQ(source.Open(&source, &binding), RES_OK);
    source.Fire(&source, HDMI_EVENT_INTERRUPT);
    source.Fire(&source, HDMI_EVENT_TICK);
    EXPECT_TRUE(g_calls.empty());

    // Model 4 writes itself into the binding.
    HdmiEventSourceOps model4{};
    ASSERT_EQ(HdmiEventSource_Create4(&model4, payload, 1), RES_OK);
    // The event source entry starts null, so the comparison below proves that Open wrote it.
    HdmiPathBinding other{&receiver, nullptr, nullptr, &link.table};
    ASSERT_EQ(model4.Open(&model4, &other), RES_OK);
    EXPECT_EQ(other.eventSource, &model4);
    EXPECT_EQ(model4.Close(&model4), RES_OK);

    // Model 2 clears the receiver's count and counts every interrupt.
    Model2ReceiverState state{};
    // Any start value other than 0 would do: it makes the clearing by Open visible.
    state.InterruptCount = 9;
    HdmiReceiverOps model2Receiver{};
    model2Receiver.State = &state;
    HdmiEventSourceOps model2{};
    ASSERT_EQ(HdmiEventSource_Create2(&model2, payload, 1), RES_OK);
    // Has to name model2 as its event source, since Open registers the interrupt client through
    // that entry.
    HdmiPathBinding binding2{&model2Receiver, &model2, nullptr, &link.table};
    ASSERT_EQ(model2.Open(&model2, &binding2), RES_OK);
    EXPECT_EQ(state.InterruptCount, 0);
    model2.Fire(&model2, HDMI_EVENT_INTERRUPT);
    model2.Fire(&model2, HDMI_EVENT_INTERRUPT);
    EXPECT_EQ(state.InterruptCount, 2);
    model2.Fire(&model2, HDMI_EVENT_TICK);
    // Model 2 has no tick client, so the count stays at the 2 interrupts.
    EXPECT_EQ(state.InterruptCount, 2);
    EXPECT_EQ(model2.Close(&model2), RES_OK);
}

} // namespace
} // namespace ocq::hdmi_test
