/*
 * Arbitrates the front end's ADCs between video, audio and auxiliary users. A request's class,
 * route and value become a front-end connection, the connection becomes a mask of ADCs, and the
 * mask is compared with the claims in the context's InputRouteBook. Acquire and Release change
 * those claims; Select switches the hardware without claiming, and Check does neither. The current
 * video input and audio route in the context stand for the value wherever a caller gives none, so
 * a Select also decides what a later Release computes.
 */
#include "driver/components/decoders/variant2/InputRoutes2.h"

#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/components/decoders/variant2/AnalogFrontEnd.h"
#include "driver/components/decoders/variant2/Video2Results.h"
#include "driver/components/decoders/variant2/VideoDecoder2Internal.h"
#include "driver/components/decoders/variant2/VideoInputs2.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

// Both classes of one side, to ask whether that side holds the block in either way.
constexpr ULONG kAudioClasses = ROUTE_CLASS_AUDIO | ROUTE_CLASS_AUDIO_PASSING;
constexpr ULONG kVideoClasses = ROUTE_CLASS_VIDEO | ROUTE_CLASS_VIDEO_PASSING;

bool IsAudioClass(ULONG routeClass) {
    return routeClass == ROUTE_CLASS_AUDIO || routeClass == ROUTE_CLASS_AUDIO_PASSING;
}
bool IsVideoClass(ULONG routeClass) {
    return routeClass == ROUTE_CLASS_VIDEO || routeClass == ROUTE_CLASS_VIDEO_PASSING;
}

// The six pairs the table knows; every other pair is ignored.
bool IsKnownPair(ULONG routeClass, ULONG route) {
    switch (routeClass) {
    case ROUTE_CLASS_VIDEO: return route == ROUTE_VIDEO;
    case ROUTE_CLASS_VIDEO_PASSING: return route == ROUTE_VIDEO_PASSING;
    case ROUTE_CLASS_AUDIO: return route == ROUTE_AUDIO;
    // The passing audio class carries the same route number as the video input. Code that indexes
    // Acquired by route therefore leaves this class out, or it would overwrite the video input's
    // entry.
    case ROUTE_CLASS_AUDIO_PASSING: return route == ROUTE_VIDEO;
    case ROUTE_CLASS_AUXILIARY: return route == ROUTE_AUXILIARY8 || route == ROUTE_AUXILIARY9;
    default: return false;
    }
}

// The result can be null even for a complete table, when the video decoder has no state, so users
// of it test it again.
VideoDecoder2Context* ContextOf(InputRouteOps* table) {
    if (!table || !table->VideoDecoder) return nullptr;
    return static_cast<VideoDecoder2Context*>(table->VideoDecoder->State);
}

AudioDecoderOps* AudioOf(const VideoDecoder2Context* c) {
    return c && c->Params ? c->Params->AudioDecoder : nullptr;
}

// The audio decoder may have switched its route on its own: keep up.
void RefreshAudioRoute(VideoDecoder2Context* c) {
    // AudioOf accepts a null context and then gives null, so c is not touched below in that case.
    // If GetInput fails, the recorded route stays.
    AudioDecoderOps* audio = AudioOf(c);
    if (!audio || !audio->GetInput) return;
    ULONG route = 0;
    if (audio->GetInput(audio, &route) == RES_OK && route != c->CurrentAudioRoute)
        c->CurrentAudioRoute = route;
}

ULONG AuxiliaryWord(ULONG route) {
    return route == ROUTE_AUXILIARY8 ? VIDEO2_WORD_AUXILIARY8 : VIDEO2_WORD_AUXILIARY9;
}

