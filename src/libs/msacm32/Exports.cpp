// The entry points of libmsacm32.so. Every argument is checked here, at the
// boundary, and every failure inside becomes a result code: nothing throws
// out of the library.

#include "abi/msacm32.h"
#include "libs/msacm32/Formats.h"
#include "libs/msacm32/Stream.h"
#include "libs/msacm32/Withhold.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_set>

// Gives an entry point its plain C name and keeps it visible even where the build hides symbols by
// default.
#define MSACM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using msacm::Stream;

// The open streams; a handle is valid while it is in the set.
struct Registry {
    // Held only while the set is searched or changed, not while a stream works.
    std::mutex lock;
    std::unordered_set<Stream*> streams; // guarded by lock
};

// Never deleted, so calls made from destructors at process exit still find a live registry.
Registry& Streams() {
    static Registry* registry = new Registry; // lives to the very end of the process
    return *registry;
}

// The handle is only compared with the set, never followed, so null, stale or made-up values give
// null. The lock ends with the look-up: a caller must not close a stream while another of its
// calls still uses it.
Stream* Find(HACMSTREAM handle) {
    auto* s = reinterpret_cast<Stream*>(handle);
    Registry& r = Streams();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.streams.count(s) ? s : nullptr;
}

// What acmStreamPrepareHeader records in dwReservedDriver.
enum Reserved { kStream, kMark, kSource, kSourceLength, kDestination, kDestinationLength };
// Tells a filled-in record from the zeros that acmStreamUnprepareHeader leaves.
constexpr uintptr_t kPreparedMark = 0x50524550u;

// The status flag alone is not enough, since the caller can write it. The mark and the stream must
// match too, so a header prepared for one stream is refused by another.
bool PreparedFor(const ACMSTREAMHEADER& h, HACMSTREAM stream) {
    return (h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) &&
           h.dwReservedDriver[kMark] == kPreparedMark &&
           h.dwReservedDriver[kStream] == reinterpret_cast<uintptr_t>(stream);
}

// Runs the body of an entry point and turns exceptions into result codes, as none may cross the C
// boundary. Running out of memory keeps its own code; anything else becomes MMSYSERR_ERROR.
template <class F>
MMRESULT Guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    } catch (...) {
        return MMSYSERR_ERROR;
    }
}

void QuietCodecs() {
    // The codecs' own complaints about broken data would go to stderr; the
    // result codes say what matters.
    static std::once_flag once;
    std::call_once(once, [] {
        // The log level belongs to the whole process, so it is lowered only from FFmpeg's default;
        // a level the host program has set stays.
        if (av_log_get_level() == AV_LOG_INFO)
            av_log_set_level(AV_LOG_QUIET);
    });
}

// Shared by acmFormatSuggest and acmStreamOpen, so both apply the same withholding rule and the
// same test of what can be opened. Null means that the conversion is not offered.
std::unique_ptr<Stream> OpenStream(const msacm::SourceFormat& source,
                                   const msacm::PcmFormat& destination, bool highQuality) {
    QuietCodecs();
    if (!msacm::Withheld::FromEnvironment().allows(source, destination))
        return nullptr;
    return Stream::Open(source, destination, highQuality);
}

// The flags each entry point accepts; any other bit gives MMSYSERR_INVALFLAG.
constexpr uint32_t kSuggestFlags = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                                   ACM_FORMATSUGGESTF_NSAMPLESPERSEC |
                                   ACM_FORMATSUGGESTF_NBITSPERSAMPLE;
constexpr uint32_t kOpenFlags = ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME;
constexpr uint32_t kConvertFlags = ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END;
// Known but not offered, so acmStreamSize answers it with MMSYSERR_NOTSUPPORTED rather than
// MMSYSERR_INVALFLAG.
constexpr uint32_t kSizeDestination = 0x00000001u; // sizing from the destination

} // namespace

MSACM_EXPORT uint32_t acmGetVersion(void) {
    return MSACM32_VERSION;
}

