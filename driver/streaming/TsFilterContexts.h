// The contexts of the transport-stream filters (see TsFilters.h).
#pragma once

#include "driver/streaming/GenericFilter.h"

class CPinScheduler;

// The digital capture filter's context: its one owned object is the filter's
// pin scheduler.
class CDigitalCaptureFilter : public CGenericFilterContext {
public:
    CPinScheduler* GetPinScheduler() override;
};

// The CAM filter's state object, owned by its generic context: a status word
// (0 while alive, RES_NOT_INITIALIZED once destroyed) that a property call racing the close
// sees, and two words that start at 1 and are not read.
class CCamFilter : public CKsContext {
public:
    ~CCamFilter() override;
    ULONG Status() const { return (ULONG)ReadAcquire(&m_status); }

private:
    LONG volatile m_status = RES_OK;
    [[maybe_unused]] ULONG m_wordA = 1;
    [[maybe_unused]] ULONG m_wordB = 1;
};

// The render filter's context: nothing of its own.
class CRenderFilter : public CGenericFilterContext {};
