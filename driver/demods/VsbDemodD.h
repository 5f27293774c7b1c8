// 8VSB/QAM demodulator D with its PLL: a channel demodulator for 8VSB and
// 64QAM/256QAM cable with 8-bit registers behind an 8-bit sub-address, and
// the classic four-byte PLL tuner at the path's tuner address, which this
// class programs itself. A tune in Hz snaps to a US broadcast channel (2 to
// 69), writes the PLL for it (44 MHz above the channel centre, 62.5 kHz
// steps) and sets the demodulator up for the current modulation.
//
// A plain class: the front ends of types 44, 50 and 52 build it and call it
// directly (type 52 also hands it to the RQT2131 tuner driver). It owns its
// delay object. Every failing bus transfer is reported as 31; 17 stands for
// a missing bus, GPIO or delay object where an operation needs it, or a
// null output pointer; RES_INVALID_ARG for a frequency without a channel or a bad mode.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/os/PoolObject.h"

class CSerialBus;
class CGpio;
class COsServicesBase;
class COsDelay;
class CVideoDecoderAdapter;

enum : UCHAR {
    VSB_D_REG_MODE = 0x00,          // bits 0-1 the modulation, bit 7 sleep
    VSB_D_REG_SOFT_RESET = 0x02,    // 0, then 1
    VSB_D_REG_SYNC = 0x1C,          // QAM bits 0-2, 8VSB bit 7
    VSB_D_REG_DIGITAL_A = 0x28,
    VSB_D_REG_DIGITAL_B = 0x29,
    VSB_D_REG_DIGITAL_MODE = 0x33,  // bits 0-1 set in digital mode
    VSB_D_REG_QAM_LOCK = 0x36,      // bit 2
    VSB_D_REG_VSB_LOCK = 0x38,      // bit 0 lock, bit 1 clear = indication A
    VSB_D_REG_CARRIER = 0x58,       // QAM bits 0-1 set and bit 5 clear; 8VSB bit 0
    VSB_D_REG_NOISE_HIGH = 0x71,
    VSB_D_REG_NOISE_LOW = 0x72,
    VSB_D_REG_QAM_FEC = 0x8A,       // low four bits set = indication B (QAM)
    VSB_D_REG_VSB_ERRORS_A = 0x8B,  // both 0 = indication B (8VSB)
    VSB_D_REG_VSB_ERRORS_B = 0x8C,
};

// The modulation values of the front ends (BDA).
enum : ULONG {
    VSB_D_MODULATION_64QAM = 3,
    VSB_D_MODULATION_256QAM = 11,
    VSB_D_MODULATION_8VSB = 23,
};

constexpr ULONG VSB_D_IF_HZ = 6000000;
constexpr ULONG VSB_D_IF_TYPE50_HZ = 4000000;
constexpr ULONG VSB_D_FRONT_END_TYPE_4MHZ_IF = 50;
constexpr ULONG VSB_D_FIRST_CHANNEL = 2;
constexpr ULONG VSB_D_LAST_CHANNEL = 69;
// The PLL's control byte and the auxiliary write that follows the divider.
constexpr UCHAR VSB_D_PLL_CONTROL = 0x86;
constexpr UCHAR VSB_D_PLL_AUX_CONTROL = 0x9E;
constexpr UCHAR VSB_D_PLL_AUX_BYTE = 0xC0;
constexpr UCHAR VSB_D_NO_LINE = 255;

class CVsbDemodD : public CPoolObject {
public:
    // The serial bus, GPIO, OS services and video adapter (null unless the
    // front end has one) are borrowed. The configuration gives the tuner and
    // demodulator addresses, the IF (4 MHz for front-end type 50, else 6 MHz)
    // and the option bytes: 0 the reset line, 1 the enable line (pin in bits
    // 0-6, level in bit 7), 2 bit 0 the quality source. extendedSetup 1
    // selects the extended modulation set-ups (type 50).
    CVsbDemodD(CSerialBus* bus, CGpio* gpio, COsServicesBase* osServices,
               const FrontEndConfig* config, ULONG extendedSetup, CVideoDecoderAdapter* video);
    // Deletes the delay object.
    ~CVsbDemodD() override;

    // 0 when the bus, GPIO and services were there (the operations still
    // answer RES_NOT_INITIALIZED when no delay object could be made), else RES_NOT_INITIALIZED.
    RESULT Status() const { return m_status; }

