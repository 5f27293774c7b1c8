/*
 * Keeps the detection status words in step with the signal at the front end's active connection.
 * Update fetches that signal, adjusts a composite one to the detection setting, works out every
 * status word, stores them and then reports which groups changed. Writes to the path, detection
 * and colour standard registers run it again, as does a change of the fault switch. Sources are
 * gathered under the mutex and raised after its release, so a handler can call Update again
 * without deadlock.
 */
#include "sim/bridge/5631/VideoCoreBlock5631.h"

#include <vector>

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

namespace {

// Must name every word that Update stores. A status word left writable could be overwritten from
// the bus, and the next Update would compare against that value and report a change the signal
// never made.
bool IsStatus(uint32_t offset) {
    return offset == VideoCoreBlock5631::kLockCode || offset == VideoCoreBlock5631::kCompositeStatus ||
           offset == VideoCoreBlock5631::kCompositeLock || offset == VideoCoreBlock5631::kComponentFormat ||
           offset == VideoCoreBlock5631::kComponentStatus;
}

constexpr uint32_t kCompositeLocked = 0x1, kCompositePartial = 0x0, kCompositeSyncOnly = 0x2,
                   kCompositeNoSignal = 0x6;
constexpr uint32_t kLockCodeLocked = 7, kLockCodePartial = 6, kLockCodeSyncOnly = 2;
constexpr uint32_t kComponentLocked = 0x1 | 0x2, kComponentSignal = 0x40;
constexpr uint32_t kAutomaticDetection = 0x80, kForcedSixtyFields = 0x40;

// What the core makes of a composite signal under its detection setting: a
// forced field rate the signal does not have holds no field; a forced
// colour standard it does not have finds no colour.
AnalogVideoSignal AsDetected(AnalogVideoSignal signal, uint32_t detection, uint32_t colourStandard) {
    if (detection & kAutomaticDetection) return signal;
    if (((detection & kForcedSixtyFields) != 0) != signal.sixtyFields) {
        signal.lock = VideoSignalLock::SyncOnly;
        return signal;
    }
    // A colour standard word of 0x30 selects code 3. On a mismatch the signal stays locked and its
    // colour system still shows in the status; just the colour-detected bits drop out.
    if (((colourStandard >> 4) & 7u) != (signal.colourSystem & 7u)) signal.colourDetected = false;
    return signal;
}

} // namespace

VideoCoreBlock5631::VideoCoreBlock5631(const DecoderInputs5631& inputs, const FrontEndBlock5631& frontEnd)
    : RegisterMapBlock("decoder-video-core-5631"), inputs_(inputs), frontEnd_(frontEnd) {
    for (uint32_t offset = 0x200; offset <= 0x6FC; offset += 4) {
        if (IsStatus(offset)) Add<ReadOnlyRegister>(offset);
        else Add<StorageRegister>(offset);
    }
    // No signal is code 6 here, while 0 means partly locked, so a zero would show a partial lock
    // until the first Update.
    Reg(kCompositeLock).Set(kCompositeNoSignal);
    Reg(kDetection).Set(kAutomaticDetection);
}

void VideoCoreBlock5631::SetRaise(std::function<void(unsigned source)> raise) {
    std::lock_guard lock(mutex_);
    raise_ = std::move(raise);
}

