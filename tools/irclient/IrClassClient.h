// The IR class client: plays the part of the system's IR class components
// towards a card, as an application of the platform's device-control path.
// It sends the IR class codes (driver/components/infrared/IrClassProtocol.h)
// to the card's device, loops on IOCTL_IR_RECEIVE for what the remote
// sends, runs learning (priority) receives and transmissions, and decodes
// durations back into key codes (IrCodeDecoder.h).
//
//     Application app(1);
//     IrClassClient client(app, device->PhysicalDeviceObject());
//     client.Handshake();
//     std::vector<sim::IrKeyCode> keys;
//     client.ReceiveKeys(&keys);
//
// Every buffer it passes is the application's memory. Calls come from one
// registered thread; waits are platform waits on the clock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/components/infrared/IrClassProtocol.h"
#include "platform/ks/client/KsClient.h"
#include "sim/infrared/IrCode.h"

namespace ocq::tools::ir {

// A receive left with the card: a standard receive (parked while priority
// receive is on) or a priority receive (served by the card's worker).
class PendingIrReceive {
public:
    // Waits up to timeoutMs; true once the card completed it.
    bool Wait(uint64_t timeoutMs) { return request_ ? request_->Wait(timeoutMs) : true; }
    bool Done() const { return !request_ || request_->Done(); }
    void Cancel() {
        if (request_) request_->Cancel();
    }
    // What the card's dispatch returned (STATUS_PENDING while it keeps it).
    NTSTATUS Dispatched() const { return dispatched_; }
    // After completion: its status, information, and the record's contents
    // (the card reports the bytes delivered as information - 24).
    NTSTATUS Status() const { return request_ ? request_->Status() : dispatched_; }
    ULONG_PTR Information() const { return request_ ? request_->Information() : 0; }
    std::vector<int32_t> Durations() const;
    bool End() const;
    ULONG CarrierHz() const;

private:
    friend class IrClassClient;
    bool priority_ = false;
    UCHAR* record_ = nullptr; // the application's record
    NTSTATUS dispatched_ = STATUS_PENDING;
    std::unique_ptr<platform::ksclient::PendingDeviceControl> request_;
};

class IrClassClient {
public:
    IrClassClient(platform::ksclient::Application& app, PDEVICE_OBJECT physicalDeviceObject);

    // Any code, with copies of the buffers in application memory (output
    // copied back); *information gets the byte count the card reported.
    NTSTATUS Send(ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                  ULONG_PTR* information = nullptr);

    NTSTATUS Handshake() { return Send(IOCTL_IR_HANDSHAKE, nullptr, 0, nullptr, 0); }
    NTSTATUS UserOpen() { return Send(IOCTL_IR_USER_OPEN, nullptr, 0, nullptr, 0); }
    NTSTATUS UserClose() { return Send(IOCTL_IR_USER_CLOSE, nullptr, 0, nullptr, 0); }
    NTSTATUS Reset() { return Send(IOCTL_IR_RESET_DEVICE, nullptr, 0, nullptr, 0); }
    // Capabilities with an output buffer of `length` bytes (40 for the
    // version-1 record, 560 for version 2); *caps gets what came back.
    NTSTATUS GetCaps(ULONG length, IrClassCapsV2* caps, ULONG_PTR* information = nullptr);
    NTSTATUS GetEmitters(ULONG* mask);
    NTSTATUS FlashReceiver(ULONG receiverMask);
    NTSTATUS SetWakePattern(ULONG protocol, ULONG payload, ULONG address);
    NTSTATUS EnterPriorityReceive(ULONG_PTR receiver, ULONG_PTR timeoutMs);
    NTSTATUS ExitPriorityReceive() { return Send(IOCTL_IR_EXIT_PRIORITY_RECEIVE, nullptr, 0, nullptr, 0); }

    // One IOCTL_IR_RECEIVE asking for `room` bytes, in an output buffer of
    // `bufferLength` bytes (0: just enough).
    struct Received {
        NTSTATUS status = STATUS_PENDING;
        ULONG_PTR information = 0;
        std::vector<int32_t> durations;
        bool end = false;
    };
    Received Receive(ULONG room = IR_CLASS_MAX_RECEIVE_BYTES, ULONG bufferLength = 0);
    // Loops on IOCTL_IR_RECEIVE until a burst ends (at most maxRequests
    // requests): its durations. The first failing request's status ends it.
    NTSTATUS ReceiveBurst(std::vector<int32_t>* durations, unsigned maxRequests = 100);
    // The key codes of the next burst.
    NTSTATUS ReceiveKeys(std::vector<sim::IrKeyCode>* keys, unsigned maxRequests = 100);

    // A receive the card may keep: standard or priority, asking for `room`
    // bytes. Returns what the dispatch returned.
    NTSTATUS StartReceive(bool priority, ULONG room, std::unique_ptr<PendingIrReceive>* receive);
    // Learning: priority receives one after another until a burst ends (each
    // waited for up to waitMs): its durations and the last carrier reported.
    NTSTATUS LearnBurst(std::vector<int32_t>* durations, ULONG* carrierHz, uint64_t waitMs = 5000,
                        unsigned maxRequests = 100);

    // A transmission of chunks (each sent repeatCount times) on the emitters
    // of portMask, with the carrier period in microseconds (0: no carrier).
    struct Chunk {
        std::vector<int32_t> durations;
        ULONG repeatCount = 1;
    };
    NTSTATUS Transmit(ULONG portMask, ULONG carrierPeriodUs, const std::vector<Chunk>& chunks);
    // A transmission of a chunk list built by the caller, byte for byte;
    // *after gets the list as the application's buffer held it afterwards.
    NTSTATUS TransmitRaw(const IrClassTransmitParams& params, const std::vector<uint8_t>& chunkList,
                         std::vector<uint8_t>* after = nullptr);
    // The key's frame as one chunk.
    NTSTATUS TransmitKey(ULONG portMask, ULONG carrierPeriodUs, const sim::IrKeyCode& key);

private:
    void* Memory(size_t bytes);

    platform::ksclient::Application& app_;
    PDEVICE_OBJECT pdo_;
    // Application memory reused by the synchronous requests.
    UCHAR* scratch_ = nullptr;
    size_t scratchSize_ = 0;
};

} // namespace ocq::tools::ir
