/*
 * Listens for codes from a card's infrared decoder and translates them to and from the remote
 * model's keys. Open finds the filter, Enable registers the event in a low-memory record, Wait
 * blocks on that event, and LastCode then fetches the code through a property request. The
 * notifier index kept by a successful Enable selects which decoder LastCode asks. The registration
 * has to go before the filter does, so Close disables first.
 */
#include "tools/irclient/IrCodeEventClient.h"

#include <cstring>

#include "driver/streaming/MainDeviceFilter.h"

namespace ocq::tools::ir {

using platform::ksclient::Application;

struct IrCodeEventClient::EventData : IrCodeEventData {};

namespace {

// Room for the largest code the card reports (28 bytes).
constexpr ULONG kCodeRoom = 32;
// The event set's one event: a code arrived.
constexpr ULONG kCodeArrived = 0;

} // namespace

ULONG DecoderProtocolOf(sim::IrProtocol protocol) {
    switch (protocol) {
    case sim::IrProtocol::Rc5: return IR_PROTOCOL_RC5;
    case sim::IrProtocol::Rc6Mode0: return IR_PROTOCOL_RC6_MODE0;
    default: return IR_PROTOCOL_RC6_MODE6_LONG;
    }
}

// An unknown protocol returns before any field of the key is written, so the caller's key stays as
// it was.
bool KeyOfDecoderCode(const IrDecoderCode& code, sim::IrKeyCode* key) {
    switch (code.Protocol) {
    case IR_PROTOCOL_RC5: key->protocol = sim::IrProtocol::Rc5; break;
    case IR_PROTOCOL_RC6_MODE0: key->protocol = sim::IrProtocol::Rc6Mode0; break;
    case IR_PROTOCOL_RC6_MODE6_LONG: key->protocol = sim::IrProtocol::Rc6Mode6Long; break;
    default: return false;
    }
    key->customer = code.Customer;
    key->address = code.Address;
    key->command = code.Command;
    // RC-5's flag reads the toggle's sample pair 10 as 1: the pair a cleared
    // toggle leaves.
    key->toggle = code.Protocol == IR_PROTOCOL_RC5 ? code.Flag == 0 : code.Flag != 0;
    return true;
}

IrCodeEventClient::IrCodeEventClient(Application& app, PDEVICE_OBJECT physicalDeviceObject)
    : app_(app), pdo_(physicalDeviceObject) {}

IrCodeEventClient::~IrCodeEventClient() { Close(); }

NTSTATUS IrCodeEventClient::Open() {
    auto links = platform::ksclient::ListInterfaces(KSCATEGORY_MAIN_DEVICE, pdo_);
    // Exactly one interface must belong to this device object; none and several both give the
    // not-found status.
    if (links.size() != 1) return STATUS_OBJECT_NAME_NOT_FOUND;
    return platform::ksclient::KsFilter::Open(app_, links[0].symbolicLink, &filter_);
}

NTSTATUS IrCodeEventClient::Enable(UCHAR notifier, USHORT protocol) {
    if (!filter_ || data_) return STATUS_INVALID_DEVICE_STATE;
    // The record has to outlive this call, because Disable later passes the same Event address to
    // name the registration.
    auto* data = static_cast<EventData*>(app_.AllocateLow(sizeof(EventData)));
    data->ClientParameter = protocol;
    data->NotifierIndex = notifier;
    KSEVENT request{};
    request.Set = EVENTSETID_IR_CODE;
    request.Id = kCodeArrived;
    const NTSTATUS status = filter_->EnableEvent(&request, sizeof(request), &data->Event, sizeof(IrCodeEventData), event_);
    // Only a successful registration is remembered, so after a failure Enable can be called again
    // and LastCode keeps the earlier notifier.
    if (NT_SUCCESS(status)) {
        data_ = data;
        notifier_ = notifier;
    }
    return status;
}

NTSTATUS IrCodeEventClient::Disable() {
    if (!filter_ || !data_) return STATUS_SUCCESS;
    const NTSTATUS status = filter_->DisableEvent(&data_->Event);
    // Cleared even when DisableEvent fails: the caller gets the status, and a second Disable does
    // nothing.
    data_ = nullptr;
    return status;
}

bool IrCodeEventClient::Wait(uint64_t timeoutMs) { return event_.Wait(timeoutMs); }

NTSTATUS IrCodeEventClient::LastCode(IrDecoderCode* code, ULONG* size) {
    if (!filter_) return STATUS_INVALID_DEVICE_STATE;
    auto* request = static_cast<IrCodeRequest*>(app_.AllocateLow(sizeof(IrCodeRequest)));
    auto* buffer = static_cast<uint8_t*>(app_.AllocateLow(kCodeRoom));
    auto* reported = static_cast<ULONG*>(app_.AllocateLow(sizeof(ULONG)));
    request->Property.Set = PROPSETID_IR_CODE;
    request->Property.Id = IR_CODE_LAST;
    request->Property.Flags = KSPROPERTY_TYPE_GET;
    request->NotifierIndex = notifier_;
    request->BufferLength = kCodeRoom;
    // The code itself arrives through this 32-bit address, while the property's own output is just
    // the ULONG with the code's size.
    request->BufferAddress = Application::Address32(buffer);
    const NTSTATUS status = filter_->Property(request, sizeof(IrCodeRequest), reported, sizeof(ULONG));
    if (NT_SUCCESS(status)) {
        std::memcpy(code, buffer, sizeof(IrDecoderCode));
        if (size) *size = *reported;
    }
    return status;
}

void IrCodeEventClient::Close() {
    Disable();
    filter_.reset();
}

} // namespace ocq::tools::ir
