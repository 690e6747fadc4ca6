/* The codec manager library libmsacm32.so: converts compressed wave data to
 * PCM and PCM to other PCM formats, one stream at a time.
 *
 * The program loads the library at run time (program folder first), looks up
 * acmGetVersion first and then the other entry points by name, in the order
 * of MSACM32_FOR_EACH_ENTRY. Only the stream calls and acmFormatSuggest do
 * work; every other entry point exists and answers MMSYSERR_NOTSUPPORTED.
 *
 * Format records. A record handed to the library is a TWaveFormatEx
 * (abi/WaveTypes.h) followed by its extra bytes. The library reads
 * exactly 18 bytes of a PCM record (tag 1), whatever its cbSize says, and
 * 18 + cbSize bytes of any other record; the caller must have that many
 * bytes readable. Records are only read during the call that gets them; a
 * stream keeps its own copies. Every field is checked before use: a record
 * the library cannot make sense of is refused, never trusted.
 *
 * The library silences FFmpeg's log when it opens its first stream, unless
 * the program has set the log level itself.
 *
 * Streams are synchronous: acmStreamConvert returns when the conversion of
 * the header's data is complete. One stream may be used by one thread at a
 * time; different streams may be used by different threads at once.
 *
 * Test switch: the environment variable SONIVUE_ACM_WITHHOLD, read whenever
 * a stream is opened or queried and whenever a format is suggested, withholds
 * drivers. It is a list of words separated by commas or blanks:
 *   decoders          every decoder: compressed sources are refused;
 *   0xNNNN            the decoder of that format tag (hex), e.g. 0x0011;
 *   decoder-resample  decoders give only 16-bit PCM with the source's channels
 *                     and sample rate;
 *   pcm               the PCM converter: integer PCM sources are refused
 *                     (float sources count as decoded, tag 0x0003);
 *   pcm-combined      the PCM converter changes either the sample size or the
 *                     channels and sample rate, never both at once (so 16-bit
 *                     stereo 44100 to 8-bit mono 11025 is refused directly but
 *                     possible in two steps).
 * Unknown words are ignored.
 *
 * Plain C, with the native width for every pointer, handle and user value. */
#ifndef SONIVUE_ABI_MSACM32_H
#define SONIVUE_ABI_MSACM32_H

#include <stdint.h>

#include "abi/WaveTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The file the program loads. */
#define MSACM32_LIBRARY_NAME "libmsacm32.so"

/* acmGetVersion: major and minor version in the high 16 bits (0x0200 is
 * version 2.00), build number in the low 16 bits. */
#define MSACM32_VERSION 0x02000000u

/* ---- Result codes ---- */
typedef uint32_t MMRESULT;

#ifndef MMSYSERR_NOERROR
#define MMSYSERR_NOERROR 0u
#define MMSYSERR_ERROR 1u
#define MMSYSERR_INVALHANDLE 5u
#define MMSYSERR_NODRIVER 6u
#define MMSYSERR_NOMEM 7u
#define MMSYSERR_NOTSUPPORTED 8u
#define MMSYSERR_INVALFLAG 10u
#define MMSYSERR_INVALPARAM 11u
#endif
#define ACMERR_NOTPOSSIBLE 512u /* no driver makes this conversion */
#define ACMERR_BUSY 513u
#define ACMERR_UNPREPARED 514u /* the header is not prepared for this stream */

/* ---- Handles: opaque, pointer-wide ---- */
typedef struct TAcmStream* HACMSTREAM;
typedef struct TAcmDriver* HACMDRIVER;
typedef struct TAcmDriverId* HACMDRIVERID;
typedef void* HACMOBJ; /* any of the handles above */

/* An enumeration callback of the driver, format and filter enumerations.
 * Those are not supported, so no callback is ever called. */
typedef void (*TAcmEnumCallback)(void);

/* ---- acmFormatSuggest ----
 * Fills the destination record with a format the source converts to. A flag
 * keeps the destination's field that it names as the caller put it there;
 * a field without its flag is chosen by the library:
 *   format tag        always PCM (1); a kept tag other than PCM is refused;
 *   channels          the source's;
 *   samples per sec   the source's;
 *   bits per sample   the source's sample size for PCM (8, 16, 24 or 32),
 *                     16 for every other source.
 * Block alignment and average bytes per second follow from these, cbSize is
 * 0; 18 bytes are written, so the destination size must be at least 18. The
 * suggestion is one that acmStreamOpen accepts (ACMERR_NOTPOSSIBLE when there
 * is none), and with no flags it is the most direct PCM form of the source. */
#define ACM_FORMATSUGGESTF_WFORMATTAG 0x00010000u
#define ACM_FORMATSUGGESTF_NCHANNELS 0x00020000u
#define ACM_FORMATSUGGESTF_NSAMPLESPERSEC 0x00040000u
#define ACM_FORMATSUGGESTF_NBITSPERSAMPLE 0x00080000u

