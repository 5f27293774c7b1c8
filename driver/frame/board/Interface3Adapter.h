// Wraps a decoder chip's clock-callback table in the callback object that the
// bridge's clock manager calls (interface 3 of a component node).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

struct ClockCallbackOps;

class CInterface3Adapter : public CPoolObject {
public:
    // Status 17 until it has a table, then 0. The table is not owned.
    explicit CInterface3Adapter(ClockCallbackOps* table);
    ~CInterface3Adapter() override;

    virtual RESULT Unsupported1();
    virtual RESULT Enable(ULONG kind, ULONG index);
    virtual RESULT Release(ULONG kind, ULONG index);
    virtual RESULT Request(ULONG kind, ULONG index, ULONG selection);
    virtual RESULT Configure(ULONG kind, ULONG index, ULONG selection, UCHAR flag);
    virtual RESULT Unsupported2();

    ULONG Status() const { return m_status; }
    ClockCallbackOps* Table() const { return m_table; }

private:
    ULONG m_status;
    ClockCallbackOps* m_table;
};
