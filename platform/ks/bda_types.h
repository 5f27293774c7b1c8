// BDA stand-in: templates, change states, tuning enumerations, property ids
// and the library routines.
#pragma once

#include "platform/ks/objects.h"

typedef struct _BDA_PIN_PAIRING {
    ULONG ulInputPin;
    ULONG ulOutputPin;
    ULONG ulcMaxInputsPerOutput;
    ULONG ulcMinInputsPerOutput;
    ULONG ulcMaxOutputsPerInput;
    ULONG ulcMinOutputsPerInput;
    ULONG ulcTopologyJoints;
    const ULONG* pTopologyJoints;
} BDA_PIN_PAIRING, *PBDA_PIN_PAIRING;

typedef struct _BDA_FILTER_TEMPLATE {
    const KSFILTER_DESCRIPTOR* pFilterDescriptor;
    ULONG ulcPinPairs;
    const BDA_PIN_PAIRING* pPinPairs;
} BDA_FILTER_TEMPLATE, *PBDA_FILTER_TEMPLATE;

typedef enum { BDA_CHANGES_COMPLETE = 0, BDA_CHANGES_PENDING } BDA_CHANGE_STATE, *PBDA_CHANGE_STATE;

typedef enum {
    BDA_MOD_NOT_SET = -1,
    BDA_MOD_NOT_DEFINED = 0,
    BDA_MOD_16QAM,
    BDA_MOD_32QAM,
    BDA_MOD_64QAM,
    BDA_MOD_80QAM,
    BDA_MOD_96QAM,
    BDA_MOD_112QAM,
    BDA_MOD_128QAM,
    BDA_MOD_160QAM,
    BDA_MOD_192QAM,
    BDA_MOD_224QAM,
    BDA_MOD_256QAM,
    BDA_MOD_320QAM,
    BDA_MOD_384QAM,
    BDA_MOD_448QAM,
    BDA_MOD_512QAM,
    BDA_MOD_640QAM,
    BDA_MOD_768QAM,
    BDA_MOD_896QAM,
    BDA_MOD_1024QAM,
    BDA_MOD_QPSK,
    BDA_MOD_BPSK,
    BDA_MOD_OQPSK,
    BDA_MOD_8VSB,
    BDA_MOD_16VSB,
    BDA_MOD_ANALOG_AMPLITUDE,
    BDA_MOD_ANALOG_FREQUENCY,
    BDA_MOD_8PSK,
    BDA_MOD_RF,
    BDA_MOD_16APSK,
    BDA_MOD_32APSK,
    BDA_MOD_NBC_QPSK,
    BDA_MOD_NBC_8PSK,
    BDA_MOD_DIRECTV,
    BDA_MOD_ISDB_T_TMCC,
    BDA_MOD_ISDB_S_TMCC,
    BDA_MOD_MAX
} ModulationType;

#define BDA_FREQUENCY_NOT_SET ((ULONG)-1)
#define BDA_FREQUENCY_NOT_DEFINED 0

// --- property, method and event ids ------------------------------------------
typedef enum {
    KSPROPERTY_BDA_RF_TUNER_FREQUENCY = 0,
    KSPROPERTY_BDA_RF_TUNER_POLARITY,
    KSPROPERTY_BDA_RF_TUNER_RANGE,
    KSPROPERTY_BDA_RF_TUNER_TRANSPONDER,
    KSPROPERTY_BDA_RF_TUNER_BANDWIDTH,
    KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER,
    KSPROPERTY_BDA_RF_TUNER_CAPS,
    KSPROPERTY_BDA_RF_TUNER_SCAN_STATUS,
    KSPROPERTY_BDA_RF_TUNER_STANDARD,
    KSPROPERTY_BDA_RF_TUNER_STANDARD_MODE
} KSPROPERTY_BDA_FREQUENCY_FILTER;

typedef enum {
    KSPROPERTY_BDA_SIGNAL_STRENGTH = 0,
    KSPROPERTY_BDA_SIGNAL_QUALITY,
    KSPROPERTY_BDA_SIGNAL_PRESENT,
    KSPROPERTY_BDA_SIGNAL_LOCKED,
    KSPROPERTY_BDA_SAMPLE_TIME,
    KSPROPERTY_BDA_SIGNAL_LOCK_CAPS,
    KSPROPERTY_BDA_SIGNAL_LOCK_TYPE
} KSPROPERTY_BDA_SIGNAL_STATS;

