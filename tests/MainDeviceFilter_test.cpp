// The main device filter end to end: the driver loaded through the Plug and
// Play manager on the "550x" and "5631" board profiles, the filter opened by
// its category as a tool does, by a tool that holds the load-driver
// privilege and by a plain application. Requests name their buffers by
// 32-bit addresses, so every buffer is the application's low memory.
//
// The infrared tests here put two recording decoder tables in the card's
// decoder list before the filter opens (in place of the 550x decoder chip's
// own, whose codes end to end are DecoderInfrared550x_test's).
#include "driver/components/infrared/IrDecoderOps.h"
#include "driver/card/DeviceObject.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/MainDeviceFilter.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "platform/testing/CallerContext.h"
#include "sim/board/Board550x.h"
#include "sim/board/Board5631.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace ocq {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsEvent;
using platform::ksclient::KsFilter;
using platform::ksclient::Rights;

// Gives the 32-bit form of an address for the request fields. The pointer has to come from the
// application's low memory; null is passed too, by requests without a buffer and by the checks of
// bad addresses.
int32_t Addr(const void* p) { return Application::Address32(p); }

// A tool's view of the filter: requests and buffers in its low memory.
class Tool {
public:
    // The rights are fixed here for the tool's whole life. Two tools on one card can thus differ
    // in nothing but process and privilege.
    Tool(platform::ProcessId id, Rights rights) : app_(id, rights) {}

    NTSTATUS Open(PDEVICE_OBJECT pdo) {
        auto links = platform::ksclient::ListInterfaces(KSCATEGORY_MAIN_DEVICE, pdo);
        // The device has to offer exactly one interface of the category. None, or more than one,
        // ends here instead of picking one at random.
        if (links.size() != 1) return STATUS_OBJECT_NAME_NOT_FOUND;
        return KsFilter::Open(app_, links[0].symbolicLink, &filter_);
    }
    // May be called again on a closed tool: the fixtures close both tools on tear-down even if the
    // test has already done so.
    void Close() { filter_.reset(); }
    // Needs a successful Open before it and no Close since, as it dereferences the filter pointer.
    KsFilter& Filter() { return *filter_; }
    Application& App() { return app_; }

    // A buffer of the tool holding the bytes (zero-filled to size).
    uint8_t* Buffer(std::vector<uint8_t> bytes, size_t size = 0) {
        // The larger of the two sizes counts, so Buffer({}, 65536) gives 65536 bytes and
        // Buffer({0x12, 0x34}) gives two. The memory belongs to app_; callers do not free it.
        auto* p = static_cast<uint8_t*>(app_.AllocateLow(std::max(size, bytes.size())));
        if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
        return p;
    }

    template <typename Request>
    NTSTATUS Send(const GUID& set, ULONG id, ULONG flags, Request request, const void* data, ULONG dataLength) {
        // The request is copied into low memory first, and its property header is filled in
        // afterwards, since the copy would overwrite it. The request builders can therefore leave
        // the header zero.
        auto* r = static_cast<Request*>(app_.AllocateLow(sizeof(Request)));
        *r = request;
        r->Property.Set = set;
        r->Property.Id = id;
        r->Property.Flags = flags;
        // At least one byte is allocated, so the data pointer is a real one even for a length of
        // 0.
        void* d = app_.AllocateLow(dataLength ? dataLength : 1);
        if (data) std::memcpy(d, data, dataLength);
        const NTSTATUS status = filter_->Property(r, sizeof(Request), d, dataLength);
        // Done whatever the status, so look at the status before using LastWord. At most 64 bytes
        // are kept, and a shorter answer leaves the bytes after it as an earlier request left
        // them.
        if (dataLength) std::memcpy(last_, d, std::min<ULONG>(dataLength, sizeof(last_)));
        return status;
    }
    template <typename Request>
    NTSTATUS Get(const GUID& set, ULONG id, Request request, ULONG dataLength) {
        return Send(set, id, KSPROPERTY_TYPE_GET, request, nullptr, dataLength);
    }
    template <typename Request>
    NTSTATUS Set(const GUID& set, ULONG id, Request request, const void* data, ULONG dataLength) {
        return Send(set, id, KSPROPERTY_TYPE_SET, request, data, dataLength);
    }
    // The data the last request returned.
    ULONG LastWord() const {
        // Takes four bytes whatever the answer's length. After a one-byte answer the upper three
        // are stale, and the caller has to mask them off.
        ULONG w;
        std::memcpy(&w, last_, 4);
        return w;
    }

    // Event data in the tool's memory (it names the event on disable).
    template <typename Data>
    Data* EventData() {
        return static_cast<Data*>(app_.AllocateLow(sizeof(Data)));
    }
    // The data has to stay in place after the call, since its address is what DisableEvent takes;
    // the request itself is a local that ends with this method.
    NTSTATUS Enable(const GUID& set, ULONG id, KSEVENTDATA* data, ULONG size, const KsEvent& event) {
        KSEVENT request{};
        request.Set = set;
        request.Id = id;
        return filter_->EnableEvent(&request, sizeof(request), data, size, event);
    }

private:
    // Declared before the filter, so it is destroyed after it: the filter closes while its
    // application still exists.
    Application app_;
    std::unique_ptr<KsFilter> filter_;
    uint8_t last_[64] = {};
};

// Requests.
ComponentCountRequest CountOf(ULONG type, USHORT subType, const uint8_t* result) {
    // The count comes back through the address inside the request, not as the property's data. It
    // is one byte wide.
    ComponentCountRequest r{};
    r.TypeMask = type;
    r.SubType = subType;
    r.ResultAddress = Addr(result);
    return r;
}

