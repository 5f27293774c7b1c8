// The filter context of the filters whose context holds one object of their
// own (a broadcast tuner's tuning state, the TV audio filter's state, the CAM
// device's sub-object), and the Create and Close glue those filters share.
//
// Create makes the context, runs the filter's own initialisation on it and
// stores it as the KSFILTER's Context; Close deletes the context, which
// deletes the object it owns.
#pragma once

#include "driver/streaming/FilterContext.h"

class CGenericFilterContext : public CFilterContext {
public:
    CGenericFilterContext() = default;
    // Deletes the owned object through its virtual destructor.
    ~CGenericFilterContext() override;

    CPoolObject* OwnedObject() const { return m_owned; }
    // Takes an object; the context deletes it.
    void SetOwnedObject(CPoolObject* object) { m_owned = object; }

private:
    CPoolObject* m_owned = nullptr;
};

// Makes a filter's context (null without memory) and initialises it for
// its filter.
typedef CGenericFilterContext* (*FilterContextMaker)();
typedef NTSTATUS (*FilterContextInit)(CGenericFilterContext* context, PKSFILTER filter);

// STATUS_UNSUCCESSFUL for a null filter or IRP;
// STATUS_INSUFFICIENT_RESOURCES when the context cannot be made; a context
// whose initialisation fails is deleted and the Create fails with
// STATUS_UNSUCCESSFUL.
NTSTATUS GenericFilterCreate(PKSFILTER filter, PIRP irp, FilterContextMaker make, FilterContextInit init);

// Deletes the filter's context and its owned object and clears the Context;
// always success.
NTSTATUS GenericFilterClose(PKSFILTER filter, PIRP irp);
