/*
 * Sends infrared class requests to one device object on behalf of a simulated application, and
 * turns the returned records into lists of signed durations. Most blocking requests pass through
 * one routine that stages their buffers in a reused scratch block. Pending receives and transmits
 * use application blocks of their own, because a pending record must outlive the call that starts
 * it. Burst routines repeat single receives until a record carries its end flag, and key routines
 * add the frame encoder or decoder on top.
 */
#include "tools/irclient/IrClassClient.h"

#include <cstring>

#include "sim/infrared/IrFrameEncoder.h"
#include "tools/irclient/IrCodeDecoder.h"

namespace ocq::tools::ir {

namespace {

using platform::ksclient::PendingDeviceControl;
using platform::ksclient::StartDeviceControl;

// Added to a chunk's data bytes, this gives the distance to the next chunk. It is not the offset
// at which the data starts; that is taken from the Data field.
constexpr ULONG kChunkHeader = IR_CLASS_CHUNK_HEADER;

// The durations the card delivered into a record at dataOffset: the card
// reports them as information - 24.
std::vector<int32_t> DeliveredDurations(const UCHAR* record, size_t dataOffset, ULONG_PTR information) {
    std::vector<int32_t> durations;
    // A count below the header size must stop here: the subtraction below is unsigned and would
    // wrap to a huge length.
    if (!record || information < IR_CLASS_RECEIVE_HEADER) return durations;
    // The division drops a trailing partial duration: 30 reported bytes less 24 leave 6, which is
    // one duration.
    const size_t count = (information - IR_CLASS_RECEIVE_HEADER) / sizeof(int32_t);
    durations.resize(count);
    if (count) std::memcpy(durations.data(), record + dataOffset, count * sizeof(int32_t));
    return durations;
}

} // namespace

// --- pending receives --------------------------------------------------------

std::vector<int32_t> PendingIrReceive::Durations() const {
    if (!Done() || !NT_SUCCESS(Status())) return {};
    // The two record kinds hold Data at different places, so the offset follows the kind that
    // StartReceive noted.
    const size_t offset =
        priority_ ? offsetof(IrClassPriorityReceiveParams, Data) : offsetof(IrClassReceiveParams, Data);
    return DeliveredDurations(record_, offset, Information());
}

// The request's status is not consulted, so check Status() first, as LearnBurst does.
bool PendingIrReceive::End() const {
    if (!Done() || !record_) return false;
    return (priority_ ? reinterpret_cast<const IrClassPriorityReceiveParams*>(record_)->DataEnd
                      : reinterpret_cast<const IrClassReceiveParams*>(record_)->DataEnd) != 0;
}

// Zero stands for a request still pending, a missing record or an ordinary receive.
ULONG PendingIrReceive::CarrierHz() const {
    if (!Done() || !record_ || !priority_) return 0;
    return static_cast<ULONG>(reinterpret_cast<const IrClassPriorityReceiveParams*>(record_)->CarrierFrequency);
}

// --- the client -------------------------------------------------------------

IrClassClient::IrClassClient(platform::ksclient::Application& app, PDEVICE_OBJECT physicalDeviceObject)
    : app_(app), pdo_(physicalDeviceObject) {}

// Blocks come from the application and are not given back here. Send reuses one, while each
// StartReceive and TransmitRaw call takes new ones.
void* IrClassClient::Memory(size_t bytes) { return app_.Allocate(bytes); }

// Input and output lie back to back in the scratch block: with 12 input and 8 output bytes, the
// output starts at byte 12. The output buffer travels both ways, which is how Receive passes its
// ByteCount in.
NTSTATUS IrClassClient::Send(ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                             ULONG_PTR* information) {
    const size_t need = static_cast<size_t>(inputLength) + outputLength;
    // The block only grows, and starts at a page or more. Its old contents need no copying, since
    // each call fills it afresh.
    if (need > scratchSize_) {
        scratchSize_ = need < PAGE_SIZE ? PAGE_SIZE : need;
        scratch_ = static_cast<UCHAR*>(Memory(scratchSize_));
    }
    UCHAR* in = inputLength ? scratch_ : nullptr;
    UCHAR* out = outputLength ? scratch_ + inputLength : nullptr;
    if (in) std::memcpy(in, input, inputLength);
    if (out) std::memset(out, 0, outputLength);
    if (out && output) std::memcpy(out, output, outputLength);
    ULONG_PTR info = 0;
    const NTSTATUS status =
        platform::ksclient::DeviceControl(app_, pdo_, nullptr, code, in, inputLength, out, outputLength, &info);
    // Copied back whatever the status, so a caller sees what a failed request left in the buffer.
    if (out && output) std::memcpy(output, out, outputLength);
    if (information) *information = info;
    return status;
}

// The length is the caller's choice, so shorter capability records can be requested; fields beyond
// it read as zero.
NTSTATUS IrClassClient::GetCaps(ULONG length, IrClassCapsV2* caps, ULONG_PTR* information) {
    std::vector<UCHAR> buffer(length, 0);
    const NTSTATUS status = Send(IOCTL_IR_GET_DEV_CAPS, nullptr, 0, buffer.data(), length, information);
    if (caps) {
        *caps = {};
        std::memcpy(caps, buffer.data(), length < sizeof *caps ? length : sizeof *caps);
    }
    return status;
}

NTSTATUS IrClassClient::GetEmitters(ULONG* mask) {
    ULONG value = 0;
    const NTSTATUS status = Send(IOCTL_IR_GET_EMITTERS, nullptr, 0, &value, sizeof value);
    if (mask) *mask = value;
    return status;
}

NTSTATUS IrClassClient::FlashReceiver(ULONG receiverMask) {
    return Send(IOCTL_IR_FLASH_RECEIVER, &receiverMask, sizeof receiverMask, nullptr, 0);
}

NTSTATUS IrClassClient::SetWakePattern(ULONG protocol, ULONG payload, ULONG address) {
    const IrClassWakePatternParams params = {protocol, payload, address};
    return Send(IOCTL_IR_SET_WAKE_PATTERN, &params, sizeof params, nullptr, 0);
}

// LearnBurst does not send this request itself, so a caller that needs the mode enters it
// beforehand.
NTSTATUS IrClassClient::EnterPriorityReceive(ULONG_PTR receiver, ULONG_PTR timeoutMs) {
    const IrClassEnterPriorityParams params = {receiver, timeoutMs};
    return Send(IOCTL_IR_ENTER_PRIORITY_RECEIVE, &params, sizeof params, nullptr, 0);
}

IrClassClient::Received IrClassClient::Receive(ULONG room, ULONG bufferLength) {
    // Zero means a buffer that fits the room. An explicit length may disagree with the ByteCount
    // sent, or be too short for the record, in which case no field is written or read.
    if (bufferLength == 0) bufferLength = sizeof(IrClassReceiveParams) + room;
    std::vector<UCHAR> buffer(bufferLength, 0);
    if (bufferLength >= sizeof(IrClassReceiveParams))
        reinterpret_cast<IrClassReceiveParams*>(buffer.data())->ByteCount = room;
    Received received;
    received.status = Send(IOCTL_IR_RECEIVE, nullptr, 0, buffer.data(), bufferLength, &received.information);
    if (NT_SUCCESS(received.status) && bufferLength >= sizeof(IrClassReceiveParams)) {
        received.durations =
            DeliveredDurations(buffer.data(), offsetof(IrClassReceiveParams, Data), received.information);
        received.end = reinterpret_cast<IrClassReceiveParams*>(buffer.data())->DataEnd != 0;
    }
    return received;
}

// Durations gathered before a failure stay in the list. The timeout status here means that
// maxRequests records came without an end flag, not that a clock ran out.
NTSTATUS IrClassClient::ReceiveBurst(std::vector<int32_t>* durations, unsigned maxRequests) {
    durations->clear();
    for (unsigned i = 0; i < maxRequests; ++i) {
        Received received = Receive();
        if (!NT_SUCCESS(received.status)) return received.status;
        durations->insert(durations->end(), received.durations.begin(), received.durations.end());
        if (received.end) return STATUS_SUCCESS;
    }
    return STATUS_TIMEOUT;
}

// Decoding runs even when the burst failed, so keys may come from a partial burst; check the
// status too.
NTSTATUS IrClassClient::ReceiveKeys(std::vector<sim::IrKeyCode>* keys, unsigned maxRequests) {
    std::vector<int32_t> durations;
    const NTSTATUS status = ReceiveBurst(&durations, maxRequests);
    *keys = DecodeIrBurst(durations);
    return status;
}

NTSTATUS IrClassClient::StartReceive(bool priority, ULONG room, std::unique_ptr<PendingIrReceive>* receive) {
    auto pending = std::make_unique<PendingIrReceive>();
    const ULONG header = priority ? sizeof(IrClassPriorityReceiveParams) : sizeof(IrClassReceiveParams);
    const ULONG length = header + room;
    pending->priority_ = priority;
    pending->record_ = static_cast<UCHAR*>(Memory(length));
    if (priority)
        reinterpret_cast<IrClassPriorityReceiveParams*>(pending->record_)->ByteCount = room;
    else
        reinterpret_cast<IrClassReceiveParams*>(pending->record_)->ByteCount = room;
    pending->dispatched_ =
        StartDeviceControl(app_, pdo_, nullptr, priority ? IOCTL_IR_PRIORITY_RECEIVE : IOCTL_IR_RECEIVE, nullptr, 0,
                           pending->record_, length, &pending->request_);
    // Taken before the move, which leaves the local pointer empty. The caller receives the object
    // even if dispatch failed.
    const NTSTATUS dispatched = pending->dispatched_;
    *receive = std::move(pending);
    return dispatched;
}

// The wait applies to each request, so a whole burst may take up to maxRequests times waitMs.
NTSTATUS IrClassClient::LearnBurst(std::vector<int32_t>* durations, ULONG* carrierHz, uint64_t waitMs,
                                   unsigned maxRequests) {
    durations->clear();
    for (unsigned i = 0; i < maxRequests; ++i) {
        std::unique_ptr<PendingIrReceive> receive;
        StartReceive(true, IR_CLASS_MAX_RECEIVE_BYTES, &receive);
        if (!receive->Wait(waitMs)) {
            receive->Cancel();
            // Gives the cancelled request time to complete before its object goes out of scope.
            receive->Wait(waitMs);
            return STATUS_TIMEOUT;
        }
        if (!NT_SUCCESS(receive->Status())) return receive->Status();
        const std::vector<int32_t> got = receive->Durations();
        durations->insert(durations->end(), got.begin(), got.end());
        // Records without durations leave the carrier alone, so an empty closing record does not
        // replace the value measured earlier.
        if (carrierHz && !got.empty()) *carrierHz = receive->CarrierHz();
        if (receive->End()) return STATUS_SUCCESS;
    }
    return STATUS_TIMEOUT;
}

// The chunk list goes out as the request's output buffer, and `after` receives that buffer as the
// request left it, whatever the status.
NTSTATUS IrClassClient::TransmitRaw(const IrClassTransmitParams& params, const std::vector<uint8_t>& chunkList,
                                    std::vector<uint8_t>* after) {
    auto* input = static_cast<IrClassTransmitParams*>(Memory(sizeof params));
    *input = params;
    const ULONG length = static_cast<ULONG>(chunkList.size());
    // An empty list still gets a one-byte block, while the length sent stays 0.
    auto* list = static_cast<UCHAR*>(Memory(length ? length : 1));
    if (length) std::memcpy(list, chunkList.data(), length);
    const NTSTATUS status = platform::ksclient::DeviceControl(app_, pdo_, nullptr, IOCTL_IR_TRANSMIT, input,
                                                              sizeof params, list, length, nullptr);
    if (after) after->assign(list, list + length);
    return status;
}

NTSTATUS IrClassClient::Transmit(ULONG portMask, ULONG carrierPeriodUs, const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> list;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const Chunk& chunk = chunks[i];
        const size_t bytes = chunk.durations.size() * sizeof(int32_t);
        IrClassTransmitChunk header = {};
        // Offsets count from the start of each chunk, and 0 marks the last. Chunks of 3 and 2
        // durations take 12 + 32 = 44 and 8 + 32 = 40 bytes: the first offset is 44, the second 0,
        // the list 84 bytes.
        header.OffsetToNextChunk = i + 1 < chunks.size() ? bytes + kChunkHeader : 0;
        header.RepeatCount = chunk.repeatCount;
        header.ByteCount = bytes;
        // Kept as an index, since the resize may move the list's storage.
        const size_t at = list.size();
        // The chunk takes its header, its data and the rest of the record's
        // size: the next one starts 32 bytes after its data begins plus its
        // byte count.
        list.resize(at + kChunkHeader + bytes, 0);
        // Copies just the fields before Data; the durations follow directly, and the zeros from
        // the resize fill what remains.
        std::memcpy(list.data() + at, &header, offsetof(IrClassTransmitChunk, Data));
        if (bytes) std::memcpy(list.data() + at + offsetof(IrClassTransmitChunk, Data), chunk.durations.data(), bytes);
    }
    IrClassTransmitParams params = {};
    params.TransmitPortMask = portMask;
    params.CarrierPeriod = carrierPeriodUs;
    return TransmitRaw(params, list);
}

NTSTATUS IrClassClient::TransmitKey(ULONG portMask, ULONG carrierPeriodUs, const sim::IrKeyCode& key) {
    return Transmit(portMask, carrierPeriodUs, {{sim::IrFramePulses(sim::EncodeIrFrame(key)), 1}});
}

} // namespace ocq::tools::ir