// For a read, data names the buffer to fill. A write passes null and 0 here and names its bytes in
// a CallerBufferRef sent as the property's data.
ComponentRegisterRequest ComponentRegister(ULONG type, USHORT subType, UCHAR ordinal, const uint8_t* sub,
                                           ULONG subLength, const uint8_t* data, ULONG dataLength) {
    ComponentRegisterRequest r{};
    r.TypeMask = type;
    r.SubType = subType;
    r.Ordinal = ordinal;
    r.SubAddress = {Addr(sub), subLength};
    r.Data = {Addr(data), dataLength};
    return r;
}

// Follows the same rule as ComponentRegister for reads and writes, but picks the bus and the
// device address directly instead of looking up a component.
BusRawRequest Raw(UCHAR bus, UCHAR device, const uint8_t* sub, ULONG subLength, const uint8_t* data,
                  ULONG dataLength) {
    BusRawRequest r{};
    r.BusIndex = bus;
    r.DeviceAddress = device;
    r.SubAddress = {Addr(sub), subLength};
    r.Data = {Addr(data), dataLength};
    return r;
}

GpioRequest Gpio(ULONG mask, UCHAR pin = 0) {
    GpioRequest r{};
    r.Enable = 1;
    r.Pin = pin;
    r.Mask = mask;
    return r;
}

// The card on a board profile, loaded and started, and two tools.
class MainDeviceCardTest : public card_test::StartedCardTest {
protected:
    // The registry has to be loaded before the driver starts. The model is passed in because each
    // board's fixture owns its own; this method hides the base's StartCard, hence the qualified
    // call.
    void StartCard(sim::PciFunction& model) {
        frame_test::LoadRegistry(card_test::kWindows7Registry);
        function_ = std::make_unique<sim::PlatformPciFunction>(model, 3, 0, 0);
        StartedCardTest::StartCard(*function_);
    }
    void TearDown() override {
        // The filters close before the card goes, so that the removal finds no open handle. The
        // count of locked buffers is taken after both, when no request can still be holding one.
        tool_.Close();
        plain_.Close();
        RemoveCard();
        EXPECT_EQ(0u, platform::LockedMdlCount()) << "every caller buffer is unlocked";
        StartedCardTest::TearDown();
    }
    // Both opens have to succeed: a plain application may open the filter, and the privilege is
    // checked later, on the individual requests.
    void OpenBoth() {
        ASSERT_EQ(STATUS_SUCCESS, tool_.Open(device_->PhysicalDeviceObject()));
        ASSERT_EQ(STATUS_SUCCESS, plain_.Open(device_->PhysicalDeviceObject()));
    }
    UCHAR Count(Tool& tool, ULONG type, USHORT subType) {
        // 0xEE stands in the result byte beforehand. If the request succeeded without writing a
        // count, 238 would come back and fail the comparison.
        uint8_t* result = tool.Buffer({0xEE});
        EXPECT_EQ(STATUS_SUCCESS, tool.Get(PROPSETID_COMPONENT_ACCESS, COMPONENT_ACCESS_COUNT,
                                           CountOf(type, subType, result), 1));
        return *result;
    }
    UCHAR Generation(Tool& tool) {
        uint8_t* result = tool.Buffer({0xEE});
        GenerationRequest r{};
        r.ResultAddress = Addr(result);
        EXPECT_EQ(STATUS_SUCCESS, tool.Get(PROPSETID_BUS_RAW, BUS_RAW_GENERATION, r, 1));
        return *result;
    }
    NTSTATUS EnableInterrupt(Tool& tool, UCHAR index, ULONG mode, const KsEvent& event,
                             BridgeInterruptEventData** out = nullptr) {
        auto* data = tool.EventData<BridgeInterruptEventData>();
        data->SourceIndex = index;
        // The source index goes in twice, here in the event data and below as the event's ID.
        data->Mode = mode;
        // Set before the enable, so the caller has the address that DisableEvent needs as soon as
        // the call returns.
        if (out) *out = data;
        return tool.Enable(EVENTSETID_BRIDGE_INTERRUPT, index, &data->Event, sizeof(*data), event);
    }

    // Created in StartCard, because the board model it wraps is not known to this base class.
    std::unique_ptr<sim::PlatformPciFunction> function_;
    Tool tool_{41, Rights::LoadDriver};
    Tool plain_{42, Rights::Plain};
};

// --- 550x --------------------------------------------------------------------------------

class MainDevice550xTest : public MainDeviceCardTest {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        StartCard(board_.Bridge().Function());
        OpenBoth();
    }
    // The bus that the tests name as index 0 in their raw requests; its log shows what reached the
    // wire.
    sim::I2cBus& Bus0() { return board_.Bridge().I2c(sim::Board550x::kTunerBus); }

    sim::Board550x board_;
};