// The front-end connection a route needs. An audio route value other than
// 0 and 5 is switched inside the audio decoder (connection 0).
RESULT ConnectionOf(const VideoDecoder2Context* c, ULONG routeClass, ULONG route, ULONG value,
                    ULONG* connection) {
    // The low four bits choose the route, and the sign bit matters only for audio with k equal to
    // 0. For example 0 takes the ROUTE0 word, 5 takes the ROUTE5 word, and 0x80000000 has k 0 but
    // is negative, so it takes the ROUTE5 word as well.
    const ULONG k = value & 15;
    const bool negative = static_cast<LONG>(value) < 0;
    *connection = 0;
    // The one branch that can fail: a video input without a row has no connection. The audio and
    // auxiliary connections are read from the settings words.
    if (IsVideoClass(routeClass)) return VideoInputs2_ConnectionOf(c, k, connection);
    if (IsAudioClass(routeClass)) {
        if (k == 0 && !negative) *connection = c->Settings[VIDEO2_WORD_AUDIO_ROUTE0];
        else if (k == 5 || k == 0) *connection = c->Settings[VIDEO2_WORD_AUDIO_ROUTE5];
        return RES_OK;
    }
    if (routeClass == ROUTE_CLASS_AUXILIARY &&
        (route == ROUTE_AUXILIARY8 || route == ROUTE_AUXILIARY9))
        *connection = c->Settings[AuxiliaryWord(route)];
    return RES_OK;
}

// A missing front end is an error here even when the connection is 0, so Check and Acquire report
// it for audio routes that need no connection too.
RESULT AdcMaskOf(const VideoDecoder2Context* c, ULONG connection, UCHAR* mask) {
    *mask = 0;
    if (!c->FrontEnd) return VIDEO2_NO_FRONT_END;
    return AnalogFrontEnd_AdcMaskOf(c->FrontEnd, connection, mask);
}

// Two connections differ when both are set and unequal.
bool Differ(ULONG a, ULONG b) { return a && b && a != b; }

// Decides in two stages. Claims across the auxiliary border give RES_LOCKED, which Select cannot
// force. Video against audio, or one auxiliary route against the other, gives RES_CONFLICT, which
// Select can override. Nothing is claimed or switched; only the recorded audio route may be
// refreshed.
RESULT CheckInner(VideoDecoder2Context* c, ULONG routeClass, ULONG route, ULONG value) {
    if (!c || !AudioOf(c)) return RES_NULL_ARG;
    ULONG connection = 0;
    RESULT r = ConnectionOf(c, routeClass, route, value, &connection);
    if (r != RES_OK) return r;
    // Has to come before the partner's connection is worked out below, which reads
    // CurrentAudioRoute.
    RefreshAudioRoute(c);
    UCHAR mask = 0;
    r = AdcMaskOf(c, connection, &mask);
    if (r != RES_OK) return r;
    const InputRouteBook& book = c->Routes;

    if (routeClass == ROUTE_CLASS_AUXILIARY) {
        if (mask & book.OtherClaims) return RES_LOCKED;
        // The ADC is held by the other auxiliary route. Acquire answers this by trying the partner
        // connection.
        if (mask & book.AuxiliaryClaims) return RES_CONFLICT;
        return RES_OK;
    }
    if (mask & book.AuxiliaryClaims) return RES_LOCKED;

    // What the partner side uses: the current video input and audio route
    // (an unknown one counts as none).
    ULONG video = 0, audio = 0;
    if (ConnectionOf(c, ROUTE_CLASS_VIDEO, ROUTE_VIDEO, Video2_CurrentVideoInput(c), &video) != RES_OK)
        video = 0;
    ConnectionOf(c, ROUTE_CLASS_AUDIO, ROUTE_AUDIO, c->CurrentAudioRoute, &audio);
    const bool audioClass = IsAudioClass(routeClass);
    // A shared ADC is no conflict in itself: picture and sound may use it together on one
    // connection. With the audio held on connection 0x1, a video input on 0x2 with the same ADC
    // gives Differ(2, 1) and so a conflict, while one on 0x1 is allowed. Connection 0 on either
    // side never differs.
    if (mask & book.OtherClaims) {
        if (audioClass)
            return (book.RouteMask & kVideoClasses) && Differ(connection, video) ? RES_CONFLICT
                                                                                 : RES_OK;
        return (book.RouteMask & kAudioClasses) && Differ(connection, audio) ? RES_CONFLICT
                                                                              : RES_OK;
    }
    // The claimed ADCs are other ones, so the request disturbs nobody. With no claims at all, the
    // last line compares with the partner's current connection instead, even though no one holds
    // it.
    if (book.OtherClaims) return RES_OK;
    return Differ(connection, audioClass ? video : audio) ? RES_CONFLICT : RES_OK;
}

