// What the pin benchmarks on a port that does nothing share: the port (its
// type, eight slots, the slot the "hardware" is in), an interrupt
// controller that takes every registration, a frame of application memory
// as the framework hands it to a pin, and the ISR step run inside the
// interrupt synchronisation.
#pragma once

#include "driver/bridge/BridgePort.h"
#include "driver/bridge/InterruptController.h"
#include "driver/streaming/PortStream.h"
#include "platform/ks.h"

#include <cstdint>
#include <vector>

namespace ocq::bench {

class NullPort : public CBridgePort {
public:
    explicit NullPort(ULONG type) : type_(type) {}
    RESULT AcknowledgeInterrupt() override { return RES_OK; }
    RESULT Reserved() override { return RES_OK; }
    RESULT GetPortType(ULONG* mask) override {
        *mask = type_;
        return RES_OK;
    }
    RESULT GetBufferLayout(ULONG, ULONG, ULONG layout[PORT_LAYOUT_WORDS]) override {
        layout[PORT_LAYOUT_SLOTS] = 8;
        layout[PORT_LAYOUT_VECTOR] = 45;
        layout[PORT_LAYOUT_START_MINIMUM] = 4;
        return RES_OK;
    }
    RESULT GetBufferStatus(ULONG* slot) override {
        *slot = position;
        return RES_OK;
    }
    RESULT SetFormat(const PortStreamFormat*) override { return RES_OK; }
    RESULT Start() override { return RES_OK; }
    RESULT ProgramBuffer(ULONG, PortFrameRecord*) override { return RES_OK; }
    RESULT Stop() override { return RES_OK; }
    RESULT Reset() override { return RES_OK; }
    RESULT Configure(const ULONG*) override { return RES_OK; }
    RESULT SetParameter(const ULONG*, ULONG) override { return RES_OK; }
    RESULT Abort() override { return RES_OK; }
    RESULT WriteControl(const ULONG*) override { return RES_OK; }
    ULONG position = 0;

private:
    ULONG type_;
};

class NullController : public CInterruptController {
public:
    RESULT Service(PVOID, ULONG) override { return RES_OK; }
    RESULT Deferred(PVOID, ULONG) override { return RES_OK; }
    RESULT RegisterHandler(ULONG, ULONG, CInterruptHandler*) override { return RES_OK; }
    void UnregisterHandler(ULONG, CInterruptHandler*) override {}
    RESULT SetPowerState(ULONG) override { return RES_OK; }
};

// A page-aligned frame of application memory with its mappings (made-up
// physical pages) and a stream header of headerSize bytes.
struct AppFrame {
    explicit AppFrame(ULONG bytes, ULONG headerSize = sizeof(KSSTREAM_HEADER))
        : memory(bytes + PAGE_SIZE), headerBytes(headerSize) {
        auto* data = reinterpret_cast<uint8_t*>(
            (reinterpret_cast<uintptr_t>(memory.data()) + PAGE_SIZE - 1) & ~uintptr_t(PAGE_SIZE - 1));
        header = reinterpret_cast<PKSSTREAM_HEADER>(headerBytes.data());
        header->Size = headerSize;
        header->Data = data;
        header->FrameExtent = bytes;
        const ULONG pages = (bytes + PAGE_SIZE - 1) / PAGE_SIZE;
        mappings.resize(pages);
        for (ULONG i = 0; i < pages; ++i) {
            mappings[i].PhysicalAddress.QuadPart = 0x40000000LL + (LONGLONG)i * PAGE_SIZE;
            mappings[i].ByteCount = i + 1 < pages ? PAGE_SIZE : bytes - i * PAGE_SIZE;
        }
        offset.Mappings = mappings.data();
        offset.Count = pages;
        pointer.StreamHeader = header;
        pointer.Offset = &offset;
    }
    std::vector<uint8_t> memory;
    std::vector<uint8_t> headerBytes;
    PKSSTREAM_HEADER header = nullptr;
    std::vector<KSMAPPING> mappings;
    KSSTREAM_POINTER_OFFSET offset{};
    KSSTREAM_POINTER pointer{};
};

// An ISR that is never the card's, for the interrupt the synchronisation
// needs.
inline BOOLEAN NeverOurs(PKINTERRUPT, PVOID) { return FALSE; }

// The port stream's ISR part, run by CInterruptSync::Synchronize.
inline BOOLEAN RunIsr(PVOID context) {
    static_cast<CPortStream*>(context)->OnBufferInterrupt();
    return TRUE;
}

} // namespace ocq::bench