TEST_F(MainDevice550xTest, CountsComponentsAndTellsTheGenerationToAnyCaller) {
    EXPECT_EQ(1, Count(plain_, sim::Board550x::kTypeTuner, sim::Board550x::kAnalogFrontEndType));
    // No match is an answer, not an error: the request succeeds with a count of 0.
    EXPECT_EQ(0, Count(plain_, sim::Board550x::kTypeTuner, 99)) << "no tuner of that front-end type";
    // Any shared type bit matches: the entries the directory holds.
    const ULONG demods = sim::Board550x::kTypeAnalogDemod | sim::Board550x::kTypeDigitalDemod;
    // Counted independently of the filter, by walking the card's directory from ID 0 until a
    // header is no longer found.
    int expected = 0;
    ComponentRecordHeader header;
    for (UCHAR id = 0; card_->GetComponentHeader(id, &header) == RES_OK; ++id)
        expected += (header.TypeMask & demods) && header.SubType == 0;
    // Keeps the comparison below from passing on an empty directory, and makes sure that more than
    // one entry is counted.
    EXPECT_LE(2, expected);
    EXPECT_EQ(expected, Count(plain_, demods, 0));
    // Tools that ask by the 5502's ID get the decoder records of sub-type 1.
    EXPECT_EQ(1, Count(plain_, 0x1, 0x5502));
    EXPECT_EQ(0, Count(plain_, 0x1, 0x5501));
    EXPECT_EQ(2, Generation(plain_));
}

TEST_F(MainDevice550xTest, RawBusReadReachesThePllTunerWithTheSubAddressMostSignificantFirst) {
    uint8_t* data = tool_.Buffer({}, 1);
    Bus0().Log().Clear();
    ASSERT_EQ(STATUS_SUCCESS, tool_.Get(PROPSETID_BUS_RAW, BUS_RAW_TRANSFER,
                                        Raw(0, sim::Board550x::kAnalogTunerAddress, nullptr, 0, data, 1), 8));
    char status[8];
    // The chip decides the byte's value, so the expected text is built from what was read: for
    // 0x48 the log has to be "S C3+ r48- P". The minus is the master's missing acknowledge, which
    // ends an I2C read.
    std::snprintf(status, sizeof(status), "r%02X-", data[0]);
    EXPECT_EQ("S C3+ " + std::string(status) + " P", Bus0().LogText());

    // The raw set reverses the caller's sub-address for the bus handle, whose
    // I2C view reverses it again: the chip sees the caller's order.
    const uint8_t* sub = tool_.Buffer({0x12, 0x34});
    Bus0().Log().Clear();
    tool_.Get(PROPSETID_BUS_RAW, BUS_RAW_TRANSFER, Raw(0, sim::Board550x::kAnalogTunerAddress, sub, 2, data, 1), 8);
    // The raw transfer has to open the log: the sub-address is written as 12 34, then a repeated
    // start turns to reading.
    EXPECT_EQ(0u, Bus0().LogText().find("S C2+ 12+ 34+ Sr C3+")) << Bus0().LogText();

    // Component access hands its bus handle the caller's order unchanged.
    Bus0().Log().Clear();
    tool_.Get(PROPSETID_COMPONENT_ACCESS, COMPONENT_ACCESS_REGISTER,
              ComponentRegister(sim::Board550x::kTypeTuner, sim::Board550x::kAnalogFrontEndType, 1, sub, 2, data, 1),
              8);
    // With the same two bytes the chip now sees 34 before 12. Both orders are deliberate; changing
    // the reversal in one path must not change the other. The text may stand anywhere in the log
    // here.
    EXPECT_NE(std::string::npos, Bus0().LogText().find("S C2+ 34+ 12+ Sr C3+")) << Bus0().LogText();
}

TEST_F(MainDevice550xTest, ComponentWriteGoesToTheChipThroughItsBus) {
    const uint8_t* sub = tool_.Buffer({0x0B});
    const uint8_t* bytes = tool_.Buffer({0x55});
    // A write names its bytes in this record, sent as the property's data, while the request's own
    // data field stays empty.
    const CallerBufferRef data{Addr(bytes), 1};
    Bus0().Log().Clear();
    ASSERT_EQ(STATUS_SUCCESS,
              tool_.Set(PROPSETID_COMPONENT_ACCESS, COMPONENT_ACCESS_REGISTER,
                        ComponentRegister(sim::Board550x::kTypeTuner, sim::Board550x::kAnalogFrontEndType, 1, sub, 1,
                                          nullptr, 0),
                        &data, sizeof(data)));
    // The sub-address and the byte follow each other in one transaction, without a stop between
    // them.
    EXPECT_NE(std::string::npos, Bus0().LogText().find("S C2+ 0B+ 55+ P")) << Bus0().LogText();
    // Ordinal 2 and a sub-type nobody has find nothing.
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES,
              tool_.Set(PROPSETID_COMPONENT_ACCESS, COMPONENT_ACCESS_REGISTER,
                        ComponentRegister(sim::Board550x::kTypeTuner, sim::Board550x::kAnalogFrontEndType, 2, sub, 1,
                                          nullptr, 0),
                        &data, sizeof(data)));
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES,
              tool_.Set(PROPSETID_COMPONENT_ACCESS, COMPONENT_ACCESS_REGISTER,
                        ComponentRegister(sim::Board550x::kTypeTuner, 99, 1, sub, 1, nullptr, 0), &data,
                        sizeof(data)));
}

