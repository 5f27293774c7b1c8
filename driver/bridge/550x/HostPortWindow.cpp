/*
 * Presents one window of the host interface as a bus: each transfer is forwarded to the controller
 * together with the window type and index taken from the configuration. The constructor opens the
 * window and the destructor closes it. Two fields carry separate facts: m_status gates transfers
 * and follows power events, while m_type tells whether a window is held.
 */
#include "driver/bridge/550x/HostPortWindow.h"

#include "driver/bridge/550x/HostPortController550x.h"

CHostPortWindow::CHostPortWindow(CHostPortController550x* controller, const UCHAR* config, ULONG configSize)
    : m_controller(controller), m_type(HOST_WINDOW_NONE), m_index(HOST_WINDOW_NONE) {
    // With no controller m_type stays HOST_WINDOW_NONE, so the destructor does not call through
    // the null pointer.
    if (!controller) return;
    if (!config || configSize != HOST_WINDOW_CONFIG_BYTES) {
        m_status = RES_INVALID_ARG;
        return;
    }
    m_status = controller->OpenWindow(config);
    if (m_status == RES_OK) {
        // Recorded only after a successful open; a failed open leaves HOST_WINDOW_NONE and the
        // destructor closes nothing.
        m_type = config[HOST_WINDOW_TYPE];
        m_index = config[HOST_WINDOW_INDEX];
    }
}

CHostPortWindow::~CHostPortWindow() {
    // A powered-down handle still holds its window.
    if (m_type != HOST_WINDOW_NONE) m_controller->CloseWindow(m_type, m_index);
    m_status = RES_NOT_INITIALIZED;
}

RESULT CHostPortWindow::Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength,
                              ULONG flags) {
    UNREFERENCED_PARAMETER(flags);
    // The caller gets RES_INVALID_ARG whatever the stored status is; the real cause is available
    // from Status().
    if (m_status != RES_OK) return RES_INVALID_ARG;
    return m_controller->WindowWrite(m_type, m_index, static_cast<const UCHAR*>(subAddress), subAddressLength,
                                     static_cast<const UCHAR*>(data), dataLength);
}

RESULT CHostPortWindow::Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength,
                             ULONG flags) {
    UNREFERENCED_PARAMETER(flags);
    if (m_status != RES_OK) return RES_INVALID_ARG;
    return m_controller->WindowRead(m_type, m_index, static_cast<const UCHAR*>(subAddress), subAddressLength,
                                    static_cast<UCHAR*>(data), dataLength);
}

RESULT CHostPortWindow::SetPowerState(ULONG event) { return ApplyBusPowerEvent(&m_status, event); }

RESULT CHostPortWindow::SetBusLock(CBusGate* gate) { return gate ? RES_NOT_SUPPORTED : RES_NULL_ARG; }