// Switches the hardware and leaves the book alone; the callers do the checking and the
// bookkeeping. Audio routes other than 0 and 5 go to the audio decoder's SetInput, while 0 and 5
// are a front-end connection like the auxiliary routes.
RESULT SelectInner(VideoDecoder2Context* c, ULONG routeClass, ULONG route, ULONG value) {
    AudioDecoderOps* audio = AudioOf(c);
    if (!c || !audio) return RES_NULL_ARG;
    ULONG connection = 0;
    const RESULT r = ConnectionOf(c, routeClass, route, value, &connection);
    if (r != RES_OK) return r;
    const ULONG k = value & 15;
    if (IsAudioClass(routeClass)) {
        if (k != 0 && k != 5)
            return audio->SetInput ? audio->SetInput(audio, k) : RES_NOT_SUPPORTED;
        return Video2_SelectConnection(c, connection);
    }
    if (IsVideoClass(routeClass)) return Video2_ChangeVideoInput(c, k);
    if (routeClass == ROUTE_CLASS_AUXILIARY) return Video2_SelectConnection(c, connection);
    return RES_OK;
}

// The ADCs of the front end's current video-side connection go off before
// another connection is selected on them.
void PowerDownGroup0(VideoDecoder2Context* c) { Video2_PowerDownCurrent(c, FRONT_END_GROUP_VIDEO, 0); }

// The value a class claims its route with.
ULONG ClaimValue(VideoDecoder2Context* c, ULONG routeClass) {
    // Acquire and Release receive no value from their caller, so the current input or route stands
    // in. The 0 for the auxiliary class has no effect, since ConnectionOf reads that connection
    // from the settings.
    if (IsAudioClass(routeClass)) return c->CurrentAudioRoute;
    if (IsVideoClass(routeClass)) return Video2_CurrentVideoInput(c);
    return 0;
}

// A partner joining or leaving: only the book changes. True when done.
bool PartnerStep(InputRouteBook& book, ULONG routeClass, ULONG route, bool join) {
    // Handles the case where the other class of the same side already holds the block. With class
    // 16 held, class 1 joins and the mask becomes 17; when it leaves, the mask is 16 again and the
    // ADC claims are untouched. False means that no partner is there, so the caller must do the
    // full claim or release.
    const ULONG held = book.RouteMask;
    const bool flagged = (routeClass == ROUTE_CLASS_AUDIO && (held & ROUTE_CLASS_AUDIO_PASSING)) ||
                         (routeClass == ROUTE_CLASS_VIDEO_PASSING && (held & ROUTE_CLASS_VIDEO)) ||
                         (routeClass == ROUTE_CLASS_VIDEO && (held & ROUTE_CLASS_VIDEO_PASSING));
    const bool passingAudio =
        routeClass == ROUTE_CLASS_AUDIO_PASSING && (held & ROUTE_CLASS_AUDIO);
    if (!flagged && !passingAudio) return false;
    if (join) book.RouteMask |= routeClass;
    else book.RouteMask &= ~routeClass;
    // Passing audio joins through the class bit alone, because its route number belongs to the
    // video input's entry.
    if (flagged) book.Acquired[route] = join ? 1 : 0;
    return true;
}

// Class 32's connections come in pairs that reach the same pin through
// other ADCs.
ULONG AuxiliaryPartner(ULONG connection) {
    // The relation works in both directions. A result of 0 means there is no alternative, and
    // Acquire then returns the first check's result.
    switch (connection) {
    case 0x4000: return 0x8000;
    case 0x8000: return 0x4000;
    case 0x10000: return 0x20000;
    case 0x20000: return 0x10000;
    default: return 0;
    }
}

RESULT Destroy(InputRouteOps* table) {
    if (!table) return RES_NULL_ARG;
    // The video decoder owns a table that still names it and frees it itself.
    if (table->VideoDecoder) return RES_OK;
    FreeMemory(table);
    return RES_OK;
}