typedef enum {
    KSPROPERTY_BDA_MODULATION_TYPE = 0,
    KSPROPERTY_BDA_INNER_FEC_TYPE,
    KSPROPERTY_BDA_INNER_FEC_RATE,
    KSPROPERTY_BDA_OUTER_FEC_TYPE,
    KSPROPERTY_BDA_OUTER_FEC_RATE,
    KSPROPERTY_BDA_SYMBOL_RATE,
    KSPROPERTY_BDA_SPECTRAL_INVERSION,
    KSPROPERTY_BDA_GUARD_INTERVAL,
    KSPROPERTY_BDA_TRANSMISSION_MODE,
    KSPROPERTY_BDA_ROLL_OFF,
    KSPROPERTY_BDA_PILOT,
    KSPROPERTY_BDA_SIGNALTIMEOUTS,
    KSPROPERTY_BDA_PLP_NUMBER
} KSPROPERTY_BDA_DIGITAL_DEMODULATOR;

typedef enum {
    KSPROPERTY_BDA_AUTODEMODULATE_START = 0,
    KSPROPERTY_BDA_AUTODEMODULATE_STOP
} KSPROPERTY_BDA_AUTODEMODULATE;

typedef enum {
    KSPROPERTY_BDA_LNB_LOF_LOW_BAND = 0,
    KSPROPERTY_BDA_LNB_LOF_HIGH_BAND,
    KSPROPERTY_BDA_LNB_SWITCH_FREQUENCY
} KSPROPERTY_BDA_LNB_INFO;

typedef enum {
    KSPROPERTY_BDA_DISEQC_ENABLE = 0,
    KSPROPERTY_BDA_DISEQC_LNB_SOURCE,
    KSPROPERTY_BDA_DISEQC_USETONEBURST,
    KSPROPERTY_BDA_DISEQC_REPEATS,
    KSPROPERTY_BDA_DISEQC_SEND,
    KSPROPERTY_BDA_DISEQC_RESPONSE
} KSPROPERTY_BDA_DISEQC_COMMAND;

typedef struct _BDA_DISEQC_SEND {
    ULONG ulRequestId;
    ULONG ulPacketLength;
    BYTE argbPacketData[8];
} BDA_DISEQC_SEND, *PBDA_DISEQC_SEND;

typedef struct _BDA_DISEQC_RESPONSE {
    ULONG ulRequestId;
    ULONG ulPacketLength;
    BYTE argbPacketData[8];
} BDA_DISEQC_RESPONSE, *PBDA_DISEQC_RESPONSE;

typedef enum {
    KSMETHOD_BDA_START_CHANGES = 0,
    KSMETHOD_BDA_CHECK_CHANGES,
    KSMETHOD_BDA_COMMIT_CHANGES,
    KSMETHOD_BDA_GET_CHANGE_STATE
} KSMETHOD_BDA_CHANGE_SYNC;

typedef enum {
    KSPROPERTY_BDA_NODE_TYPES,
    KSPROPERTY_BDA_PIN_TYPES,
    KSPROPERTY_BDA_TEMPLATE_CONNECTIONS,
    KSPROPERTY_BDA_NODE_METHODS,
    KSPROPERTY_BDA_NODE_PROPERTIES,
    KSPROPERTY_BDA_NODE_EVENTS,
    KSPROPERTY_BDA_CONTROLLING_PIN_ID,
    KSPROPERTY_BDA_NODE_DESCRIPTORS
} KSPROPERTY_BDA_TOPOLOGY;

typedef enum {
    KSMETHOD_BDA_CREATE_PIN_FACTORY = 0,
    KSMETHOD_BDA_DELETE_PIN_FACTORY,
    KSMETHOD_BDA_CREATE_TOPOLOGY
} KSMETHOD_BDA_DEVICE_CONFIGURATION;

// A node type of the template: its index, function (the node descriptor's
// type) and name.
typedef struct _BDANODE_DESCRIPTOR {
    ULONG ulBdaNodeType;
    GUID guidFunction;
    GUID guidName;
} BDANODE_DESCRIPTOR, *PBDANODE_DESCRIPTOR;

typedef struct _KSP_BDA_NODE_PIN {
    KSPROPERTY Property;
    ULONG ulNodeType;
    ULONG ulInputPinId;
    ULONG ulOutputPinId;
    ULONG ulReserved;
} KSP_BDA_NODE_PIN, *PKSP_BDA_NODE_PIN;

typedef struct _KSM_BDA_PIN {
    KSMETHOD Method;
    union {
        ULONG PinId;
        ULONG PinType;
    };
    ULONG Reserved;
} KSM_BDA_PIN, *PKSM_BDA_PIN;

typedef struct _KSM_BDA_PIN_PAIR {
    KSMETHOD Method;
    union {
        ULONG InputPinId;
        ULONG InputPinType;
    };
    union {
        ULONG OutputPinId;
        ULONG OutputPinType;
    };
} KSM_BDA_PIN_PAIR, *PKSM_BDA_PIN_PAIR;

typedef struct _BDA_TEMPLATE_CONNECTION {
    ULONG FromNodeType;
    ULONG FromNodePinType;
    ULONG ToNodeType;
    ULONG ToNodePinType;
} BDA_TEMPLATE_CONNECTION, *PBDA_TEMPLATE_CONNECTION;