TEST_F(MainDevice550xTest, GpioWritesShowInTheModelAndReadBack) {
    const ULONG output = 0, input = 0x20;
    ASSERT_EQ(STATUS_SUCCESS, tool_.Set(PROPSETID_BRIDGE_GPIO, BRIDGE_GPIO_DIRECTION, Gpio(0x20), &output, 4));
    EXPECT_EQ(0u, board_.Bridge().Gpio().Direction() & 0x20);
    const ULONG high = 0x20;
    ASSERT_EQ(STATUS_SUCCESS, tool_.Set(PROPSETID_BRIDGE_GPIO, BRIDGE_GPIO_LEVELS, Gpio(0x20), &high, 4));
    EXPECT_EQ(0x20u, board_.Bridge().Gpio().Output() & 0x20);
    // With a mask of 0 the direction request still returns the whole register, while the level
    // request below returns the line its mask names.
    ASSERT_EQ(STATUS_SUCCESS, tool_.Get(PROPSETID_BRIDGE_GPIO, BRIDGE_GPIO_DIRECTION, Gpio(0), 4));
    EXPECT_EQ(board_.Bridge().Gpio().Direction(), tool_.LastWord());
    ASSERT_EQ(STATUS_SUCCESS, tool_.Get(PROPSETID_BRIDGE_GPIO, BRIDGE_GPIO_LEVELS, Gpio(0x20), 4));
    EXPECT_EQ(0x20u, tool_.LastWord()) << "the driven level reads back";

    const UCHAR low = 0;
    ASSERT_EQ(STATUS_SUCCESS, tool_.Set(PROPSETID_BRIDGE_GPIO, BRIDGE_GPIO_PIN, Gpio(0, 5), &low, 1));
    EXPECT_EQ(0u, board_.Bridge().Gpio().Output() & 0x20);
    ASSERT_EQ(STATUS_SUCCESS, tool_.Get(PROPSETID_BRIDGE_GPIO, BRIDGE_GPIO_PIN, Gpio(0, 5), 1));
    // One byte was returned, so the rest of the word is left over from the request before and is
    // masked off.
    EXPECT_EQ(0u, tool_.LastWord() & 0xFF);

    ASSERT_EQ(STATUS_SUCCESS, tool_.Set(PROPSETID_BRIDGE_GPIO, BRIDGE_GPIO_DIRECTION, Gpio(0x20), &input, 4));
    EXPECT_EQ(0x20u, board_.Bridge().Gpio().Direction() & 0x20);
    // The value sent would turn the line into an output. The direction bit checked afterwards is
    // still 1, so the refused request changed nothing.
    GpioRequest disabled = Gpio(0x20);
    disabled.Enable = 0;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, tool_.Set(PROPSETID_BRIDGE_GPIO, BRIDGE_GPIO_DIRECTION, disabled, &output, 4));
    EXPECT_EQ(0x20u, board_.Bridge().Gpio().Direction() & 0x20);
}

// Line 5 is free on this board (the decoder's interrupt is line 10).
TEST_F(MainDevice550xTest, BridgeInterruptEventFollowsAnInputLine) {
    constexpr UCHAR kLine = 5;
    KsEvent event, other;
    // An output line cannot raise its vector.
    const ULONG output = 0, input = 1u << kLine;
    ASSERT_EQ(STATUS_SUCCESS, tool_.Set(PROPSETID_BRIDGE_GPIO, BRIDGE_GPIO_DIRECTION, Gpio(1u << kLine), &output, 4));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, EnableInterrupt(tool_, kLine, 0, event));
    ASSERT_EQ(STATUS_SUCCESS, tool_.Set(PROPSETID_BRIDGE_GPIO, BRIDGE_GPIO_DIRECTION, Gpio(1u << kLine), &input, 4));

    // Set before the event is enabled; otherwise the line could be away from its armed level
    // already and signal at once.
    board_.Bridge().Gpio().Pins().SetBoardLevel(kLine, false); // at its armed level (output bit 0)
    BridgeInterruptEventData* data = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, EnableInterrupt(tool_, kLine, 0, event, &data));
    EXPECT_EQ(0x2000000u, board_.Bridge().Interrupts().VectorConfig(33 + kLine) & 0x3000000u)
        << "vector 33 + line, mode 0";
    // A second registration of the source in another mode fails; source 16
    // is no GPIO line with a vector.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, EnableInterrupt(tool_, kLine, 1, other));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, EnableInterrupt(tool_, 16, 0, other));

    board_.Bridge().Gpio().Pins().SetBoardLevel(kLine, true);
    EXPECT_TRUE(event.Wait(100)) << "the line left its armed level";
    // Takes up all further signals until 5 ms pass without one, so that none of them can be
    // mistaken for a new one in the last check.
    while (event.Wait(5)) {
    }

    ASSERT_EQ(STATUS_SUCCESS, tool_.Filter().DisableEvent(&data->Event));
    // Vector 33 + 5 is 38, which is bit 6 of the second 32-bit enable word.
    EXPECT_EQ(0u, board_.Bridge().Interrupts().Enables(1) & (1u << (33 + kLine - 32)))
        << "the last event's removal unregisters the handler";
    // The line goes to its armed level and leaves it again, the same change that raised the event
    // before; now it has to stay silent.
    board_.Bridge().Gpio().Pins().SetBoardLevel(kLine, false);
    board_.Bridge().Gpio().Pins().SetBoardLevel(kLine, true);
    EXPECT_FALSE(event.Wait(50));
}

// The hardware released while a tool still holds the filter with a
// bridge-interrupt event enabled (a stop that comes without its query): the
// sink lets go of the interrupt controller before the
// controller goes, so the tool's later removal of the event and its close
// touch nothing that is gone.
TEST_F(MainDevice550xTest, HardwareReleasedUnderAnOpenFilterLeavesNoSinkOnTheGoneController) {
    constexpr UCHAR kLine = 5;
    KsEvent event;
    const ULONG input = 1u << kLine;
    ASSERT_EQ(STATUS_SUCCESS, tool_.Set(PROPSETID_BRIDGE_GPIO, BRIDGE_GPIO_DIRECTION, Gpio(1u << kLine), &input, 4));
    BridgeInterruptEventData* data = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, EnableInterrupt(tool_, kLine, 0, event, &data));
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SendPnpIrp(device_, IRP_MN_STOP_DEVICE, nullptr, nullptr, nullptr));
    // The event data outlives the controller, so the tool can still name the event. Removing it
    // has to succeed with the hardware gone.
    EXPECT_EQ(STATUS_SUCCESS, tool_.Filter().DisableEvent(&data->Event));
    // Closed inside the test, so that the filter's own clean-up also runs before the fixture
    // removes the card.
    tool_.Close();
}

