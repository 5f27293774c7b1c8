// The PBDA services of a DVB-T or DMB-TH tuner filter (one object per open
// filter): the generic name/value service (GPNV) with the tuner's
// identification variables and MMI pages, the eventing service through which
// the tuner asks the application to open an MMI page, and a three-frequency
// signal survey whose levels are filled into a diagnostics page.
//
// Besides its fixed variables the service answers command URLs addressed to
// itself ("cmd=LFILE" loads a page file, "cmd=SCAN" runs the survey on one)
// and asset names (image files). Page files are UTF-16 text read from the
// directories named by the settings "CNMCMLFile" and "MCMLFilePath" under
// "PBDA\DVBT" or "PBDA\DMBTH"; only plain names and names under "Images\"
// are opened. The survey's worker thread tunes the path's front end to the
// three frequencies and measures them; it runs from a SCAN until a variable
// is read, it has idled a while, or the service goes.
//
// Method handlers take the method (its length in the IRP) and the output
// buffer; value and name outputs are {u32 status, u32 size (the caller's
// buffer size on the way in), bytes}, with Information = size + 11.
#pragma once

#include "driver/streaming/KsContext.h"
#include "driver/streaming/PbdaEventManager.h"
#include "driver/streaming/PbdaGpnvTable.h"
#include "driver/streaming/PbdaText.h"
#include "driver/tuning/TuningTypes.h"

class COsServicesBase;
class COsThread;
class COsDelay;
class CRegistry;
class CFrontEnd;

// Output status words of the GPNV and eventing methods.
constexpr ULONG PBDA_STATUS_NAME_NOT_FOUND = 0xC004000A;
constexpr ULONG PBDA_STATUS_INDEX_OUT_OF_RANGE = 0xC0040004;
constexpr ULONG PBDA_STATUS_NO_EVENT = 0xC0041001;
// What the MMI methods answer when they asked for a page.
constexpr ULONG PBDA_OPEN_MMI_REQUESTED = 2;

constexpr ULONG PBDA_SURVEY_SLOTS = 3;
// The survey worker's pause between tuning a slot and reading its status.
constexpr LONG PBDA_SURVEY_SETTLE_MS = 500;
// Time-out counts after which an idle worker stops.
constexpr UCHAR PBDA_SURVEY_IDLE_LIMIT = 5;
// Page files larger than this are not read.
constexpr ULONG PBDA_MAX_PAGE_BYTES = 1024 * 1024;

extern const GUID PBDA_OPEN_MMI_EVENT_ID;
extern const GUID PBDA_MMI_DIALOG_TYPE;

class CPbdaService : public CKsContext, public CPbdaEventOwner {
public:
    // Standard 2 (DVB-T) or 1024 (DMB-TH). Check Status(): 0 once set up.
    CPbdaService(ULONG pathIndex, COsServicesBase* os, ULONG standard);
    // Frees the table, stops and joins the survey worker, empties the
    // queues.
    ~CPbdaService() override;

    RESULT Status() const { return m_status; }

    // KSMETHODSETID_BdaNameValue.
    NTSTATUS GetValue(PIRP irp, PKSIDENTIFIER request, PVOID data);
    NTSTATUS SetValue(PIRP irp, PKSIDENTIFIER request, PVOID data);
    NTSTATUS NameFromIndex(PIRP irp, PKSIDENTIFIER request, PVOID data);
    NTSTATUS GetValueUpdateName(PIRP irp, PKSIDENTIFIER request, PVOID data);
    // KSMETHODSETID_BdaEventing.
    NTSTATUS GetEventData(PIRP irp, PKSIDENTIFIER request, PVOID data);
    NTSTATUS CompleteEvent(PIRP irp, PKSIDENTIFIER request, PVOID data);
    // KSEVENTSETID_BdaEvent: one registration at a time.
    NTSTATUS AddEvent(PIRP irp, PKSEVENTDATA eventData, PKSEVENT_ENTRY entry);
    void RemoveEvent(PFILE_OBJECT fileObject, PKSEVENT_ENTRY entry);