// Runs in a fixed order: refuse what is already held, let a partner join, check, enter the book,
// switch, then claim the ADCs. The ADC claims come last so that a failed switch leaves none
// behind.
RESULT Acquire(InputRouteOps* table, ULONG routeClass, ULONG route) {
    if (!table || !table->VideoDecoder) return RES_NULL_ARG;
    VideoDecoder2Context* c = ContextOf(table);
    if (c) RefreshAudioRoute(c);
    if (!IsKnownPair(routeClass, route)) return RES_OK;
    if (!c) return RES_NULL_ARG;
    if (!AudioOf(c)) return RES_NULL_ARG;
    InputRouteBook& book = c->Routes;
    // Both auxiliary routes share one class bit, so for them the Acquired entry tells which one is
    // held.
    if ((book.RouteMask & routeClass) &&
        (routeClass != ROUTE_CLASS_AUXILIARY || book.Acquired[route]))
        return RES_NOT_OPEN; // 15: already held
    if (PartnerStep(book, routeClass, route, true)) return RES_OK;

    const ULONG value = ClaimValue(c, routeClass);
    ULONG connection = 0;
    RESULT r = ConnectionOf(c, routeClass, route, value, &connection);
    if (r != RES_OK) return r;
    r = CheckInner(c, routeClass, route, value);
    if (r != RES_OK) {
        const ULONG partner =
            routeClass == ROUTE_CLASS_AUXILIARY ? AuxiliaryPartner(connection) : 0;
        if (!partner) return r;
        // CheckInner reads the connection from the settings, so the partner has to be written
        // there before the second check. It stays there when that check passes, and later calls
        // for this route, Release included, then work with the partner. Otherwise the old word
        // returns, and the caller gets the second check's result.
        ULONG& word = c->Settings[AuxiliaryWord(route)];
        const ULONG old = word;
        word = partner;
        r = CheckInner(c, routeClass, route, value);
        if (r != RES_OK) {
            word = old;
            return r;
        }
        connection = partner;
    }

    // Saved as a whole because the class bit may already be set for the other auxiliary route.
    // Clearing the bit after a failed switch would drop that route's hold as well.
    const ULONG heldBefore = book.RouteMask;
    book.RouteMask |= routeClass;
    if (routeClass != ROUTE_CLASS_AUDIO_PASSING) book.Acquired[route] = 1;
    r = SelectInner(c, routeClass, route, value);
    if (r != RES_OK) {
        // Nothing is held when the route could not be switched, so that the
        // user can try again.
        book.RouteMask = heldBefore;
        if (routeClass != ROUTE_CLASS_AUDIO_PASSING) book.Acquired[route] = 0;
        return r;
    }
    UCHAR mask = 0;
    r = AdcMaskOf(c, connection, &mask);
    if (r != RES_OK) return r;
    // An audio route other than 0 and 5 runs inside the audio decoder and so claims no ADC.
    const ULONG k = value & 15;
    if (IsVideoClass(routeClass)) book.OtherClaims |= mask;
    else if (routeClass == ROUTE_CLASS_AUXILIARY) book.AuxiliaryClaims |= mask;
    else if (k == 0 || k == 5) book.OtherClaims |= mask;
    return RES_OK;
}

// The ADCs that the other side of the shared claims (audio for a video
// class, video for an audio class) still uses while it holds the block.
UCHAR StillClaimedByOtherSide(VideoDecoder2Context* c, ULONG releasedClass) {
    const ULONG other = IsVideoClass(releasedClass) ? kAudioClasses : kVideoClasses;
    // Nobody on the other side holds the block, so its current connection does not protect any
    // ADC.
    if (!(c->Routes.RouteMask & other)) return 0;
    // Either class of that side would serve, since ConnectionOf treats a passing class like its
    // partner.
    const ULONG otherClass = IsVideoClass(releasedClass) ? ROUTE_CLASS_AUDIO : ROUTE_CLASS_VIDEO;
    const ULONG value = ClaimValue(c, otherClass);
    if (otherClass == ROUTE_CLASS_AUDIO && (value & 15) != 0 && (value & 15) != 5) return 0;
    ULONG connection = 0;
    UCHAR mask = 0;
    if (ConnectionOf(c, otherClass, IsVideoClass(otherClass) ? ROUTE_VIDEO : ROUTE_AUDIO, value, &connection) !=
            RES_OK ||
        AdcMaskOf(c, connection, &mask) != RES_OK)
        return 0;
    // One bit for each ADC that Release must leave alone. The failures above count as no use and
    // give 0.
    return mask;
}

