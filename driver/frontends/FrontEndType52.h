// Front end of the boards with the RQT2131 silicon tuner (type 52): ATSC and
// QAM cable through demodulator D, analog TV and FM through the I2C analog IF
// demodulator of the path's decoder chip; the tuner driver drives both.
//
// Option byte 2 names what the board has, and so the standards it serves:
// bit 0 demodulator D (ATSC), bit 4 FM, bit 5 analog TV; a board with fewer
// than three option bytes serves analog TV only. The analog IF demodulator
// is built only with the decoder chip's bus handle and an audio adapter.
// Not ready without serial bus, GPIO, OS services or registry, when an
// object cannot be allocated, or when the first initialisation fails.
#pragma once

#include "platform/nt.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEnd.h"

class CSerialBus;
class CGpio;
class COsServicesBase;
class CRegistrySettings;
class CAudioDecoderAdapter;
class CVideoDecoderAdapter;
class CVsbDemodD;
class CAnalogIfDemod;
class CRqt2131;
struct HalBusFunctionTable;
struct FrontEndServices;

class CFrontEndType52 : public CFrontEnd {
public:
    CFrontEndType52(const FrontEndConfig* config, CSerialBus* bus, CGpio* gpio,
                    COsServicesBase* osServices, CAudioDecoderAdapter* audioAdapter,
                    CVideoDecoderAdapter* videoAdapter, CRegistrySettings* registry,
                    HalBusFunctionTable* decoderChipBus);
    // Deletes the analog IF demodulator, demodulator D and the tuner driver.
    ~CFrontEndType52() override;

    // The factory's creator.
    static CFrontEnd* Create(const FrontEndServices& services);

    TunerStandardMask GetSupportedStandards() override { return m_standards; }
    RESULT Initialize() override;
    RESULT SetPowerState(ULONG state, ULONG partMask) override;
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override;
    RESULT GetStatus(ULONG kind, ULONG standard, ULONG* out) override;
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    RESULT SetParameter(ULONG id, PVOID data, ULONG size) override;

    bool IsReady() const { return m_ready != 0; }
    CRqt2131* Tuner() const { return m_tuner; }
    CVsbDemodD* VsbDemod() const { return m_vsb; }
    CAnalogIfDemod* IfDemod() const { return m_ifDemod; }

private:
    RESULT AnalogStatus(ULONG kind, ULONG standard, ULONG* out);

    ULONG m_ready;
    CVsbDemodD* m_vsb;
    CRqt2131* m_tuner;
    CAnalogIfDemod* m_ifDemod;
    UCHAR m_standards;
    ULONG m_powered;
};