MSACM_EXPORT MMRESULT acmFormatSuggest(HACMDRIVER had, const TWaveFormatEx* pwfxSrc,
                                       TWaveFormatEx* pwfxDst, uint32_t cbwfxDst,
                                       uint32_t fdwSuggest) {
    return Guarded([&]() -> MMRESULT {
        // No driver handles are ever given out here (acmDriverOpen is not supported), so only null
        // can be right.
        if (had)
            return MMSYSERR_INVALHANDLE;
        if (!pwfxSrc || !pwfxDst || cbwfxDst < sizeof(TWaveFormatEx))
            return MMSYSERR_INVALPARAM;
        if (fdwSuggest & ~kSuggestFlags)
            return MMSYSERR_INVALFLAG;
        const auto source = msacm::ParseSource(pwfxSrc);
        if (!source)
            return ACMERR_NOTPOSSIBLE;
        TWaveFormatEx wanted;
        // The wishes are read from a copy, and the caller's record is written only once a
        // suggestion has passed; on failure it stays as it was.
        std::memcpy(&wanted, pwfxDst, sizeof wanted);
        const auto suggestion = msacm::SuggestPcm(*source, wanted, fdwSuggest);
        // Opens a trial stream, which is destroyed again at once, so that a suggested format is
        // one acmStreamOpen can open as well.
        if (!suggestion || !OpenStream(*source, *suggestion, false))
            return ACMERR_NOTPOSSIBLE;
        msacm::WritePcmRecord(*suggestion, pwfxDst);
        return MMSYSERR_NOERROR;
    });
}

// Checks the arguments, parses both formats, opens the stream and registers it; the handle is the
// stream's address. A query goes through the same steps up to the opening but registers nothing.
MSACM_EXPORT MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const TWaveFormatEx* pwfxSrc,
                                    const TWaveFormatEx* pwfxDst, const void* pwfltr,
                                    uintptr_t dwCallback, uintptr_t dwInstance, uint32_t fdwOpen) {
    (void)dwCallback; // conversions are synchronous: there is nothing to call back
    (void)dwInstance;
    return Guarded([&]() -> MMRESULT {
        const bool query = fdwOpen & ACM_STREAMOPENF_QUERY;
        // Cleared before any check, so each later failure leaves a null handle. A query does not
        // touch phas.
        if (!query && phas)
            *phas = nullptr;
        if (had)
            return MMSYSERR_INVALHANDLE;
        if (fdwOpen & ~kOpenFlags)
            return MMSYSERR_INVALFLAG;
        if ((!query && !phas) || !pwfxSrc || !pwfxDst)
            return MMSYSERR_INVALPARAM;
        if (pwfltr)
            return MMSYSERR_NOTSUPPORTED;
        const auto source = msacm::ParseSource(pwfxSrc);
        const auto destination = msacm::ParseDestination(pwfxDst);
        if (!source || !destination)
            return ACMERR_NOTPOSSIBLE;
        // A caller that need not keep up with playing gets the longer resampling filter.
        auto stream = OpenStream(*source, *destination, fdwOpen & ACM_STREAMOPENF_NONREALTIME);
        if (!stream)
            return ACMERR_NOTPOSSIBLE;
        // The trial stream ends here with its unique_ptr.
        if (query)
            return MMSYSERR_NOERROR;
        Registry& r = Streams();
        {
            std::lock_guard<std::mutex> guard(r.lock);
            // Inserted while the unique_ptr still owns the stream: if the set cannot grow, the
            // exception frees the stream and the caller gets MMSYSERR_NOMEM with a null handle.
            // Releasing first would leak it.
            r.streams.insert(stream.get());
        }
        *phas = reinterpret_cast<HACMSTREAM>(stream.release());
        return MMSYSERR_NOERROR;
    });
}