// The reverse of Acquire. While a partner still holds the side, only the book changes; the last
// one to leave gives up the ADC claims and powers those ADCs down.
RESULT Release(InputRouteOps* table, ULONG routeClass, ULONG route) {
    if (!table || !table->VideoDecoder) return RES_NULL_ARG;
    if (!IsKnownPair(routeClass, route)) return RES_OK;
    VideoDecoder2Context* c = ContextOf(table);
    if (!c) return RES_NULL_ARG;
    InputRouteBook& book = c->Routes;
    if (!(book.RouteMask & routeClass) ||
        (routeClass == ROUTE_CLASS_AUXILIARY && !book.Acquired[route]))
        return RES_NOT_OPEN; // 15: not held
    if (PartnerStep(book, routeClass, route, false)) return RES_OK;

    ULONG connection = 0;
    RESULT r = ConnectionOf(c, routeClass, route, ClaimValue(c, routeClass), &connection);
    if (r != RES_OK) return r;
    UCHAR mask = 0;
    // Unlike in Acquire, a missing front end is no error here: the mask stays 0 and the class can
    // still be given back.
    if (c->FrontEnd) {
        r = AnalogFrontEnd_AdcMaskOf(c->FrontEnd, connection, &mask);
        if (r != RES_OK) return r;
    }
    // Video and audio claim their ADCs in one mask: an ADC the other side
    // still uses (the tuner's picture and sound on one connection) stays
    // claimed and powered.
    if (routeClass != ROUTE_CLASS_AUXILIARY) mask &= (UCHAR)~StillClaimedByOtherSide(c, routeClass);
    if (routeClass == ROUTE_CLASS_AUXILIARY) book.AuxiliaryClaims &= ~mask;
    else book.OtherClaims &= ~mask;
    // For picture and sound both on ADC 0, releasing the sound gives 1 & ~1 = 0, so ADC 0 stays
    // on. Releasing the picture afterwards gives mask 1 and switches it off.
    Video2_PowerDownAdcs(c, mask);

    book.RouteMask &= ~routeClass;
    if (routeClass != ROUTE_CLASS_AUDIO_PASSING) book.Acquired[route] = 0;
    // The line above cleared the class bit for both auxiliary routes; it comes back while the
    // other one is still held.
    if (routeClass == ROUTE_CLASS_AUXILIARY &&
        (book.Acquired[ROUTE_AUXILIARY8] || book.Acquired[ROUTE_AUXILIARY9]))
        book.RouteMask |= ROUTE_CLASS_AUXILIARY;
    // The outcome of the defaults does not change the result, because the release itself is
    // already complete.
    if (c->PowerSaveMode == 0) InputRoutes2_ApplyDefaults(c);
    return RES_OK;
}

RESULT Check(InputRouteOps* table, ULONG routeClass, ULONG route, ULONG value) {
    if (!table || !table->VideoDecoder) return RES_NULL_ARG;
    if (!IsKnownPair(routeClass, route)) return RES_OK;
    return CheckInner(ContextOf(table), routeClass, route, value);
}