TEST_F(MainDevice550xTest, PlainApplicationsReachNoHardware) {
    // The buffers are valid memory of the plain application itself, so a refusal comes from the
    // missing privilege and not from a bad address.
    const uint8_t* sub = plain_.Buffer({0x0B});
    const uint8_t* bytes = plain_.Buffer({0x55});
    const CallerBufferRef data{Addr(bytes), 1};
    // Taken before the requests, since the board's start-up values are not fixed here; the checks
    // at the end compare against them.
    const uint32_t direction = board_.Bridge().Gpio().Direction();
    const uint32_t levels = board_.Bridge().Gpio().Output();
    Bus0().Log().Clear();

    EXPECT_EQ(STATUS_ACCESS_DENIED,
              plain_.Set(PROPSETID_COMPONENT_ACCESS, COMPONENT_ACCESS_REGISTER,
                         ComponentRegister(sim::Board550x::kTypeTuner, sim::Board550x::kAnalogFrontEndType, 1, sub, 1,
                                           nullptr, 0),
                         &data, sizeof(data)));
    EXPECT_EQ(STATUS_ACCESS_DENIED, plain_.Set(PROPSETID_BUS_RAW, BUS_RAW_TRANSFER,
                                               Raw(0, sim::Board550x::kAnalogTunerAddress, sub, 1, nullptr, 0),
                                               &data, sizeof(data)));
    const ULONG value = 0;
    EXPECT_EQ(STATUS_ACCESS_DENIED, plain_.Set(PROPSETID_BRIDGE_GPIO, BRIDGE_GPIO_DIRECTION, Gpio(0xFF), &value, 4));
    EXPECT_EQ(STATUS_ACCESS_DENIED, plain_.Set(PROPSETID_BRIDGE_GPIO, BRIDGE_GPIO_LEVELS, Gpio(0xFF), &value, 4));
    KsEvent event;
    // Listening to a bridge interrupt needs the privilege as well. The status differs from the
    // STATUS_UNSUCCESSFUL that a privileged tool gets for an unsuitable line.
    EXPECT_EQ(STATUS_ACCESS_DENIED, EnableInterrupt(plain_, 5, 0, event));

    EXPECT_TRUE(Bus0().Log().Empty()) << Bus0().LogText();
    EXPECT_EQ(direction, board_.Bridge().Gpio().Direction());
    EXPECT_EQ(levels, board_.Bridge().Gpio().Output());
}

TEST_F(MainDevice550xTest, BadBuffersAreRefusedBeforeTheBus) {
    // The memory really exists in full, so the refusal is about the length: 65536 is one more than
    // 16 bits can hold.
    uint8_t* big = tool_.Buffer({}, 65536);
    const uint8_t* sub = tool_.Buffer({1, 2, 3, 4, 5});
    Bus0().Log().Clear();
    // Too long a buffer or sub-address.
    EXPECT_EQ(STATUS_INVALID_PARAMETER,
              tool_.Get(PROPSETID_BUS_RAW, BUS_RAW_TRANSFER,
                        Raw(0, sim::Board550x::kAnalogTunerAddress, nullptr, 0, big, 65536), 8));
    EXPECT_EQ(STATUS_INVALID_PARAMETER,
              tool_.Get(PROPSETID_BUS_RAW, BUS_RAW_TRANSFER,
                        Raw(0, sim::Board550x::kAnalogTunerAddress, sub, 5, big, 1), 8));
    // A buffer outside the tool's memory: -4096 sign-extends to the top of
    // the address space.
    ComponentRegisterRequest outside = ComponentRegister(sim::Board550x::kTypeTuner,
                                                         sim::Board550x::kAnalogFrontEndType, 1, sub, 1, big, 1);
    // Only the data address is spoilt; the component and the sub-address are good, so this is the
    // field that has to cause the refusal.
    outside.Data.Address = -4096;
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES,
              tool_.Get(PROPSETID_COMPONENT_ACCESS, COMPONENT_ACCESS_REGISTER, outside, 8));
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES,
              tool_.Get(PROPSETID_BUS_RAW, BUS_RAW_TRANSFER,
                        Raw(0, sim::Board550x::kAnalogTunerAddress, nullptr, 0, nullptr, 1), 8));
    // A null result address has to be caught as well, although a count involves no bus.
    uint8_t* result = nullptr;
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES,
              tool_.Get(PROPSETID_COMPONENT_ACCESS, COMPONENT_ACCESS_COUNT, CountOf(0x40, 51, result), 1));
    EXPECT_TRUE(Bus0().Log().Empty()) << Bus0().LogText();
    // The sub-address of the request with the outside buffer was valid, so whatever was locked
    // before the failure has to be unlocked again.
    EXPECT_EQ(0u, platform::LockedMdlCount());
}

// --- infrared code sets (recording decoders) ---------------------------------------------

struct RecordingDecoder {
    // State points back at this object, so a RecordingDecoder must not be copied or moved once
    // built. The fixture keeps its two in an array for that reason.
    IrDecoderOps ops{};
    // A copy of each client in the order of registration, refused ones included; Deliver calls the
    // last of them.
    std::vector<IrDecoderClient> started;
    int stopped = 0;
    RESULT startResult = RES_OK;

