// The PBDA event queues on their own: refusal while disabled, firing in
// queue order, completion by number, drains, and the update queue's single
// outstanding notification. No application is registered, so firing moves
// records without signalling anything.
#include "driver/streaming/PbdaEventManager.h"

#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/testing/KernelHooks.h"
#include "platform/testing/PoolHooks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

// Differs from PBDA_UPDATE_EVENT_ID, so a test can tell a posted notification from the records it
// queued itself.
const GUID kKind = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// An owner that carries both queues and wires them as Fire expects: each queue points back to this
// object for the lock, and the event queue is registered as the place where update notifications
// go.
class TestOwner : public CPbdaEventOwner {
public:
    TestOwner() {
        events.SetOwner(this);
        updates.SetOwner(this);
        SetEventQueue(&events);
    }
    // Close takes the lock in the base class, so it has to run in this body, while the base and
    // both queues still exist. It also frees whatever a test left on the lists.
    ~TestOwner() {
        events.Close();
        updates.Close();
    }
    CPbdaEventQueue events;
    CPbdaUpdateQueue updates;
};

// Copies the record pointers in list order and unlinks nothing, so the result goes stale once a
// record is completed or drained.
std::vector<PbdaEventRecord*> Records(PLIST_ENTRY list) {
    std::vector<PbdaEventRecord*> records;
    for (PLIST_ENTRY entry = list->Flink; entry != list; entry = entry->Flink)
        records.push_back(CONTAINING_RECORD(entry, PbdaEventRecord, links));
    return records;
}

class PbdaEventManagerTest : public ocq::frame_test::PoolCheckedTest {
protected:
    // Runs before the fixture's members are destroyed, so a test that leaves records on a queue
    // must reset owner_ first; otherwise they would still count as outstanding here.
    void TearDown() override {
        EXPECT_EQ(0u, ocq::platform::PoolOutstandingCount(PBDA_POOL_TAG));
        PoolCheckedTest::TearDown();
    }
    // Holds the owner's lock around QueueEvent, as the queues require: CPbdaEventQueue::Fire
    // releases that lock and takes it again, so it must be held on entry.
    NTSTATUS Queue(CEventManager& queue, PbdaEventRecord* record) {
        owner_->Lock();
        const NTSTATUS status = queue.QueueEvent(record);
        owner_->Unlock();
        return status;
    }
    // Held by pointer so that a test can destroy the owner, and with it the queued records, ahead
    // of the pool check.
    std::unique_ptr<TestOwner> owner_ = std::make_unique<TestOwner>();
};

TEST_F(PbdaEventManagerTest, ARecordQueuedWhileTheEventIsDisabledIsRefusedAndStaysTheCallers) {
    const UCHAR payload[] = {1, 2, 3};
    PbdaEventRecord* record = CreateEventRecord(kKind, sizeof(payload), payload);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(3u, record->payloadLength);
    EXPECT_EQ(0u, record->sequence);
    EXPECT_EQ(3, record->Payload()[2]);

    ocq::platform::DbgPrintClear();
    // Nothing has called SetEnabled, so QueueEvent returns before it touches a list.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Queue(owner_->events, record));
    char expected[96];
    std::snprintf(expected, sizeof(expected), "CEventManager::QueueEvent  this %p failed\n", (void*)&owner_->events);
    EXPECT_EQ(expected, ocq::platform::DbgPrintOutput());
    EXPECT_TRUE(Records(owner_->events.PendingList()).empty());
    EXPECT_TRUE(Records(owner_->events.FiredList()).empty());
    EXPECT_FALSE(owner_->events.IsFired());
    FreeEventRecord(record);
}

TEST_F(PbdaEventManagerTest, RecordsFireInQueueOrderAndCompleteByTheirNumber) {
    owner_->events.SetEnabled(true);
    PbdaEventRecord* first = CreateEventRecord(kKind, 0, nullptr);
    PbdaEventRecord* second = CreateEventRecord(kKind, 0, nullptr);
    ocq::platform::DbgPrintClear();
    ASSERT_EQ(STATUS_SUCCESS, Queue(owner_->events, first));
    ASSERT_EQ(STATUS_SUCCESS, Queue(owner_->events, second));
    char expected[200];
    std::snprintf(expected, sizeof(expected),
                  "CEventManager::QueueEvent  Queued this %p\nCEventManager::QueueEvent Firing Event this %p\n",
                  (void*)&owner_->events, (void*)&owner_->events);
    // Each successful call prints both lines, so two calls give the pair twice.
    EXPECT_EQ(std::string(expected) + expected, ocq::platform::DbgPrintOutput());
    // Each call moved its own record from pending to fired, which keeps the order of queueing.
    EXPECT_EQ((std::vector<PbdaEventRecord*>{first, second}), Records(owner_->events.FiredList()));
    EXPECT_TRUE(owner_->events.IsFired());

    // Number 5 is carried by nobody; 0 names no fetched record.
    second->sequence = 4;
    owner_->Lock();
    owner_->events.Complete(nullptr, 5, 0);
    owner_->events.Complete(nullptr, 0, 0);
    owner_->Unlock();
    EXPECT_EQ((std::vector<PbdaEventRecord*>{first, second}), Records(owner_->events.FiredList()));
    owner_->Lock();
    owner_->events.Complete(nullptr, 4, 0);
    owner_->Unlock();
    EXPECT_EQ((std::vector<PbdaEventRecord*>{first}), Records(owner_->events.FiredList()));
    // The flag is down although first is still on the fired list, because Complete checks whether
    // the pending list is empty, and firing had already emptied it.
    EXPECT_FALSE(owner_->events.IsFired());

    // Draining frees the pending records and disables; closing frees the rest.
    owner_->Lock();
    owner_->events.DrainPending();
    owner_->Unlock();
    EXPECT_FALSE(owner_->events.IsEnabled());
    // The one record left is first: it sits on the fired list, which DrainPending does not touch.
    EXPECT_EQ(1u, ocq::platform::PoolOutstandingCount(PBDA_POOL_TAG));
    owner_.reset();
}

