// Wraps a decoder chip's input route table in the callback object that the
// bridge's clock manager calls (interface 3 of a component node): Enable,
// Release, Request and Configure go to the table's Acquire, Release, Check
// and Select.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

struct InputRouteOps;

class CInterface3Adapter : public CPoolObject {
public:
    // Status RES_NOT_INITIALIZED until it has a table, then 0. The table is not owned.
    explicit CInterface3Adapter(InputRouteOps* table);
    ~CInterface3Adapter() override;

    virtual RESULT Unsupported1();
    virtual RESULT Enable(ULONG kind, ULONG index);
    virtual RESULT Release(ULONG kind, ULONG index);
    virtual RESULT Request(ULONG kind, ULONG index, ULONG selection);
    virtual RESULT Configure(ULONG kind, ULONG index, ULONG selection, UCHAR flag);
    virtual RESULT Unsupported2();

    ULONG Status() const { return m_status; }
    InputRouteOps* Table() const { return m_table; }

private:
    ULONG m_status;
    InputRouteOps* m_table;
};