    // Digital mode; the enable line driven to its inactive level for 50 ms
    // and the reset line pulsed for 20 ms. 17 without GPIO or delay object,
    // RES_NO_RESOURCE when the enable line fails (the reset pulse does not count).
    RESULT Reset();
    // Snaps the frequency to a channel, writes the PLL and its auxiliary
    // byte, waits, sets the demodulator up (digital mode) and reads the PLL's
    // status byte. 9 no channel, 17 no delay object, 31 a failed transfer.
    RESULT TuneChannel(ULONG frequencyHz);
    RESULT GetLockStatus(ULONG* locked);
    // The quality in percent: from the video decoder's status fields when
    // the quality source says so and an adapter is bound, else from the
    // smaller of two noise readings 100 ms apart. 0 when exactly one
    // indication is set.
    RESULT GetQuality(UCHAR* percent);
    RESULT SoftReset();
    // The register writes of Modulation (and the extended flag and IF); 31
    // for another modulation or a failed write.
    RESULT ApplyModulationSettings();
    // The first channel (2 to 69) whose frequency lies at or up to 6 MHz
    // above the request; its frequency in 10 kHz. 9 outside 50..860 MHz or
    // without a channel; RES_NOT_INITIALIZED for a null output.
    RESULT FrequencyToChannel(ULONG megahertz, ULONG* channel, ULONG* frequency10kHz);
    // The channel centre in 10 kHz; the picture carrier (175 less) in
    // analog mode. 17 for a null output.
    RESULT ChannelFrequency(ULONG channel, ULONG* frequency10kHz);
    // 1 digital (register set-up), 0 analog (no register access); RES_INVALID_ARG for any
    // other mode, the flag unchanged.
    RESULT SetDigitalMode(ULONG mode);
    // 1 clears the sleep bit, any other value sets it.
    RESULT SetActive(ULONG on);
    // One register of a device on the bus: the bus result; RES_NOT_INITIALIZED without a bus
    // or for a null output (the value is cleared first).
    RESULT WriteRegister(UCHAR deviceAddress, UCHAR reg, UCHAR value);
    RESULT ReadRegister(UCHAR deviceAddress, UCHAR reg, UCHAR* value);
    // The two lock indications (0 or 1); RES_BUS_FAILURE for a failed read.
    RESULT ReadIndicatorA(ULONG* indication);
    RESULT ReadIndicatorB(ULONG* indication);

    // Takes a front end's modulation (3, 11 or 23) for the next tune; any
    // other value leaves Modulation as it is (false).
    bool SelectModulation(ULONG modulation);

    // The modulation of the next tune (23, 3 or 11); the owner writes it.
    ULONG Modulation;

    ULONG DigitalMode() const { return m_digital; }
    ULONG IfHz() const { return m_ifHz; }

private:
    bool Ready() const { return m_status == RES_OK && m_delay != nullptr; }
    // Demodulator registers; any failure 31.
    RESULT WriteDemod(UCHAR reg, UCHAR value);
    RESULT ReadDemod(UCHAR reg, UCHAR* value);
    bool IsQam() const;
    // An option byte of the configuration; false when it has no such byte
    // (an option count of 0 or 255, or no option bytes).
    static bool OptionByte(const FrontEndConfig* config, ULONG index, UCHAR* byte);
    // A line's pin (bits 0-6) and level (bit 7) from an option byte; left
    // as they are when there is no such byte.
    static void ReadLine(const FrontEndConfig* config, ULONG index, UCHAR* pin, UCHAR* level);
    RESULT QualityFromDecoder(UCHAR* percent);
    RESULT QualityFromNoise(UCHAR* percent);

    CSerialBus* m_bus;
    CGpio* m_gpio;
    [[maybe_unused]] COsServicesBase* m_osServices;
    COsDelay* m_delay;
    CVideoDecoderAdapter* m_video;
    ULONG m_digital;
    UCHAR m_resetPin;
    UCHAR m_resetLevel;
    UCHAR m_enablePin;
    UCHAR m_enableLevel;
    UCHAR m_qualityFromDecoder;
    UCHAR m_tunerAddress;
    UCHAR m_address;
    ULONG m_extendedSetup;
    ULONG m_ifHz;
    RESULT m_status;
};