TEST_F(PbdaEventManagerTest, AnUpdateWhileANotificationIsOutstandingPostsNoSecondOne) {
    owner_->events.SetEnabled(true);
    owner_->updates.SetEnabled(true);
    // The length of 4 covers the three letters and the terminating null.
    PbdaEventRecord* first = CreateEventRecord(kKind, 4, "abc");
    PbdaEventRecord* second = CreateEventRecord(kKind, 4, "def");
    ASSERT_EQ(STATUS_SUCCESS, Queue(owner_->updates, first));
    ASSERT_EQ(STATUS_SUCCESS, Queue(owner_->updates, second));
    // The first update finds the fired flag at 0 and posts a notification, which the event queue
    // fires at once. The second finds the flag at 1 and frees its spare notification.
    const auto notifications = Records(owner_->events.FiredList());
    ASSERT_EQ(1u, notifications.size());
    EXPECT_EQ(PBDA_UPDATE_EVENT_ID, notifications[0]->eventId);
    EXPECT_EQ(0u, notifications[0]->payloadLength);
    // Firing an update moves nothing, so both records wait on the pending list until they are
    // completed.
    EXPECT_EQ((std::vector<PbdaEventRecord*>{first, second}), Records(owner_->updates.PendingList()));
    // Two updates and one notification, nothing else.
    EXPECT_EQ(3u, ocq::platform::PoolOutstandingCount(PBDA_POOL_TAG));

    // Completing by the record itself; the fired flag clears with the last.
    owner_->Lock();
    owner_->updates.Complete(first, 0, 0);
    owner_->Unlock();
    // second is still pending, so the flag stays up.
    EXPECT_TRUE(owner_->updates.IsFired());
    owner_->Lock();
    owner_->updates.Complete(second, 0, 0);
    owner_->Unlock();
    EXPECT_FALSE(owner_->updates.IsFired());

    // A refused notification takes the update out again and leaves it to the
    // caller.
    owner_->events.SetEnabled(false);
    PbdaEventRecord* third = CreateEventRecord(kKind, 0, nullptr);
    // With the flag cleared, Fire tries to post a new notification. The disabled event queue
    // refuses it, and that status comes back through the update queue's own QueueEvent.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Queue(owner_->updates, third));
    EXPECT_TRUE(Records(owner_->updates.PendingList()).empty());
    FreeEventRecord(third);
    // The earlier notification is still on the event queue's fired list; closing the queues frees
    // it.
    owner_.reset();
}

// An update whose notification the event queue refused left nothing
// signalled: the next update, once the event queue takes records again,
// posts its notification.
TEST_F(PbdaEventManagerTest, ARefusedNotificationDoesNotHoldBackTheNextOne) {
    owner_->updates.SetEnabled(true);
    PbdaEventRecord* refused = CreateEventRecord(kKind, 4, "abc");
    // The update queue is enabled but the event queue is not, so the refusal comes from the nested
    // QueueEvent.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Queue(owner_->updates, refused));
    FreeEventRecord(refused);
    EXPECT_FALSE(owner_->updates.IsFired());

    owner_->events.SetEnabled(true);
    // The queue owns this record once the call succeeds, so the test keeps no pointer to it.
    ASSERT_EQ(STATUS_SUCCESS, Queue(owner_->updates, CreateEventRecord(kKind, 4, "def")));
    EXPECT_TRUE(owner_->updates.IsFired());
    ASSERT_EQ(1u, Records(owner_->events.FiredList()).size());
    EXPECT_EQ(PBDA_UPDATE_EVENT_ID, Records(owner_->events.FiredList())[0]->eventId);
    owner_.reset();
}

// Clearing leaves nothing outstanding: after the application registers
// again, the next update posts its notification.
TEST_F(PbdaEventManagerTest, AClearedUpdateQueueNotifiesAgain) {
    owner_->events.SetEnabled(true);
    owner_->updates.SetEnabled(true);
    ASSERT_EQ(STATUS_SUCCESS, Queue(owner_->updates, CreateEventRecord(kKind, 4, "abc")));
    ASSERT_TRUE(owner_->updates.IsFired());
    owner_->Lock();
    // The notification lies on this queue's fired list and the update on the other's pending list,
    // so both need clearing for the pool count to reach 0.
    owner_->events.Clear();
    owner_->updates.Clear();
    owner_->Unlock();
    EXPECT_FALSE(owner_->updates.IsFired());
    EXPECT_EQ(0u, ocq::platform::PoolOutstandingCount(PBDA_POOL_TAG));

    // Clear went through DrainPending, which disabled both queues, so each must be enabled again
    // before it accepts a record.
    owner_->events.SetEnabled(true);
    owner_->updates.SetEnabled(true);
    ASSERT_EQ(STATUS_SUCCESS, Queue(owner_->updates, CreateEventRecord(kKind, 4, "def")));
    // The earlier notification was freed, so the one found here was posted by the second update.
    EXPECT_EQ(1u, Records(owner_->events.FiredList()).size());
    owner_.reset();
}

} // namespace