MSACM_EXPORT MMRESULT acmStreamClose(HACMSTREAM has, uint32_t fdwClose) {
    return Guarded([&]() -> MMRESULT {
        if (fdwClose != 0)
            return MMSYSERR_INVALFLAG;
        auto* s = reinterpret_cast<Stream*>(has);
        Registry& r = Streams();
        {
            std::lock_guard<std::mutex> guard(r.lock);
            // Erasing under the lock decides who closes: of two calls with the same handle only
            // one finds it, so the stream is deleted once.
            if (r.streams.erase(s) == 0)
                return MMSYSERR_INVALHANDLE;
        }
        // Outside the lock, so that other streams need not wait for the destruction.
        delete s;
        return MMSYSERR_NOERROR;
    });
}

MSACM_EXPORT MMRESULT acmStreamSize(HACMSTREAM has, uint32_t cbInput, uint32_t* pdwOutputBytes,
                                    uint32_t fdwSize) {
    return Guarded([&]() -> MMRESULT {
        Stream* s = Find(has);
        if (!s)
            return MMSYSERR_INVALHANDLE;
        if (!pdwOutputBytes)
            return MMSYSERR_INVALPARAM;
        if (fdwSize == kSizeDestination)
            return MMSYSERR_NOTSUPPORTED;
        if (fdwSize != ACM_STREAMSIZEF_SOURCE)
            return MMSYSERR_INVALFLAG;
        // The bound comes from the stream itself; if it can give none, the size is reported as not
        // possible.
        return s->outputBound(cbInput, pdwOutputBytes) ? MMSYSERR_NOERROR : ACMERR_NOTPOSSIBLE;
    });
}

// Records the stream, the buffers and their lengths in the header. acmStreamConvert later holds
// the header to this record. Preparing a header again simply replaces the record.
MSACM_EXPORT MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash,
                                             uint32_t fdwPrepare) {
    return Guarded([&]() -> MMRESULT {
        if (!Find(has))
            return MMSYSERR_INVALHANDLE;
        if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER))
            return MMSYSERR_INVALPARAM;
        if (fdwPrepare != 0)
            return MMSYSERR_INVALFLAG;
        // A null source is allowed only with length 0. The destination must exist and have room.
        if (!pash->pbDst || pash->cbDstLength == 0 || (!pash->pbSrc && pash->cbSrcLength != 0))
            return MMSYSERR_INVALPARAM;
        uintptr_t* r = pash->dwReservedDriver;
        std::memset(r, 0, sizeof pash->dwReservedDriver);
        r[kStream] = reinterpret_cast<uintptr_t>(has);
        r[kMark] = kPreparedMark;
        r[kSource] = reinterpret_cast<uintptr_t>(pash->pbSrc);
        r[kSourceLength] = pash->cbSrcLength;
        r[kDestination] = reinterpret_cast<uintptr_t>(pash->pbDst);
        r[kDestinationLength] = pash->cbDstLength;
        // Other status bits of the caller are kept. DONE goes, since nothing has been converted
        // from this preparation yet.
        pash->fdwStatus =
            (pash->fdwStatus | ACMSTREAMHEADER_STATUSF_PREPARED) & ~ACMSTREAMHEADER_STATUSF_DONE;
        return MMSYSERR_NOERROR;
    });
}

MSACM_EXPORT MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwConvert) {
    return Guarded([&]() -> MMRESULT {
        Stream* s = Find(has);
        if (!s)
            return MMSYSERR_INVALHANDLE;
        if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER))
            return MMSYSERR_INVALPARAM;
        if (fdwConvert & ~kConvertFlags)
            return MMSYSERR_INVALFLAG;
        // Comes before the record is read, which means nothing in an unprepared header.
        if (!PreparedFor(*pash, has))
            return ACMERR_UNPREPARED;
        const uintptr_t* r = pash->dwReservedDriver;
        // The buffers must be the prepared ones, but the lengths may shrink: after preparing 4096
        // source bytes, a last piece of 1000 passes and 5000 is refused.
        if (reinterpret_cast<uintptr_t>(pash->pbSrc) != r[kSource] ||
            reinterpret_cast<uintptr_t>(pash->pbDst) != r[kDestination] ||
            pash->cbSrcLength > r[kSourceLength] || pash->cbDstLength > r[kDestinationLength])
            return MMSYSERR_INVALPARAM;
        // Cleared first, so that a conversion ended by an exception does not look finished.
        pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
        pash->cbSrcLengthUsed = 0;
        pash->cbDstLengthUsed = 0;
        // Gives no result code of its own. The caller learns from the two used lengths how much
        // was read and written, and has to offer any unread source again.
        s->convert(pash->pbSrc, pash->cbSrcLength, pash->pbDst, pash->cbDstLength, fdwConvert,
                   &pash->cbSrcLengthUsed, &pash->cbDstLengthUsed);
        pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
        return MMSYSERR_NOERROR;
    });
}

