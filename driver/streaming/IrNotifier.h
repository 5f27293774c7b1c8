// One infrared decoder as the main device filter reports it: while a tool
// has the filter's infrared code event enabled for the decoder, the notifier
// is registered as the decoder's client, keeps the last code it received and
// signals the event for every code.
#pragma once

#include "platform/ks.h"
#include "driver/components/infrared/IrDecoderOps.h"
#include "driver/streaming/KsContext.h"

class CIrNotifier : public CKsContext {
public:
    CIrNotifier(PKSFILTER filter, IrDecoderOps* decoder);
    // Unregisters from the decoder while still enabled.
    ~CIrNotifier() override;

    bool IsEnabled() const { return ReadAcquire(&m_enabled) != 0; }
    IrDecoderOps* Decoder() const { return m_decoder; }

    // Registers the notifier as the decoder's client for the protocol
    // (receive on, transmit off) and marks it enabled. STATUS_UNSUCCESSFUL
    // when it is enabled already or the decoder refuses.
    NTSTATUS Enable(ULONG protocol);
    // Unregisters from the decoder and clears the enabled flag;
    // STATUS_UNSUCCESSFUL when it was not enabled.
    NTSTATUS Disable();
    // The decoder goes (the card's hardware is released while the filter is
    // open): it stops calling the notifier and is forgotten. An enabled
    // notifier stays enabled, so that the application's removal of its
    // event still finds it.
    void ForgetDecoder();
    // The last code received since the notifier was enabled (all zero
    // before the first).
    IrDecoderCode LastCode();

    // The decoder's callback (context: the notifier): kind 1 stores the
    // received code and signals the filter's infrared code event.
    static VOID OnCode(ULONG kind, const IrDecoderCode* record, PVOID context);

private:
    PKSFILTER m_filter;
    LONG volatile m_enabled = 0;
    IrDecoderOps* m_decoder;
    KSPIN_LOCK m_codeLock;
    IrDecoderCode m_lastCode = {};
};
