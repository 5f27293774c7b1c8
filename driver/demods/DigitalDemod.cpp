/*
 * Holds what demodulator implementations share: service pointers, a delay object, GPIO line
 * control and a registry read that seeds missing settings. The constructor fills the state in
 * stages, and the line and sleep helpers test for the service they use. An object built without
 * some services therefore skips those steps.
 */
#include "driver/demods/DigitalDemod.h"

#include "driver/bridge/Gpio.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/registry/RegistryInterfaces.h"

CDigitalDemodBase::CDigitalDemodBase(const FrontEndConfig* config, const DemodBoardConfig* board,
                                     CSerialBus* bus, CGpio* gpio, COsServicesBase* osServices,
                                     CRegistrySettings* registry)
    : m_bus(bus), m_gpio(gpio), m_osServices(osServices), m_registry(registry), m_delay(nullptr),
      m_address(0), m_board{} {
    if (!bus || !gpio || !osServices) return;
    if (config) m_address = config->DigitalDemodAddress;
    m_delay = osServices->CreateDelay();
    // Without this copy the block stays zeroed, so its pins read 0 and DriveLine treats them as
    // absent.
    if (m_delay && board) m_board = *board;
}

CDigitalDemodBase::~CDigitalDemodBase() {
    delete m_delay;
    m_delay = nullptr;
}

void CDigitalDemodBase::DriveLine(UCHAR pin, ULONG level) {
    if (!m_gpio || !DemodPinPresent(pin)) return;
    m_gpio->WriteDirection(1u << (pin % 32), 0, pin / 32);
    m_gpio->SetPin(pin, level);
}

void CDigitalDemodBase::PulseLine(UCHAR line, LONG lowMs, LONG highMs) {
    if (!m_gpio) return;
    m_gpio->WriteDirection(1u << (line % 32), 0, line / 32);
    m_gpio->SetPin(line, 0);
    SleepMs(lowMs);
    m_gpio->SetPin(line, 1);
    SleepMs(highMs);
}

void CDigitalDemodBase::SleepMs(LONG ms) {
    if (m_delay) m_delay->SleepMs(ms);
}

RESULT Demod_ReadSetting(CRegistrySettings* registry, ULONG* out, PCSTR name, ULONG def) {
    if (!registry || !out || !name) return RES_NULL_ARG;
    *out = def;
    // A separate variable keeps a failed read from touching the caller's output.
    ULONG value = def;
    if (registry->ReadDword(name, &value, DEMOD_SETTINGS_SUBKEY, def) == RES_OK) {
        *out = value;
        return RES_OK;
    }
    // The read leaves the default in place on failure; store it for next time.
    *out = def;
    return registry->WriteDword(name, def, DEMOD_SETTINGS_SUBKEY) == RES_OK ? RES_OK
                                                                             : RES_WRITE_FAILED;
}