MSACM_EXPORT MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash,
                                               uint32_t fdwUnprepare) {
    return Guarded([&]() -> MMRESULT {
        if (!Find(has))
            return MMSYSERR_INVALHANDLE;
        if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER))
            return MMSYSERR_INVALPARAM;
        if (fdwUnprepare != 0)
            return MMSYSERR_INVALFLAG;
        // A second unprepare ends here, because the first one wiped the mark and the flag.
        if (!PreparedFor(*pash, has))
            return ACMERR_UNPREPARED;
        // Only the record and the PREPARED flag go; the buffers, the used lengths and DONE stay
        // for the caller to read.
        std::memset(pash->dwReservedDriver, 0, sizeof pash->dwReservedDriver);
        pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
        return MMSYSERR_NOERROR;
    });
}

// ---- Entry points that exist for the binding and do nothing ----

MSACM_EXPORT MMRESULT acmMetrics(HACMOBJ, uint32_t, void*) {
    // As in the stubs below, the arguments are neither read nor written, so output parameters keep
    // what the caller put there.
    return MMSYSERR_NOTSUPPORTED;
}
// The callback is never called, so an enumeration reports no drivers, not even an empty list that
// succeeds.
MSACM_EXPORT MMRESULT acmDriverEnum(TAcmEnumCallback, uintptr_t, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmDriverDetailsA(HACMDRIVERID, void*, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmDriverAddA(HACMDRIVERID*, void*, intptr_t, uint32_t, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmDriverRemove(HACMDRIVERID, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmDriverOpen(HACMDRIVER*, HACMDRIVERID, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmDriverClose(HACMDRIVER, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}
// The result code travels in the wider return type that this entry point has.
MSACM_EXPORT intptr_t acmDriverMessage(HACMDRIVER, uint32_t, intptr_t, intptr_t) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmDriverID(HACMOBJ, HACMDRIVERID*, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmDriverPriority(HACMDRIVERID, uint32_t, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmFormatTagDetailsA(HACMDRIVER, void*, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmFormatTagEnumA(HACMDRIVER, void*, TAcmEnumCallback, uintptr_t, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmFormatChooseA(void*) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmFormatDetailsA(HACMDRIVER, void*, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmFormatEnumA(HACMDRIVER, void*, TAcmEnumCallback, uintptr_t, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmFilterTagDetailsA(HACMDRIVER, void*, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmFilterTagEnumA(HACMDRIVER, void*, TAcmEnumCallback, uintptr_t, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmFilterChooseA(void*) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmFilterDetailsA(HACMDRIVER, void*, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}
MSACM_EXPORT MMRESULT acmFilterEnumA(HACMDRIVER, void*, TAcmEnumCallback, uintptr_t, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}
// The handle is not even looked up, and an open stream keeps its state.
MSACM_EXPORT MMRESULT acmStreamReset(HACMSTREAM, uint32_t) {
    return MMSYSERR_NOTSUPPORTED;
}

// Every definition has the type its binding expects.
#define MSACM_CHECK_TYPE(name)                                                                     \
    static_assert(std::is_same_v<decltype(&name), T##name>, #name " differs from T" #name);
// Expands to one check per listed name, so a changed parameter or return type stops the build
// instead of failing at the call through the binding.
MSACM32_FOR_EACH_ENTRY(MSACM_CHECK_TYPE)
#undef MSACM_CHECK_TYPE