/* ---- acmStreamOpen ----
 * No driver handle, no filter and no callback (all zero). The destination
 * must be PCM of 8, 16, 24 or 32 bits with nBlockAlign = channels x bits / 8.
 * Records have 1 to 64 channels and 1000 to 768000 samples per second; the
 * destination rate may be any higher one, or lower down to a 48th.
 * With ACM_STREAMOPENF_QUERY nothing is opened and the handle out is neither
 * needed nor written: the answer says whether the stream would open. */
#define ACM_STREAMOPENF_QUERY 0x00000001u
#define ACM_STREAMOPENF_NONREALTIME 0x00000004u /* slower, higher-quality resampling */

/* ---- acmStreamSize ----
 * With ACM_STREAMSIZEF_SOURCE: the destination size that holds the largest
 * output that many source bytes can give (what the stream holds back and
 * gives out on ACM_STREAMCONVERTF_END included); ACMERR_NOTPOSSIBLE when
 * that is more than 64 MiB. Sizing from the destination is not supported.
 * A stream whose single source block could give more is not opened. */
#define ACM_STREAMSIZEF_SOURCE 0x00000000u

/* ---- acmStreamConvert ----
 * ACM_STREAMCONVERTF_BLOCKALIGN converts whole source blocks (nBlockAlign
 * bytes) only: the rest is left unused and reported so through
 * cbSrcLengthUsed. Without it, a partial block is kept inside the stream and
 * leads the next conversion. ACM_STREAMCONVERTF_END uses all the source,
 * then gives out everything the codec and the resampler still hold; the
 * stream then starts afresh. Output that does not fit the destination is
 * kept and given out first by the next conversion; while more than 4 MiB
 * is kept, no further source block is taken (they are reported unused). */
#define ACM_STREAMCONVERTF_BLOCKALIGN 0x00000004u
#define ACM_STREAMCONVERTF_END 0x00000020u

/* ---- The stream header ---- */
#define ACMSTREAMHEADER_STATUSF_DONE 0x00010000u     /* the conversion is complete */
#define ACMSTREAMHEADER_STATUSF_PREPARED 0x00020000u /* prepared for a stream */

/* One source buffer and one destination buffer of a stream. cbStruct must be
 * at least sizeof(ACMSTREAMHEADER). acmStreamPrepareHeader records the
 * buffers and their lengths; a conversion may then use shorter lengths of the
 * same buffers, never other buffers or longer lengths. The user fields are
 * the caller's; dwReservedDriver belongs to the library while the header is
 * prepared. */
typedef struct TAcmStreamHeader {
    uint32_t cbStruct;
    uint32_t fdwStatus; /* ACMSTREAMHEADER_STATUSF_* */
    uintptr_t dwUser;
    uint8_t* pbSrc;
    uint32_t cbSrcLength;
    uint32_t cbSrcLengthUsed; /* set by acmStreamConvert */
    uintptr_t dwSrcUser;
    uint8_t* pbDst;
    uint32_t cbDstLength;
    uint32_t cbDstLengthUsed; /* set by acmStreamConvert */
    uintptr_t dwDstUser;
    uintptr_t dwReservedDriver[10];
} ACMSTREAMHEADER;

typedef ACMSTREAMHEADER* PACMSTREAMHEADER;

/* ---- The entry points, in binding order ---- */
typedef uint32_t (*TacmGetVersion)(void);
typedef MMRESULT (*TacmMetrics)(HACMOBJ hao, uint32_t uMetric, void* pMetric);
typedef MMRESULT (*TacmDriverEnum)(TAcmEnumCallback fnCallback, uintptr_t dwInstance,
                                   uint32_t fdwEnum);
typedef MMRESULT (*TacmDriverDetailsA)(HACMDRIVERID hadid, void* padd, uint32_t fdwDetails);
typedef MMRESULT (*TacmDriverAddA)(HACMDRIVERID* phadid, void* hinstModule, intptr_t lParam,
                                   uint32_t dwPriority, uint32_t fdwAdd);
typedef MMRESULT (*TacmDriverRemove)(HACMDRIVERID hadid, uint32_t fdwRemove);
typedef MMRESULT (*TacmDriverOpen)(HACMDRIVER* phad, HACMDRIVERID hadid, uint32_t fdwOpen);
typedef MMRESULT (*TacmDriverClose)(HACMDRIVER had, uint32_t fdwClose);
typedef intptr_t (*TacmDriverMessage)(HACMDRIVER had, uint32_t uMsg, intptr_t lParam1,
                                      intptr_t lParam2);