    // The size of a page file (buffer null), or reads up to size bytes of
    // it into buffer and returns the count read; 0 for an unsafe name, no
    // directory setting, a file that cannot be read, or above
    // PASSIVE_LEVEL. Page files come from "CNMCMLFile", the diagnostics
    // pages from "MCMLFilePath".
    ULONG ReadPageFile(PCWSTR name, PVOID buffer, ULONG size);
    ULONG ReadMcmlFile(PCWSTR name, PVOID buffer, ULONG size);

    // For tests: the survey slot's request and results.
    ULONG SurveyFrequency(ULONG slot) const;
    bool SurveyWorkerStarted() const { return ReadAcquire(&m_workerStarted) != 0; }
    CPbdaEventQueue& Events() { return m_eventQueue; }
    CPbdaUpdateQueue& Updates() { return m_updateQueue; }

private:
    struct GpnvEntry {
        PWSTR name;
        PWSTR value;
    };

    bool FillTable();
    LONG FindName(PCWSTR name, bool ignoreCase) const;
    // Replaces an entry's value with a copy of chars characters.
    bool ReplaceValue(ULONG index, const WCHAR* text, ULONG chars);
    // Stores a pool string as an entry's value and frees the old one.
    void KeepValue(ULONG index, PWSTR value);
    // A page file's text in a terminated pool block (WideFree), or null.
    PWSTR LoadPage(bool mcml, PCWSTR name);
    ULONG ReadFileOf(PCSTR directorySetting, PCWSTR name, PVOID buffer, ULONG size);
    void QueueOpenMmi(ULONG dialogRequest, PCWSTR url);

    // The command, file, asset and city buffers are the service's one set:
    // two callers' commands (file reads included) take turns.
    void AcquireCommandLock();
    void ReleaseCommandLock();
    // Command URLs: the text the command returns (null: empty value) and
    // whether the command is known.
    bool RunCommand(PIRP irp, PCWSTR url, PWSTR* text);
    // Starts the survey of a SCAN page and fills the last levels into it;
    // STATUS_UNSUCCESSFUL, the page untouched, without a path or when the
    // page lacks its markers.
    NTSTATUS Survey(PIRP irp, PWSTR text);
    bool ParseSurveyPage(PWSTR text, ULONG (&frequencies)[PBDA_SURVEY_SLOTS]);
    void FillSurveyLevels(PWSTR text);
    void StartSurveyWorker();
    void StopSurveyWorker();
    static void WorkerRoutine(PVOID context);
    void WorkerLoop();
    void MeasureSlot(CFrontEnd* frontEnd, ULONG slot, bool tune);

    RESULT m_status = RES_NOT_INITIALIZED;
    CPbdaEventQueue m_eventQueue;
    ULONG m_dialogCounter = 0;
    // Survey slots: 44-byte OFDM requests.
    ULONG m_slots[PBDA_SURVEY_SLOTS][TUNE_REQUEST_SIZE_OFDM / sizeof(ULONG)] = {};
    COsServicesBase* m_os;
    COsThread* m_thread = nullptr;
    CRegistry* m_registry = nullptr;
    COsDelay* m_delay = nullptr;
    KEVENT m_work;
    KEVENT m_stop;
    LONG volatile m_workerStarted = 0;
    ULONG m_waitUnit = 1;
    LONG volatile m_locked[PBDA_SURVEY_SLOTS] = {};
    LONG volatile m_strength[PBDA_SURVEY_SLOTS] = {};
    LONG volatile m_quality[PBDA_SURVEY_SLOTS] = {};
    ULONG m_standard;
    char m_subkey[260] = {};
    GpnvEntry m_table[GPNV_ENTRY_COUNT] = {};
    ULONG m_dialogRequest = 0;
    CPbdaUpdateQueue m_updateQueue;
    ULONG m_gpnvConfig = 0;
    LONG volatile m_eventCounter = 0;
    UCHAR m_timeouts = 0;
    // Held (passive level) while a command or asset request uses the
    // buffers below.
    KEVENT m_commandLock;
    WCHAR m_lastCommand[PBDA_TEXT_CHARS] = {};
    WCHAR m_lastFile[PBDA_TEXT_CHARS] = {};
    WCHAR m_lastAsset[PBDA_TEXT_CHARS] = {};
    WCHAR m_lastCity[PBDA_TEXT_CHARS] = {};
};