    RecordingDecoder() {
        ops.State = this;
        // The lambdas capture nothing, so they convert to the plain function pointers of the table
        // and find their decoder through State.
        ops.StartReceive = [](IrDecoderOps* t, const IrDecoderClient* client) -> RESULT {
            auto* self = static_cast<RecordingDecoder*>(t->State);
            self->started.push_back(*client);
            return self->startResult;
        };
        ops.StopReceive = [](IrDecoderOps* t) -> RESULT {
            ++static_cast<RecordingDecoder*>(t->State)->stopped;
            return RES_OK;
        };
    }
    // Needs at least one registration. Kind 1 is a received code, and the tests pass temporaries,
    // so the receiver has to copy the code before it returns.
    void Deliver(const IrDecoderCode& code) {
        const IrDecoderClient& c = started.back();
        c.ReceiveCallback(1, &code, c.ReceiveContext);
    }
};

class MainDeviceInfraredTest : public MainDevice550xTest {
protected:
    void SetUp() override {
        // The base fixture's SetUp is bypassed because it would open the filters before the
        // decoder list is exchanged.
        StartedCardTest::SetUp();
        StartCard(board_.Bridge().Function());
        // The two decoders stand in the card's list while the filter lives.
        saved_ = card_->irDecoders;
        // Allocated and freed through the driver's own pool functions, so the pool accounting of
        // the fixture stays balanced.
        items_ = static_cast<IrDecoderOps**>(AllocZeroed(2 * sizeof(IrDecoderOps*)));
        items_[0] = &decoders_[0].ops;
        items_[1] = &decoders_[1].ops;
        card_->irDecoders = {items_, 2, 2};
        OpenBoth();
    }
    void TearDown() override {
        // The filters close first, while the recording decoders are still listed, so their clients
        // can be unregistered. Then the card gets its own list back before the base fixture
        // removes it.
        tool_.Close();
        plain_.Close();
        card_->irDecoders = saved_;
        FreeMemory(items_);
        MainDevice550xTest::TearDown();
    }
    NTSTATUS EnableIr(Tool& tool, UCHAR notifier, USHORT protocol, const KsEvent& event,
                      IrCodeEventData** out = nullptr) {
        auto* data = tool.EventData<IrCodeEventData>();
        // The protocol asked for travels in the event data, next to the index of the notifier;
        // that index selects the decoder in the card's list.
        data->ClientParameter = protocol;
        data->NotifierIndex = notifier;
        if (out) *out = data;
        return tool.Enable(EVENTSETID_IR_CODE, 0, &data->Event, sizeof(*data), event);
    }
    NTSTATUS LastCode(Tool& tool, UCHAR notifier, uint8_t* buffer, ULONG length) {
        IrCodeRequest r{};
        r.NotifierIndex = notifier;
        r.BufferLength = length;
        r.BufferAddress = Addr(buffer);
        // The code goes into the caller's buffer, and the four bytes of property data carry its
        // length, which the tests read with LastWord.
        return tool.Get(PROPSETID_IR_CODE, IR_CODE_LAST, r, 4);
    }

    RecordingDecoder decoders_[2];
    IrDecoderList saved_{};
    IrDecoderOps** items_ = nullptr;
};

TEST_F(MainDeviceInfraredTest, EnablingANotifierRegistersItsClientAndACodeSignalsTheEvent) {
    KsEvent event;
    ASSERT_EQ(STATUS_SUCCESS, EnableIr(plain_, 0, IR_PROTOCOL_RC5, event));
    ASSERT_EQ(1u, decoders_[0].started.size());
    const IrDecoderClient& client = decoders_[0].started[0];
    EXPECT_EQ(IR_PROTOCOL_RC5, client.Protocol);
    EXPECT_NE(nullptr, client.ReceiveCallback);
    EXPECT_NE(nullptr, client.ReceiveContext);
    EXPECT_EQ(1u, client.ReceiveEnable);
    // One callback and one context serve both directions; the first argument of the call tells a
    // received code from a finished transmission.
    EXPECT_EQ(client.ReceiveCallback, client.TransmitCallback);
    EXPECT_EQ(client.ReceiveContext, client.TransmitContext);
    EXPECT_EQ(0u, client.TransmitMode);
    // Notifier 0 belongs to the first decoder, so the second must not hear of the registration.
    EXPECT_TRUE(decoders_[1].started.empty());
    KsEvent again;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, EnableIr(plain_, 0, IR_PROTOCOL_RC5, again)) << "already enabled";
    EXPECT_EQ(STATUS_UNSUCCESSFUL, EnableIr(plain_, 2, IR_PROTOCOL_RC5, again)) << "no third decoder";

    decoders_[0].Deliver({IR_PROTOCOL_RC5, 0x1E, 0x0C, 1, 0});
    EXPECT_TRUE(event.Wait(10));
    // A kind-2 callback (a finished transmission) signals nothing.
    const IrDecoderCode sent{IR_PROTOCOL_RC5, 1, 2, 0, 0};
    // The transmission's code differs from the received one, and the stored code checked below is
    // still the received one, so kind 2 must not overwrite it.
    client.TransmitCallback(2, &sent, client.TransmitContext);
    EXPECT_FALSE(event.IsSignalled());

    // RC-5 reports 24 bytes: the 20 stored ones and zeros, never other memory.
    uint8_t* buffer = plain_.Buffer(std::vector<uint8_t>(32, 0xAA));
    ASSERT_EQ(STATUS_SUCCESS, LastCode(plain_, 0, buffer, 32));
    EXPECT_EQ(24u, plain_.LastWord());
    IrDecoderCode code;
    std::memcpy(&code, buffer, sizeof(code));
    EXPECT_EQ(0x1Eu, code.Address);
    EXPECT_EQ(0x0Cu, code.Command);
    EXPECT_EQ(std::vector<uint8_t>(4, 0), std::vector<uint8_t>(buffer + 20, buffer + 24));
    // The buffer was filled with 0xAA, so this byte shows that writing stopped after exactly 24.
    EXPECT_EQ(0xAA, buffer[24]);
    // 20 bytes would hold the stored code itself, but the length that counts is the one reported.
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, LastCode(plain_, 0, buffer, 20)) << "24 bytes do not fit";
    EXPECT_EQ(STATUS_UNSUCCESSFUL, LastCode(plain_, 1, buffer, 32)) << "notifier 1 is not enabled";

    // The client registered for RC-5, yet the length becomes 28: it follows the protocol of the
    // delivered code, not that of the registration.
    decoders_[0].Deliver({IR_PROTOCOL_RC6_MODE0, 0, 0x20, 0, 0x80});
    ASSERT_EQ(STATUS_SUCCESS, LastCode(plain_, 0, buffer, 32));
    EXPECT_EQ(28u, plain_.LastWord());
}