void VideoCoreBlock5631::Update() {
    std::vector<unsigned> sources;
    std::function<void(unsigned)> raise;
    {
        std::lock_guard lock(mutex_);
        std::optional<AnalogVideoSignal> signal = inputs_.SignalAt(frontEnd_.ActiveConnection());
        const bool componentPath = (Reg(kComponentPath).Value() & 1u) != 0;
        if (signal && !signal->component)
            signal = AsDetected(*signal, Reg(kDetection).Value(), Reg(kColourStandard).Value());
        // These values stand for no signal. They remain when the signal's kind does not match the
        // selected path, such as a component signal on the composite path.
        uint32_t compositeLock = kCompositeNoSignal, lockCode = 0, composite = 0, component = 0, format = 0;
        if (signal && !componentPath && !signal->component) {
            switch (signal->lock) {
            case VideoSignalLock::Full:
                compositeLock = kCompositeLocked;
                lockCode = kLockCodeLocked;
                // A locked 60-field signal with colour system 3 and colour detected gives 0x20 +
                // 0x0C + 0x03 = 0x2F.
                composite = (signal->sixtyFields ? 1u << 5 : 0u) | ((signal->colourSystem & 7u) << 2) |
                            (signal->colourDetected ? 3u : 0u);
                break;
            case VideoSignalLock::Partial:
                compositeLock = kCompositePartial;
                lockCode = kLockCodePartial;
                composite = signal->sixtyFields ? 1u << 5 : 0u;
                break;
            case VideoSignalLock::SyncOnly:
                compositeLock = kCompositeSyncOnly;
                lockCode = kLockCodeSyncOnly;
                break;
            }
        }
        if (signal && componentPath && signal->component) {
            if (signal->lock == VideoSignalLock::Full) {
                // A locked 60-field signal gives 0x63, and component format 5 is stored as 0x28.
                component = kComponentLocked | kComponentSignal | (signal->sixtyFields ? 1u << 5 : 0u);
                format = (signal->componentFormat & 7u) << 3;
            } else {
                component = kComponentSignal;
            }
        }
        // The sync type is shown whatever the path or the lock, even when the other composite bits
        // are 0.
        if (signal && signal->syncType) composite |= 1u << 7;

        const uint32_t oldStatus = Reg(kCompositeStatus).Value();
        // One status word feeds two sources, so its bits are compared apart: going from 0x2F to
        // 0xAF with unchanged lock codes raises the sync-type source alone. The comparisons must
        // come before the new values are stored.
        const bool syncChanged = ((oldStatus ^ composite) & 0x80u) != 0;
        const bool compositeChanged = ((oldStatus ^ composite) & 0x3Fu) != 0 ||
                                      Reg(kCompositeLock).Value() != compositeLock ||
                                      Reg(kLockCode).Value() != lockCode;
        const bool componentChanged =
            Reg(kComponentStatus).Value() != component || Reg(kComponentFormat).Value() != format;
        Reg(kCompositeStatus).Set(composite);
        Reg(kCompositeLock).Set(compositeLock);
        Reg(kLockCode).Set(lockCode);
        Reg(kComponentStatus).Set(component);
        Reg(kComponentFormat).Set(format);
        if (syncChanged) sources.push_back(kSyncTypeSource);
        if (componentChanged) sources.push_back(kComponentSource);
        if (compositeChanged) sources.push_back(kCompositeSource);
        raise = raise_;
    }
    if (raise)
        for (unsigned source : sources) raise(source);
}

void VideoCoreBlock5631::SetPathSelectStuck(bool stuck) {
    {
        std::lock_guard lock(mutex_);
        pathStuck_ = stuck;
    }
    // Turning the fault on drops a component path already selected. Turning it off does not bring
    // the bit back; the path register has to be written again.
    if (stuck) Reg(kComponentPath).Set(Reg(kComponentPath).Value() & ~1u);
    Update();
}

void VideoCoreBlock5631::OnWritten(uint32_t offset, uint32_t, uint32_t) {
    if (offset == kComponentPath) {
        // The flag is copied in its own scope because Update locks the same non-recursive mutex.
        // The path bit is cleared before Update runs, so that Update sees the composite path.
        bool stuck = false;
        {
            std::lock_guard lock(mutex_);
            stuck = pathStuck_;
        }
        if (stuck) Reg(kComponentPath).Set(Reg(kComponentPath).Value() & ~1u);
    }
    if (offset == kComponentPath || offset == kCompositePath || offset == kDetection ||
        offset == kColourStandard)
        Update();
}

// Plain storage of 64 words; the detection above does not depend on them.
VideoFilterBlock5631::VideoFilterBlock5631() : RegisterMapBlock("decoder-video-filter-5631") {
    for (uint32_t offset = 0x000; offset <= 0x0FC; offset += 4) Add<StorageRegister>(offset);
}

} // namespace ocq::sim
