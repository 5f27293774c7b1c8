// A remote-control application of a card whose infrared receiver sits in its
// decoder chip: it opens the card's main device filter, registers the
// infrared code event with one of the card's infrared decoders (the notifier
// index) for a protocol, waits for the event and reads the code the decoder
// handed over (the last-code property).
//
//     Application app(7);
//     IrCodeEventClient client(app, device->PhysicalDeviceObject());
//     client.Open();
//     client.Enable(0, IR_PROTOCOL_RC5);
//     if (client.Wait(500)) client.LastCode(&code);
//
// Requests carry the application's buffers as 32-bit addresses, so every
// buffer is the application's low memory. Calls come from one registered
// thread; waits are platform waits on the clock.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/components/infrared/IrDecoderOps.h"
#include "platform/ks/client/KsClient.h"
#include "sim/infrared/IrCode.h"

namespace ocq::tools::ir {

// The decoder's protocol id of a remote's protocol (RC-6 mode 6: the long form).
ULONG DecoderProtocolOf(sim::IrProtocol protocol);
// The key of a decoded code (its toggle from the flag, which RC-5 reports
// inverted); false for a protocol the remote model has no name for (258, the
// short form of mode 6).
bool KeyOfDecoderCode(const IrDecoderCode& code, sim::IrKeyCode* key);

class IrCodeEventClient {
public:
    IrCodeEventClient(platform::ksclient::Application& app, PDEVICE_OBJECT physicalDeviceObject);
    ~IrCodeEventClient();
    IrCodeEventClient(const IrCodeEventClient&) = delete;
    IrCodeEventClient& operator=(const IrCodeEventClient&) = delete;

    // Opens the card's main device filter (STATUS_OBJECT_NAME_NOT_FOUND when
    // the card offers none).
    NTSTATUS Open();
    // Registers the event with the notifier (decoder) of that index for the
    // protocol; one registration at a time.
    NTSTATUS Enable(UCHAR notifier, USHORT protocol);
    // Removes the registration (nothing when there is none).
    NTSTATUS Disable();
    // Waits up to timeoutMs of clock time for a code; true when one came.
    bool Wait(uint64_t timeoutMs);
    // The last code of the enabled notifier; *size (when given) gets the size
    // the card reports for it (20, 24 or 28).
    NTSTATUS LastCode(IrDecoderCode* code, ULONG* size = nullptr);
    // Closes the filter (after Disable).
    void Close();

private:
    platform::ksclient::Application& app_;
    PDEVICE_OBJECT pdo_;
    std::unique_ptr<platform::ksclient::KsFilter> filter_;
    platform::ksclient::KsEvent event_;
    struct EventData;
    EventData* data_ = nullptr; // the application's, while enabled
    UCHAR notifier_ = 0;
};

} // namespace ocq::tools::ir