// Does not ask whether the class was acquired, and records no claim. RES_LOCKED is returned even
// with force; only a conflict can be forced.
RESULT Select(InputRouteOps* table, ULONG routeClass, ULONG route, ULONG value, UCHAR force) {
    if (!table || !table->VideoDecoder) return RES_NULL_ARG;
    if (!IsKnownPair(routeClass, route)) return RES_OK;
    VideoDecoder2Context* c = ContextOf(table);
    if (!c) return RES_NULL_ARG;
    RESULT r = CheckInner(c, routeClass, route, value);
    if (r != RES_OK && r != RES_CONFLICT) return r;
    // A conflict without force changes nothing: the crossbar relies on that
    // for an audio route that has no related pin.
    if (r == RES_CONFLICT && !force) return RES_OK;
    // The kept audio class is the one that leaves the video-side ADCs powered, so changing the
    // sound does not interrupt the picture.
    if (routeClass != ROUTE_CLASS_AUDIO) PowerDownGroup0(c);
    r = SelectInner(c, routeClass, route, value);
    if (r != RES_OK) return r;
    // Recorded only after the switch has succeeded. The passing classes store the "none" value, so
    // that their choice is not taken for the kept input or route later.
    switch (routeClass) {
    case ROUTE_CLASS_VIDEO: Video2_SetCurrentVideoInput(c, value & 15); break;
    case ROUTE_CLASS_VIDEO_PASSING: Video2_SetCurrentVideoInput(c, VIDEO2_INPUT_NONE); break;
    case ROUTE_CLASS_AUDIO: c->CurrentAudioRoute = value & 15; break;
    case ROUTE_CLASS_AUDIO_PASSING: c->CurrentAudioRoute = VIDEO2_AUDIO_ROUTE_NONE; break;
    default: break;
    }
    return RES_OK;
}

// One default route: selected only where Check allows it.
RESULT ApplyDefault(VideoDecoder2Context* c, ULONG routeClass, ULONG route, ULONG value,
                    bool powerDown) {
    // There is no force here: a conflict stops a default just as a lock does.
    const RESULT r = CheckInner(c, routeClass, route, value);
    if (r != RES_OK) return r;
    if (powerDown) PowerDownGroup0(c);
    return SelectInner(c, routeClass, route, value);
}

} // namespace

RESULT InputRoutes2_Create(VideoDecoderOps* video, InputRouteOps** out) {
    if (!video || !out) return RES_NULL_ARG;
    *out = nullptr;
    PVOID block = nullptr;
    const RESULT r = AllocateBlock(&block, sizeof(InputRouteOps));
    if (r != RES_OK) return r;
    InputRouteOps* table = static_cast<InputRouteOps*>(block);
    table->Destroy = Destroy;
    table->Acquire = Acquire;
    table->Release = Release;
    table->Check = Check;
    table->Select = Select;
    // From here on the table names its decoder, so its own Destroy entry returns without freeing
    // it.
    table->VideoDecoder = video;
    *out = table;
    return RES_OK;
}

void InputRoutes2_Delete(InputRouteOps* table) {
    if (!table) return;
    // Must come before Destroy, which frees only a table that no longer names a video decoder.
    table->VideoDecoder = nullptr;
    Destroy(table);
}

// Video goes first, so the audio default is checked against the input just selected. Each default
// stands alone: one that is refused or fails does not stop the next, and the function still
// returns RES_OK. The routes are switched but not claimed, so a user can acquire them afterwards.
RESULT InputRoutes2_ApplyDefaults(VideoDecoder2Context* c) {
    if (!c) return RES_NULL_ARG;
    const InputRouteBook& book = c->Routes;
    const ULONG input = Video2_CurrentVideoInput(c);
    if ((book.PresentClasses & ROUTE_CLASS_VIDEO) && book.Present[ROUTE_VIDEO] &&
        ApplyDefault(c, ROUTE_CLASS_VIDEO, ROUTE_VIDEO, input, true) == RES_OK)
        Video2_SetCurrentVideoInput(c, Video2_CurrentVideoInput(c) & 15);
    if ((book.PresentClasses & ROUTE_CLASS_AUDIO) && book.Present[ROUTE_AUDIO] &&
        ApplyDefault(c, ROUTE_CLASS_AUDIO, ROUTE_AUDIO, c->CurrentAudioRoute, false) == RES_OK)
        c->CurrentAudioRoute &= 15;
    if (book.PresentClasses & ROUTE_CLASS_AUXILIARY) {
        // The value 0 is a placeholder, as the connection of an auxiliary route comes from its
        // settings word.
        if (book.Present[ROUTE_AUXILIARY8])
            ApplyDefault(c, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY8, 0, true);
        if (book.Present[ROUTE_AUXILIARY9])
            ApplyDefault(c, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY9, 0, true);
    }
    return RES_OK;
}