typedef MMRESULT (*TacmDriverID)(HACMOBJ hao, HACMDRIVERID* phadid, uint32_t fdwDriverID);
typedef MMRESULT (*TacmDriverPriority)(HACMDRIVERID hadid, uint32_t dwPriority,
                                       uint32_t fdwPriority);
typedef MMRESULT (*TacmFormatTagDetailsA)(HACMDRIVER had, void* paftd, uint32_t fdwDetails);
typedef MMRESULT (*TacmFormatTagEnumA)(HACMDRIVER had, void* paftd, TAcmEnumCallback fnCallback,
                                       uintptr_t dwInstance, uint32_t fdwEnum);
typedef MMRESULT (*TacmFormatChooseA)(void* pafmtc);
typedef MMRESULT (*TacmFormatDetailsA)(HACMDRIVER had, void* pafd, uint32_t fdwDetails);
typedef MMRESULT (*TacmFormatEnumA)(HACMDRIVER had, void* pafd, TAcmEnumCallback fnCallback,
                                    uintptr_t dwInstance, uint32_t fdwEnum);
typedef MMRESULT (*TacmFormatSuggest)(HACMDRIVER had, const TWaveFormatEx* pwfxSrc,
                                      TWaveFormatEx* pwfxDst, uint32_t cbwfxDst,
                                      uint32_t fdwSuggest);
typedef MMRESULT (*TacmFilterTagDetailsA)(HACMDRIVER had, void* paftd, uint32_t fdwDetails);
typedef MMRESULT (*TacmFilterTagEnumA)(HACMDRIVER had, void* paftd, TAcmEnumCallback fnCallback,
                                       uintptr_t dwInstance, uint32_t fdwEnum);
typedef MMRESULT (*TacmFilterChooseA)(void* pafltrc);
typedef MMRESULT (*TacmFilterDetailsA)(HACMDRIVER had, void* pafd, uint32_t fdwDetails);
typedef MMRESULT (*TacmFilterEnumA)(HACMDRIVER had, void* pafd, TAcmEnumCallback fnCallback,
                                    uintptr_t dwInstance, uint32_t fdwEnum);
typedef MMRESULT (*TacmStreamOpen)(HACMSTREAM* phas, HACMDRIVER had, const TWaveFormatEx* pwfxSrc,
                                   const TWaveFormatEx* pwfxDst, const void* pwfltr,
                                   uintptr_t dwCallback, uintptr_t dwInstance, uint32_t fdwOpen);
typedef MMRESULT (*TacmStreamClose)(HACMSTREAM has, uint32_t fdwClose);
typedef MMRESULT (*TacmStreamSize)(HACMSTREAM has, uint32_t cbInput, uint32_t* pdwOutputBytes,
                                   uint32_t fdwSize);
typedef MMRESULT (*TacmStreamConvert)(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwConvert);
typedef MMRESULT (*TacmStreamReset)(HACMSTREAM has, uint32_t fdwReset);
typedef MMRESULT (*TacmStreamPrepareHeader)(HACMSTREAM has, ACMSTREAMHEADER* pash,
                                            uint32_t fdwPrepare);
typedef MMRESULT (*TacmStreamUnprepareHeader)(HACMSTREAM has, ACMSTREAMHEADER* pash,
                                              uint32_t fdwUnprepare);

/* X(name) for each of the 29 entry points, in binding order; the function
 * pointer type of `name` is T##name. */
#define MSACM32_FOR_EACH_ENTRY(X)                                                                  \
    X(acmGetVersion)                                                                               \
    X(acmMetrics)                                                                                  \
    X(acmDriverEnum)                                                                               \
    X(acmDriverDetailsA)                                                                           \
    X(acmDriverAddA)                                                                               \
    X(acmDriverRemove)                                                                             \
    X(acmDriverOpen)                                                                               \
    X(acmDriverClose)                                                                              \
    X(acmDriverMessage)                                                                            \
    X(acmDriverID)                                                                                 \
    X(acmDriverPriority)                                                                           \
    X(acmFormatTagDetailsA)                                                                        \
    X(acmFormatTagEnumA)                                                                           \
    X(acmFormatChooseA)                                                                            \
    X(acmFormatDetailsA)                                                                           \
    X(acmFormatEnumA)                                                                              \
    X(acmFormatSuggest)                                                                            \
    X(acmFilterTagDetailsA)                                                                        \
    X(acmFilterTagEnumA)                                                                           \
    X(acmFilterChooseA)                                                                            \
    X(acmFilterDetailsA)                                                                           \
    X(acmFilterEnumA)                                                                              \
    X(acmStreamOpen)                                                                               \
    X(acmStreamClose)                                                                              \
    X(acmStreamSize)                                                                               \
    X(acmStreamConvert)                                                                            \
    X(acmStreamReset)                                                                              \
    X(acmStreamPrepareHeader)                                                                      \
    X(acmStreamUnprepareHeader)

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
