// A bridge port for the streaming tests, with a DMA engine that runs as
// clock events: while started, every period it fills the frame programmed in
// the current hardware slot through the physical address space (following
// the slot's copied page table, as the hardware does), moves to the next
// slot and raises the port's vector on the card.
//
// Each fill writes the fill number into the frame's first four bytes and
// then the byte pattern (offset ^ fill number) & 0xFF.
#pragma once

#include "driver/bridge/BridgePort.h"
#include "driver/bridge/FrameTable.h"
#include "driver/frame/os/DmaBuffer.h"
#include "platform/device/Clock.h"
#include "platform/device/PhysicalMemory.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace ocq::streaming_test {

class FakePort : public CBridgePort {
public:
    struct Options {
        ULONG type = PORT_TYPE_VIDEO;
        ULONG vector = 37;
        ULONG slots = 8;
        ULONG startMinimum = 4;
        uint64_t periodNs = 10'000'000; // one frame every 10 ms
    };
    // raise: asks the card to raise the vector (from the clock's event thread).
    FakePort(Options options, std::function<void(ULONG)> raise)
        : options_(options), raise_(std::move(raise)), tables_(options.slots), offsets_(options.slots) {}
    ~FakePort() override { StopEngine(); }

    RESULT AcknowledgeInterrupt() override { return RES_OK; }
    RESULT Reserved() override { return RES_OK; }
    RESULT GetPortType(ULONG* mask) override {
        if (!mask) return RES_INVALID_ARG;
        *mask = options_.type;
        return RES_OK;
    }
    RESULT GetBufferLayout(ULONG type, ULONG, ULONG layout[PORT_LAYOUT_WORDS]) override {
        if (!layout || !(type & options_.type)) return RES_INVALID_ARG;
        layout[PORT_LAYOUT_SLOTS] = options_.slots;
        layout[PORT_LAYOUT_VECTOR] = options_.vector;
        layout[PORT_LAYOUT_START_MINIMUM] = options_.startMinimum;
        return RES_OK;
    }
    RESULT GetBufferStatus(ULONG* slot) override {
        if (!slot) return RES_INVALID_ARG;
        *slot = running_ ? hwSlot_.load() : 0;
        ++statusReads;
        if (reportedSlot.load() >= 0) *slot = (ULONG)reportedSlot.load();
        return statusResult.load();
    }
    RESULT SetFormat(const PortStreamFormat* format) override {
        if (!format) return RES_INVALID_ARG;
        for (ULONG i = 0; i < 4; ++i)
            if (format->block[i] == 0) return RES_INVALID_ARG;
        if (format->block[PORT_WORD_TYPE] != options_.type) return RES_INVALID_ARG;
        return Configure(format->block);
    }
    RESULT Start() override {
        if (onStart) onStart();
        std::lock_guard<std::mutex> guard(mutex_);
        ++starts;
        running_ = true;
        hwSlot_ = 0;
        event_ = platform::ClockScheduleEvent(platform::ClockNowNs() + options_.periodNs, [this] { Fill(); });
        return RES_OK;
    }
    RESULT ProgramBuffer(ULONG slot, PortFrameRecord* frame) override {
        if (slot >= options_.slots || !frame || !frame->pageTable) return RES_INVALID_ARG;
        // The port's table page holds one page of entries.
        if (frame->tableLength > PAGE_TABLE_BYTES) {
            ++overlongTables;
            return RES_INVALID_ARG;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        auto& entries = tables_[slot];
        entries.assign(PAGE_TABLE_ENTRIES, 0);
        if (FrameTableCopy(frame, frame->pageTable, 0, frame->tableLength, entries.data()) != RES_OK)
            return RES_INVALID_ARG;
        offsets_[slot] = frame->firstPageOffset & 0xFFF;
        if (markUnusable && frame->frameFlags) *frame->frameFlags = 0xFFFFFFFF;
        ++programs;
        if (frame->state == FRAME_SCRATCH) ++scratchPrograms;
        return RES_OK;
    }
    RESULT Stop() override {
        StopEngine();
        ++stops;
        return RES_OK;
    }
    RESULT Reset() override {
        ++resets;
        std::memset(block, 0, sizeof(block));
        return RES_OK;
    }
    RESULT Configure(const ULONG newBlock[PORT_FORMAT_WORDS]) override {
        std::memcpy(block, newBlock, sizeof(block));
        ++configures;
        return RES_OK;
    }
    RESULT SetParameter(const ULONG*, ULONG) override { return RES_OK; }
    RESULT Abort() override { return RES_OK; }
    RESULT WriteControl(const ULONG* value) override {
        std::lock_guard<std::mutex> guard(mutex_);
        controls.push_back(*value);
        return RES_OK;
    }

    bool Running() const { return running_; }
    void SetPeriodNs(uint64_t periodNs) {
        std::lock_guard<std::mutex> guard(mutex_);
        options_.periodNs = periodNs;
    }
    uint64_t Fills() const { return fills_; }

    ULONG block[PORT_FORMAT_WORDS] = {};
    // The control words written through WriteControl, in order (under the
    // port's mutex).
    std::vector<ULONG> controls;
    // Called at each Start, before the engine runs (set while no pin runs).
    std::function<void()> onStart;
    std::atomic<int> starts{0}, stops{0}, resets{0}, configures{0}, programs{0}, scratchPrograms{0};
    std::atomic<int> overlongTables{0}, statusReads{0};
    std::atomic<int> dmaFaults{0};
    // Marks every frame programmed from now on unusable (its frame flags all
    // ones), as a port does for a frame it could not fill whole.
    std::atomic<bool> markUnusable{false};
    // Raises the vector only after every N-th fill, so that one interrupt
    // finds N finished slots.
    std::atomic<ULONG> framesPerInterrupt{1};
    // Fault switches of the buffer status: its result (17 when the card is
    // gone) and a slot reported in place of the one being filled (-1: none).
    std::atomic<RESULT> statusResult{RES_OK};
    std::atomic<LONG> reportedSlot{-1};

private:
    void StopEngine() {
        std::lock_guard<std::mutex> guard(mutex_);
        running_ = false;
        if (event_) platform::ClockCancelEvent(event_);
        event_ = 0;
    }

    // One frame time: the current slot is written, the next one begins.
    void Fill() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            event_ = 0;
            if (!running_) return;
            const ULONG slot = hwSlot_;
            const uint64_t bytes = (uint64_t)block[PORT_WORD_HEIGHT] * block[PORT_WORD_STRIDE];
            const uint32_t fill = (uint32_t)++fills_;
            std::vector<uint8_t> data(bytes);
            for (uint64_t i = 0; i < bytes; ++i) data[i] = (uint8_t)((i ^ fill) & 0xFF);
            if (bytes >= 4) std::memcpy(data.data(), &fill, 4);
            uint64_t done = 0;
            ULONG offset = offsets_[slot];
            for (ULONG entry = 0; done < bytes && entry < PAGE_TABLE_ENTRIES; ++entry) {
                uint64_t address = tables_[slot][entry] & ~0xFFFull;
                uint64_t chunk = std::min<uint64_t>(bytes - done, 4096 - offset);
                if (!platform::PhysWrite(address + offset, data.data() + done, chunk)) ++dmaFaults;
                done += chunk;
                offset = 0;
            }
            hwSlot_ = (slot + 1) % options_.slots;
            event_ = platform::ClockScheduleEvent(platform::ClockNowNs() + options_.periodNs, [this] { Fill(); });
        }
        const ULONG every = framesPerInterrupt.load();
        if (every <= 1 || fills_ % every == 0) raise_(options_.vector);
    }

    Options options_;
    std::function<void(ULONG)> raise_;
    std::mutex mutex_;
    std::vector<std::vector<uint64_t>> tables_;
    std::vector<ULONG> offsets_;
    std::atomic<bool> running_{false};
    std::atomic<ULONG> hwSlot_{0};
    std::atomic<uint64_t> fills_{0};
    platform::ClockEventId event_ = 0;
};

} // namespace ocq::streaming_test