TEST_F(MainDeviceInfraredTest, RemovingOneEventUnregistersItsOwnNotifierOnly) {
    KsEvent first, second;
    IrCodeEventData* secondData = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, EnableIr(plain_, 0, IR_PROTOCOL_RC5, first));
    ASSERT_EQ(STATUS_SUCCESS, EnableIr(plain_, 1, IR_PROTOCOL_RC6_MODE0, second, &secondData));
    // The second event is removed first, so a removal that stopped notifier 0 regardless, or both,
    // would show in the counts below.
    ASSERT_EQ(STATUS_SUCCESS, plain_.Filter().DisableEvent(&secondData->Event));
    EXPECT_EQ(0, decoders_[0].stopped);
    EXPECT_EQ(1, decoders_[1].stopped);
    decoders_[0].Deliver({IR_PROTOCOL_RC5, 1, 1, 0, 0});
    EXPECT_TRUE(first.Wait(10)) << "the first notifier still reports";

    // Closing the filter unregisters the notifier still enabled.
    plain_.Close();
    EXPECT_EQ(1, decoders_[0].stopped);
    // Still 1: closing must not stop a notifier that was unregistered before.
    EXPECT_EQ(1, decoders_[1].stopped);
}

// A new registration starts with no code: the code received under the
// previous one (another client, maybe another protocol and size) is not
// reported as the new client's.
TEST_F(MainDeviceInfraredTest, ReEnablingANotifierForgetsThePreviousCode) {
    KsEvent event;
    IrCodeEventData* data = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, EnableIr(plain_, 0, IR_PROTOCOL_RC6_MODE0, event, &data));
    // Leaves a stored code with a 28-byte report behind, which differs from an RC-5 report in both
    // content and length.
    decoders_[0].Deliver({IR_PROTOCOL_RC6_MODE0, 0x1E, 0x0C, 1, 0});
    ASSERT_EQ(STATUS_SUCCESS, plain_.Filter().DisableEvent(&data->Event));

    KsEvent again;
    ASSERT_EQ(STATUS_SUCCESS, EnableIr(plain_, 0, IR_PROTOCOL_RC5, again));
    uint8_t* buffer = plain_.Buffer(std::vector<uint8_t>(32, 0xAA));
    ASSERT_EQ(STATUS_SUCCESS, LastCode(plain_, 0, buffer, 32));
    // With no code yet the length is that of the bare record, 20 bytes and all zero, not the 24 of
    // an RC-5 code.
    EXPECT_EQ(sizeof(IrDecoderCode), plain_.LastWord());
    EXPECT_EQ(std::vector<uint8_t>(sizeof(IrDecoderCode), 0),
              std::vector<uint8_t>(buffer, buffer + sizeof(IrDecoderCode)));
}

TEST_F(MainDeviceInfraredTest, ARefusedRegistrationLeavesTheNotifierFree) {
    decoders_[0].startResult = 0x84028;
    KsEvent event;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, EnableIr(plain_, 0, IR_PROTOCOL_RC5, event));
    decoders_[0].startResult = RES_OK;
    EXPECT_EQ(STATUS_SUCCESS, EnableIr(plain_, 0, IR_PROTOCOL_RC5, event));
    // The decoder also records the refused attempt, hence two. The second one got through because
    // the notifier was not left marked as enabled.
    EXPECT_EQ(2u, decoders_[0].started.size());
}

// --- 5631 --------------------------------------------------------------------------------

class MainDevice5631Test : public MainDeviceCardTest {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        StartCard(board_.Bridge().Function());
        OpenBoth();
    }
    // Command, sub-address and data are separate buffers, and any of them may be null with length
    // 0. As with the other transfers, a write names its bytes in the property's data instead.
    SpiRequest Spi(const uint8_t* command, ULONG commandLength, const uint8_t* sub, ULONG subLength,
                   const uint8_t* data, ULONG dataLength) {
        SpiRequest r{};
        r.TypeMask = sim::Board5631::kTypeBusNode;
        r.SubType = 0;
        r.Ordinal = 0;
        r.Command = {Addr(command), commandLength};
        r.SubAddress = {Addr(sub), subLength};
        r.Data = {Addr(data), dataLength};
        return r;
    }
    // Index and value are both passed by address as four bytes each, even though the indexes used
    // here are small.
    IndirectRequest Indirect(const uint8_t* index, const uint8_t* value) {
        IndirectRequest r{};
        r.Address = {Addr(index), 4};
        r.Data = {Addr(value), 4};
        return r;
    }

    sim::Board5631 board_;
};

