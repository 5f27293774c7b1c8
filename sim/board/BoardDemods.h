// Board profile "demods": the demodulator bench. A 5631 card whose board
// image names only the bridge (its settings record with the clock settings
// block), so that no front end is ever built and nothing but the bench
// drives the demodulator chips beside it:
//   the bridge's on-chip analog IF demodulator (register window, 0x203600);
//   the IF demodulator of a video decoder's register group on I2C bus 2 at
//   0x88;
//   IF demodulator B on I2C bus 3 at 0x86, its reset input on GPIO pin 6;
//   8VSB/QAM demodulator A on I2C bus 3 at 0x1C and 0x1E, its reset input on
//   pin 8 and its power-down input on pin 9;
//   8VSB/QAM demodulator B on I2C bus 3 at 0x32, its reset input on pin 10;
//   8VSB/QAM demodulator C on I2C bus 2 at 0x30, its reset input on pin 11
//   and its power-down input on pin 12;
//   8VSB/QAM demodulator D on I2C bus 2 at 0x1A with its four-byte PLL at
//   0xC2;
//   the RQD4080 DVB-T demodulator on I2C bus 2 at 0x38 (16 MHz crystal,
//   reset input on pin 13), its boot EEPROM at 0xA2 behind its repeater
//   holding the program of version 79;
//   the RQD4060 DVB-T demodulator on I2C bus 3 at 0x3A (reset input on pin
//   14), its boot EEPROM at 0xA2 behind its repeater holding version 40;
//   QPSK demodulator A on I2C bus 3 at 0xD0 (reset input on pin 20, active
//   high) and B at 0xD2 (reset input on pin 21, active low);
//   QPSK demodulator C on I2C bus 2 at 0xD0, the type-46 auxiliary chip at
//   0xC0 behind C's repeater;
//   the DVB-C demodulator on I2C bus 2 at 0x18 (reset input on pin 15);
//   the microcode-loaded DMB-TH demodulator on I2C bus 3 at 0x40 (reset
//   input on pin 16);
//   the bridge's TRVX channel decoder (DVB-T and DVB-S cores) in the
//   register window at 0x300000;
//   the RQD8620S ISDB-T demodulator on I2C bus 2 at 0x20 (reset input on
//   pin 17);
//   the chip of satellite demodulator library A on I2C bus 2 at 0xD4 and
//   library B's (two paths, variant 1) on bus 3 at 0xD4, path 0 of each on
//   the bench's tuner output.
// Every demodulator model but D looks at one RF scene through one tuner
// output that the bench sets by hand; D listens behind its own PLL, which
// its driver programs. The scene, all at 60 dBuV: NTSC-M at 175.25 MHz
// (channel 7) and 211.55 MHz (300 kHz above channel 13's vision carrier), FM
// at 98.1 MHz (stereo); ATSC 8VSB at 473 MHz (C/N 30 dB); 256QAM cable at
// 579 MHz (32 dB); DVB-T at 474 MHz (8 MHz, 64QAM, 2/3, guard 1/4, 8K,
// 18.5 dB); DVB-C at 450 MHz (6,900 ksym/s, 64QAM, 30 dB); ISDB-T at
// 473.142857 MHz (layer A 1 segment QPSK, layer B 12 segments 64QAM,
// 22 dB); DMB-TH at 522 MHz (8 MHz, 20 dB, frame mode (00b, 1)); DVB-S at 1,200 MHz at the tuner
// input (27,500 ksym/s, QPSK 3/4, 9 dB).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/BoardImageBuilder.h"
#include "sim/board/BoardProfile.h"
#include "sim/bridge/5631/Bridge5631.h"
#include "sim/demods/QpskDemodCChip.h"
#include "sim/demods/QpskDemodChip.h"
#include "sim/demods/MicrocodeDemodChip.h"
#include "sim/demods/QamDemodChip.h"
#include "sim/demods/Rqd8620sChip.h"
#include "sim/demods/Rqd4060Chip.h"
#include "sim/demods/SatDemodChip.h"
#include "sim/demods/Type46AuxChip.h"
#include "sim/demods/Rqd4080Chip.h"
#include "sim/demods/VsbDemodAChip.h"
#include "sim/demods/VsbDemodBChip.h"
#include "sim/demods/VsbDemodCChip.h"
#include "sim/demods/VsbDemodDChip.h"
#include "sim/rf/DecoderIfDemodGroup.h"
#include "sim/rf/IfDemodBChip.h"
#include "sim/rf/PllTunerChip.h"
#include "sim/rf/RfScene.h"
#include "sim/rf/SettableTunerOutput.h"