typedef enum {
    KSMETHOD_BDA_GPNV_GETVALUE = 0,
    KSMETHOD_BDA_GPNV_SETVALUE,
    KSMETHOD_BDA_GPNV_NAMEFROMINDEX,
    KSMETHOD_BDA_GPNV_GETVALUEUPDATENAME
} KSMETHOD_BDA_GPNV_SERVICE;

typedef enum { KSMETHOD_BDA_EVENT_DATA = 0, KSMETHOD_BDA_EVENT_COMPLETE } KSMETHOD_BDA_EVENTING_SERVICE;

// --- library routines --------------------------------------------------------
// Creates a filter factory from the initial descriptor and remembers the
// template for the filters it creates.
NTSTATUS BdaCreateFilterFactoryEx(PKSDEVICE pKSDevice,
                                  const KSFILTER_DESCRIPTOR* pInitialFilterDescriptor,
                                  const BDA_FILTER_TEMPLATE* pBdaFilterTemplate,
                                  PKSFILTERFACTORY* ppKSFilterFactory);
NTSTATUS BdaCreateFilterFactory(PKSDEVICE pKSDevice,
                                const KSFILTER_DESCRIPTOR* pInitialFilterDescriptor,
                                const BDA_FILTER_TEMPLATE* pBdaFilterTemplate);
NTSTATUS BdaFilterFactoryUpdateCacheData(PKSFILTERFACTORY pFilterFactory,
                                         const KSFILTER_DESCRIPTOR* pFilterDescriptor);
// Prepares a filter for the BDA protocol; a null template takes the factory's.
NTSTATUS BdaInitFilter(PKSFILTER pKSFilter, const BDA_FILTER_TEMPLATE* pBdaFilterTemplate);
NTSTATUS BdaUninitFilter(PKSFILTER pKSFilter);
NTSTATUS BdaCreatePin(PKSFILTER pKSFilter, ULONG ulPinType, PULONG pulPinId);
NTSTATUS BdaDeletePin(PKSFILTER pKSFilter, PULONG pulPinId);
NTSTATUS BdaCreateTopology(PKSFILTER pKSFilter, ULONG InputPinId, ULONG OutputPinId);

// The change-set protocol on the filter of the request.
NTSTATUS BdaStartChanges(PIRP pIrp);
NTSTATUS BdaCheckChanges(PIRP pIrp);
NTSTATUS BdaCommitChanges(PIRP pIrp);
NTSTATUS BdaGetChangeState(PIRP pIrp, PBDA_CHANGE_STATE pChangeState);

// Handlers of the BDA topology property set for a filter's automation table.
NTSTATUS BdaPropertyNodeTypes(PIRP pIrp, PKSPROPERTY pKSProperty, ULONG* pulProperty);
NTSTATUS BdaPropertyPinTypes(PIRP pIrp, PKSPROPERTY pKSProperty, ULONG* pulProperty);
NTSTATUS BdaPropertyTemplateConnections(PIRP pIrp, PKSPROPERTY pKSProperty,
                                        KSTOPOLOGY_CONNECTION* pConnectionProperty);
NTSTATUS BdaPropertyNodeDescriptors(PIRP pIrp, PKSPROPERTY pKSProperty,
                                    BDANODE_DESCRIPTOR* pNodeDescriptorProperty);
// The property, method and event sets of the node type named by the request's
// NodeId, as a GUID list.
NTSTATUS BdaPropertyNodeProperties(PIRP pIrp, PKSP_NODE pKSProperty, GUID* pguidProperty);
NTSTATUS BdaPropertyNodeMethods(PIRP pIrp, PKSP_NODE pKSProperty, GUID* pguidProperty);
NTSTATUS BdaPropertyNodeEvents(PIRP pIrp, PKSP_NODE pKSProperty, GUID* pguidProperty);
// The pin (of the pair) that controls the node type: the input pin for nodes
// before the pairing's topology joint on the path between them, the output pin
// for nodes after it. STATUS_NOT_FOUND when the node is not on that path.
NTSTATUS BdaPropertyGetControllingPinId(PIRP Irp, PKSP_BDA_NODE_PIN pProperty,
                                        PULONG pulControllingPinId);

// Handlers of the BDA device-configuration method set (KSM_BDA_PIN and
// KSM_BDA_PIN_PAIR requests) over BdaCreatePin, BdaDeletePin and
// BdaCreateTopology.
NTSTATUS BdaMethodCreatePin(PIRP pIrp, PKSMETHOD pKSMethod, PULONG pulPinFactoryID);
NTSTATUS BdaMethodDeletePin(PIRP pIrp, PKSMETHOD pKSMethod, PVOID pvIgnored);
NTSTATUS BdaMethodCreateTopology(PIRP pIrp, PKSMETHOD pKSMethod, PVOID pvIgnored);