TEST_F(MainDevice5631Test, GenerationFifoSizeAndAnSpiWriteAsOneTransaction) {
    EXPECT_EQ(3, Generation(plain_));
    // Asked by the plain application: the size of the FIFO can be read without the privilege that
    // a transfer needs.
    SpiFifoRequest fifo{};
    fifo.TypeMask = sim::Board5631::kTypeBusNode;
    ASSERT_EQ(STATUS_SUCCESS, plain_.Get(PROPSETID_SPI_ACCESS, SPI_ACCESS_FIFO_SIZE, fifo, 4));
    EXPECT_EQ(64u, plain_.LastWord());

    const uint8_t* command = tool_.Buffer({sim::Board5631::kSpiWriteCommand});
    // The caller gives the sub-address least significant byte first: 34 12 00 stands for 0x001234
    // and goes out as 00 12 34.
    const uint8_t* sub = tool_.Buffer({0x34, 0x12, 0x00});
    const uint8_t* bytes = tool_.Buffer({0xA1, 0xA2, 0xA3});
    const CallerBufferRef data{Addr(bytes), 3};
    board_.Bridge().SpiChip().ClearLog();
    ASSERT_EQ(STATUS_SUCCESS,
              tool_.Set(PROPSETID_SPI_ACCESS, SPI_ACCESS_TRANSFER, Spi(command, 1, sub, 3, nullptr, 0), &data, 8));
    const auto transactions = board_.Bridge().SpiChip().Transactions();
    // One transaction for command, sub-address and data, 1 + 3 + 3 = 7 bytes. Split in two, the
    // data would reach the chip without its command.
    ASSERT_EQ(1u, transactions.size());
    EXPECT_EQ((std::vector<uint8_t>{sim::Board5631::kSpiWriteCommand, 0x00, 0x12, 0x34, 0xA1, 0xA2, 0xA3}),
              transactions[0]);
}

TEST_F(MainDevice5631Test, IndirectRegistersAndInterruptSourcesStopAtTheirRange) {
    uint8_t* value = tool_.Buffer({}, 4);
    ASSERT_EQ(STATUS_SUCCESS,
              tool_.Get(PROPSETID_INDIRECT_REGISTERS, INDIRECT_REGISTERS_ACCESS, Indirect(tool_.Buffer({15}), value), 8));
    EXPECT_EQ(STATUS_UNSUCCESSFUL,
              tool_.Get(PROPSETID_INDIRECT_REGISTERS, INDIRECT_REGISTERS_ACCESS, Indirect(tool_.Buffer({16}), value), 8));

    // Index 3 is vector 121; index 16 would be vector 134, beyond the
    // controller's 128.
    KsEvent event, other;
    ASSERT_EQ(STATUS_SUCCESS, EnableInterrupt(tool_, 3, 1, event));
    // 121 is 3 * 32 + 25, so this is bit 25 of the fourth enable word.
    EXPECT_NE(0u, board_.Bridge().Interrupts().Enables(121 / 32) & (1u << (121 % 32)));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, EnableInterrupt(tool_, 16, 1, other));
    // Sources start at vector 118, so index 10 would be vector 128, the first one past the
    // controller's last, 127. Index 16 alone would not catch a limit that is off by one.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, EnableInterrupt(tool_, 10, 1, other));
    board_.Bridge().Interrupts().Raise(121);
    EXPECT_TRUE(event.Wait(100));
}

TEST_F(MainDevice5631Test, PlainApplicationsCannotTransferOrWriteIndirectRegisters) {
    const uint8_t* command = plain_.Buffer({sim::Board5631::kSpiWriteCommand});
    const uint8_t* bytes = plain_.Buffer({0xA1});
    const CallerBufferRef data{Addr(bytes), 1};
    board_.Bridge().SpiChip().ClearLog();
    EXPECT_EQ(STATUS_ACCESS_DENIED,
              plain_.Set(PROPSETID_SPI_ACCESS, SPI_ACCESS_TRANSFER, Spi(command, 1, nullptr, 0, nullptr, 0), &data, 8));
    // Reading is refused like writing, since a read also sends the caller's command byte to the
    // chip.
    EXPECT_EQ(STATUS_ACCESS_DENIED, plain_.Get(PROPSETID_SPI_ACCESS, SPI_ACCESS_TRANSFER,
                                               Spi(command, 1, nullptr, 0, plain_.Buffer({}, 1), 1), 8));
    EXPECT_TRUE(board_.Bridge().SpiChip().Transactions().empty());

    const uint8_t* index = plain_.Buffer({7});
    const uint8_t* word = plain_.Buffer({1, 2, 3, 4});
    const CallerBufferRef value{Addr(word), 4};
    IndirectRequest r{};
    r.Address = {Addr(index), 4};
    // The write names its value in the property's data and leaves the request's data field zero.
    EXPECT_EQ(STATUS_ACCESS_DENIED,
              plain_.Set(PROPSETID_INDIRECT_REGISTERS, INDIRECT_REGISTERS_ACCESS, r, &value, sizeof(value)));
    // Reading needs the privilege too, unlike the FIFO size and the generation.
    EXPECT_EQ(STATUS_ACCESS_DENIED, plain_.Get(PROPSETID_INDIRECT_REGISTERS, INDIRECT_REGISTERS_ACCESS,
                                               Indirect(index, plain_.Buffer({}, 4)), 8));
}

} // namespace
} // namespace ocq