namespace ocq::sim {

class BoardDemods final : public BoardProfile {
public:
    static constexpr const char* kName = "5631 demodulator bench (bridge only, IF, 8VSB/QAM, DVB-T, QPSK and multi-standard demodulators on an RF scene)";
    static constexpr uint8_t kBridgeId = 0;
    static constexpr uint32_t kTypeBridgeSettings = 0x10000;
    static constexpr unsigned kRegisterBus = 5;
    static constexpr uint32_t kOnChipIfBase = 0x203600;
    static constexpr unsigned kDecoderIfBus = 2;
    static constexpr uint8_t kDecoderIfAddress = 0x88;
    static constexpr unsigned kIfDemodBBus = 3;
    static constexpr uint8_t kIfDemodBAddress = 0x86;
    static constexpr uint8_t kIfDemodBResetPin = 6;
    static constexpr unsigned kVsbABBus = 3;
    static constexpr uint8_t kVsbAAddress = 0x1C;   // and 0x1E
    static constexpr uint8_t kVsbAResetPin = 8;
    static constexpr uint8_t kVsbAPowerDownPin = 9;
    static constexpr uint8_t kVsbBAddress = 0x32;
    static constexpr uint8_t kVsbBResetPin = 10;
    static constexpr unsigned kVsbCDBus = 2;
    static constexpr uint8_t kVsbCAddress = 0x30;
    static constexpr uint8_t kVsbCResetPin = 11;
    static constexpr uint8_t kVsbCPowerDownPin = 12;
    static constexpr uint8_t kVsbDAddress = 0x1A;
    static constexpr uint8_t kVsbDTunerAddress = 0xC2;
    static constexpr unsigned kRqd4080Bus = 2;
    static constexpr uint8_t kRqd4080Address = 0x38;
    static constexpr uint8_t kRqd4080ResetPin = 13;
    static constexpr uint8_t kRqd4080EepromVersion = 79;
    static constexpr unsigned kRqd4060Bus = 3;
    static constexpr uint8_t kRqd4060Address = 0x3A;
    static constexpr uint8_t kRqd4060ResetPin = 14;
    static constexpr uint8_t kRqd4060EepromVersion = 40;
    static constexpr unsigned kQpskABBus = 3;
    static constexpr uint8_t kQpskAAddress = 0xD0;
    static constexpr uint8_t kQpskAResetPin = 20;
    static constexpr uint8_t kQpskBAddress = 0xD2;
    static constexpr uint8_t kQpskBResetPin = 21;
    static constexpr unsigned kQpskCBus = 2;
    static constexpr uint8_t kQpskCAddress = 0xD0;
    static constexpr uint8_t kType46AuxAddress = 0xC0;
    static constexpr unsigned kQamBus = 2;
    static constexpr uint8_t kQamAddress = 0x18;
    static constexpr uint8_t kQamResetPin = 15;
    static constexpr unsigned kMicrocodeBus = 3;
    static constexpr uint8_t kMicrocodeAddress = 0x40;
    static constexpr uint8_t kMicrocodeResetPin = 16;
    static constexpr uint32_t kTrvxBase = 0x300000;
    static constexpr unsigned kRqd8620sBus = 2;
    static constexpr uint8_t kRqd8620sAddress = 0x20;
    static constexpr uint8_t kRqd8620sResetPin = 17;
    static constexpr unsigned kSatDemodABus = 2;
    static constexpr uint8_t kSatDemodAAddress = 0xD4;
    static constexpr unsigned kSatDemodBBus = 3;
    static constexpr uint8_t kSatDemodBAddress = 0xD4;
    static constexpr int kLevelDbuV = 60;
    static constexpr uint32_t kDvbsCarrierHz = 1200000000;
    static constexpr uint32_t kDvbsSymbolRateKsps = 27500;

    BoardDemods();
    BoardDemods(const BoardDemods&) = delete;
    BoardDemods& operator=(const BoardDemods&) = delete;

    Bridge5631& Bridge() { return bridge_; }
    RfScene& Scene() { return scene_; }
    // The tuner output every bench demodulator sees.
    SettableTunerOutput& Tuner() { return tuner_; }
    DecoderIfDemodGroup& DecoderIf() { return decoderIf_; }
    IfDemodBChip& IfDemodB() { return ifDemodB_; }
    VsbDemodAChip& VsbDemodA() { return vsbA_; }
    VsbDemodBChip& VsbDemodB() { return vsbB_; }
    VsbDemodCChip& VsbDemodC() { return vsbC_; }
    VsbDemodDChip& VsbDemodD() { return vsbD_; }
    PllTunerChip& VsbDemodDPll() { return vsbDPll_; }
    Rqd4080Chip& Rqd4080() { return rqd4080_; }
    Rqd4060Chip& Rqd4060() { return rqd4060_; }
    QpskDemodChip& QpskDemodA() { return qpskA_; }
    QpskDemodChip& QpskDemodB() { return qpskB_; }
    QpskDemodCChip& QpskDemodC() { return qpskC_; }
    Type46AuxChip& Type46Aux() { return type46Aux_; }
    QamDemodChip& QamDemod() { return qam_; }
    MicrocodeDemodChip& MicrocodeDemod() { return microcode_; }
    Rqd8620sChip& Rqd8620s() { return rqd8620s_; }
    SatDemodAChip& SatDemodA() { return satDemodA_; }
    SatDemodBChip& SatDemodB() { return satDemodB_; }

    // BoardProfile
    const char* Description() const override { return kName; }
    PciFunction& Function() override { return bridge_.Function(); }
    const BoardImageBuilder& Layout() const override { return layout_; }
    std::vector<BoardChip> Chips() override;
    std::vector<BoardCarrier> Carriers() override { return DigitalCarriers(scene_); }

private:
    // The chips outlive the bridge whose buses and pins refer to them.
    RfScene scene_;
    SettableTunerOutput tuner_;
    DecoderIfDemodGroup decoderIf_;
    IfDemodBChip ifDemodB_;
    VsbDemodAChip vsbA_;
    VsbDemodBChip vsbB_;
    VsbDemodCChip vsbC_;
    VsbDemodDChip vsbD_;
    PllTunerChip vsbDPll_{scene_, VsbDemodDChip::PllConfig()};
    Rqd4080Chip rqd4080_;
    Rqd4060Chip rqd4060_;
    QpskDemodChip qpskA_{QpskDemodChip::kChipIdA};
    QpskDemodChip qpskB_{QpskDemodChip::kChipIdB};
    QpskDemodCChip qpskC_;
    Type46AuxChip type46Aux_;
    QamDemodChip qam_;
    MicrocodeDemodChip microcode_;
    Rqd8620sChip rqd8620s_;
    SatDemodAChip satDemodA_;
    SatDemodBChip satDemodB_;
    Bridge5631 bridge_;
    BoardImageBuilder layout_;
};

} // namespace ocq::sim
