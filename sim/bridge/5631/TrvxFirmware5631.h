// The firmware the TRVX decoder's processor runs: our own stand-in for the
// program the driver loads. When the control register releases the hold
// bit the processor starts, but only when the firmware memory holds every
// block of the firmware builder's image (sim/firmware); otherwise it stays
// silent. Setting the hold bit stops it; an acquisition pulse restarts its
// search.
//
// While it runs it keeps the decoder words of its memory up to date (the
// decoder calls Run before every access), from the DVB-T carrier the tuner
// output stands on and the programmed words 0xB000 (TPS) and 0xB008
// (control: bit 0 automatic TPS, bit 1 automatic guard, bits 2/7 automatic
// mode, bit 4 offset search, bits 16-19 bandwidth class 1 for 7.5 MHz and
// below):
//   0xB010 progress: 0..7 for the first 300 ms of a search, then 10;
//   0xB00C bit 6: locked, once the search is over, while the DVB-T core is
//          powered, a carrier the reception model locks is within 1 MHz,
//          the bandwidth class fits its bandwidth and every fixed parameter
//          matches the carrier's;
//   0xB004 the detected TPS in the layout of 0xB000 while locked (bits 4-6
//          the offset class, |offset| / 100 kHz up to 6, with the offset
//          search on); 0 otherwise;
//   0xB070 bits 16-31: the carrier's offset in kHz (bits 0-15 are the
//          driver's offset word and stay).
// The DVB-T core listens on the IF its offset word (0xB070 bits 0-15, a
// signed NCO frequency in units of the 48 MHz decoder clock / 32768, negated
// for an inverted spectrum) names: the carrier the tuner's oscillator places
// there. Only low IFs (below half the clock, as the boards' silicon tuners
// give) are modelled; a word of 0 listens where the tuner says it is tuned.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/bridge/5631/TrvxClockRouting5631.h"
#include "sim/bridge/5631/TrvxFirmwareMemory5631.h"
#include "sim/rf/Reception.h"

namespace ocq::sim {

class TrvxFirmware5631 {
public:
    static constexpr uint32_t kWordTpsSet = 0xB000;
    static constexpr uint32_t kWordTpsDetected = 0xB004;
    static constexpr uint32_t kWordControl = 0xB008;
    static constexpr uint32_t kWordLock = 0xB00C;
    static constexpr uint32_t kWordProgress = 0xB010;
    static constexpr uint32_t kWordOffset = 0xB070;
    static constexpr uint32_t kLockBit = 1u << 6;
    static constexpr uint64_t kSearchNs = 300000000;
    static constexpr uint32_t kWindowHz = 1000000;
    static constexpr uint32_t kProgressDone = 10;
    static constexpr uint64_t kDecoderClockHz = 48000000;

    TrvxFirmware5631(TrvxFirmwareMemory5631& memory, const TrvxClockRouting5631& clocks,
                     const TrvxRfInput5631& rf)
        : memory_(memory), clocks_(clocks), rf_(rf) {}

    // The hold bit as written: released starts the processor, set stops it.
    void OnHold(bool held);
    void OnAcquisitionPulse();
    void Run();

    bool Running() const { return running_; }
    bool Locked() const { return locked_; }
    // Whether the memory holds every block of the builder's image.
    bool MemoryHoldsImage() const;
    Reception Receive() const;
    // The IF the offset word names; none while the word is 0.
    std::optional<uint32_t> ListeningIfHz() const;

private:
    bool ParametersFit(const Transmitter& carrier) const;

    TrvxFirmwareMemory5631& memory_;
    const TrvxClockRouting5631& clocks_;
    const TrvxRfInput5631& rf_;
    bool held_ = true;
    bool running_ = false;
    bool locked_ = false;
    uint64_t searchStartNs_ = 0;
};

} // namespace ocq::sim
