/* libzorive32: the MPEG audio decoder library that the program loads at run
 * time. It finds the MPEG audio stream in a file (MPEG 1, 2 and 2.5, layers
 * I, II and III, plain or inside a RIFF/WAVE file of format tag 0x50 or
 * 0x55), tells its properties and delivers it as 16-bit PCM.
 *
 * Plain C. Every entry point has C linkage and the platform's C calling
 * convention; the function pointer types below are what a loader looks the
 * names up as.
 *
 * Instances. mpeg_Init makes one; each is used by one thread at a time (the
 * caller keeps its calls from overlapping); different instances may be used
 * on different threads at once. A handle that was released, or was never
 * one, is refused with ZORIVE_ERR_INVALID_HANDLE.
 *
 * Callbacks run on the calling thread inside the call that causes them, once
 * the instance's state is final, so they may read it back; they must not
 * throw (an exception that leaves one is dropped).
 *
 * Results. A result called an error code is ZORIVE_OK (0) for success and one
 * of the negative ZORIVE_ERR_* values otherwise; mpeg_GetErrorText describes
 * each. mpeg_GetPosition and mpeg_ReadDataBytes give a count (0 or more) or a
 * negative error code. Booleans are 1 or 0; Boolean arguments count by their
 * low byte.
 *
 * Positions are frame indexes from 0. The PCM is signed 16-bit little-endian,
 * channels interleaved, at the stream's own sample rate; mono when the stream
 * is single-channel or the channel mode is not cmBoth, else stereo. Every
 * frame gives samplesPerFrame sample frames (at most 1152, 4608 bytes):
 * silence for a frame that cannot be decoded. A stream whose frames were
 * counted gives exactly `frames` of them; a count taken from a header is the
 * most it gives. Reading from a position set by mpeg_SetPosition gives what
 * reading from the start gives from that frame on, sample for sample: the
 * decoder starts again on a multiple of 8 frames, at least 12 frames early
 * (MPEG 1 layer III), 32 (MPEG 2 and 2.5) or 2 (layers I and II), which
 * rebuilds its state unless a frame's bit reservoir reaches back further.
 *
 * Cost. Setting a file name reads the tags and the first frames; a stream
 * without a Xing, Info or VBRI header that agrees with the file is counted
 * frame by frame from their headers, which reads the file once (about 40 ms
 * for a 2-hour, 114 MB file in the page cache). The last few streams found
 * are remembered, so setting the same unchanged file again costs nothing. */
#ifndef SONIVUE_ABI_ZORIVE32_H
#define SONIVUE_ABI_ZORIVE32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZORIVE32_BUILDING)
#define ZORIVE32_API __attribute__((visibility("default")))
#else
#define ZORIVE32_API
#endif

/* The enumerations; their ordinal values cross the library boundary. */
typedef enum TMpegVersion { v2LSF = 0, v1 = 1 } TMpegVersion;
typedef enum TSampleMode {
    smStereo = 0,
    smJointStereo = 1,
    smDualChannel = 2,
    smSingleChannel = 3
} TSampleMode;
typedef enum TChannelMode { cmLeft = 0, cmRight = 1, cmBoth = 2, cmDownMix = 3 } TChannelMode;

/* The standard of a stream, finer than TMpegVersion (v2LSF covers 2 and 2.5). */
typedef enum TMpegStandard { msMpeg1 = 1, msMpeg2 = 2, msMpeg25 = 3 } TMpegStandard;

/* TMpegInfo.flags */
#define ZORIVE_INFO_VBR 0x01u         /* the bit rate changes from frame to frame */
#define ZORIVE_INFO_FROM_HEADER 0x02u /* frames and time from a Xing, Info or VBRI header */
#define ZORIVE_INFO_RIFF 0x04u        /* the stream is the data chunk of a RIFF/WAVE file */

/* The information record: packed, little-endian, 38 bytes. Its members are
 * not aligned: copy them out (as values), do not bind pointers or
 * references to them. */
#pragma pack(push, 1)
typedef struct TMpegInfo {
    uint8_t version;          /*  0: TMpegVersion */
    int32_t layer;            /*  1: 1, 2 or 3 */
    int32_t sampleRate;       /*  5: samples per second coded in the stream */
    int32_t playbackRate;     /*  9: samples per second of the PCM (the same) */
    int32_t bitRate;          /* 13: kbit/s; the mean over the stream when it varies */
    uint8_t mode;             /* 17: TSampleMode of the first audio frame */
    int32_t frames;           /* 18: audio frames of the whole stream */
    int32_t time;             /* 22: play time of the whole stream, ms, rounded */
    double frameTime;         /* 26: ms of audio per frame */
    uint8_t standard;         /* 34: TMpegStandard */
    uint8_t flags;            /* 35: ZORIVE_INFO_* */
    uint16_t samplesPerFrame; /* 36: 384, 576 or 1152 */
} TMpegInfo;
#pragma pack(pop)

/* A decoder instance; pointer-wide. */
typedef struct TMpegDecoder* TMpegHandle;

/* The change callback given to mpeg_Init: called on the thread that made the
 * library call, before that call returns, whenever the attached stream
 * changed; value is 1 when a stream is attached now, else 0. */
typedef void (*TMpegCallback)(int32_t value, void* user);
/* The decode callback: progress of a frame count, value 0 to 100, called on
 * the calling thread while mpeg_SetFileName or mpeg_ScanFile walks the frames
 * of a stream whose header gives no trusted count. */
typedef void (*TMpegDecodeCallback)(int32_t value, void* user);

/* Error codes. */
#define ZORIVE_OK 0
#define ZORIVE_ERR_INVALID_HANDLE (-1)
#define ZORIVE_ERR_INVALID_ARGUMENT (-2)
#define ZORIVE_ERR_OUT_OF_MEMORY (-3)
#define ZORIVE_ERR_FILE_NOT_FOUND (-4)
#define ZORIVE_ERR_ACCESS_DENIED (-5)
#define ZORIVE_ERR_NOT_REGULAR_FILE (-6)
#define ZORIVE_ERR_OPEN (-7)
#define ZORIVE_ERR_READ (-8)
#define ZORIVE_ERR_NO_MPEG_AUDIO (-9)
#define ZORIVE_ERR_WAVE_NOT_MPEG (-10)
#define ZORIVE_ERR_NO_STREAM (-11)
#define ZORIVE_ERR_FILE_NOT_OPEN (-12)
#define ZORIVE_ERR_POSITION (-13)
#define ZORIVE_ERR_BUFFER_TOO_SMALL (-14)
#define ZORIVE_ERR_DECODER (-15)
#define ZORIVE_ERR_LAST ZORIVE_ERR_DECODER

/* The 22 entry points, in the order a loader looks them up. */

/* A new instance, or NULL; *status (when given) is 0 or the error code. */
ZORIVE32_API TMpegHandle mpeg_Init(int32_t* status, TMpegCallback callback, void* user);
/* Releases *handle (closing its file) and sets *handle to NULL. */
ZORIVE32_API void mpeg_Done(TMpegHandle* handle);
ZORIVE32_API int32_t mpeg_SetDecodeCallback(TMpegHandle handle, TMpegDecodeCallback callback,
                                            void* user);
/* Closes the file and detaches the stream; no change callback. */
ZORIVE32_API int32_t mpeg_Clear(TMpegHandle handle);
/* Bytes at the end of the next file set that are not audio, besides the tags
 * found there anyway; 0 or more. */
ZORIVE32_API int32_t mpeg_SetTrailingHeader(TMpegHandle handle, int32_t value);
/* Byte of the next file set at which looking for the stream starts; 0 or more. */
ZORIVE32_API int32_t mpeg_SetFileOffset(TMpegHandle handle, int64_t offset);
/* True: the next file set is always counted frame by frame, never from its header. */
ZORIVE32_API int32_t mpeg_SetExactPosition(TMpegHandle handle, int32_t exact);
/* Attaches the file (an empty name or NULL detaches and gives 0). A file that
 * holds no MPEG audio gives an error code and leaves the instance empty. */
ZORIVE32_API int32_t mpeg_SetFileName(TMpegHandle handle, const char* name);
/* The attached name, zero-terminated, into size bytes (ZORIVE_ERR_BUFFER_TOO_SMALL
 * and an empty text when it does not fit). */
ZORIVE32_API int32_t mpeg_GetFileName(TMpegHandle handle, char* buffer, int32_t size);
ZORIVE32_API int32_t mpeg_GetEmpty(TMpegHandle handle);
ZORIVE32_API int32_t mpeg_GetFileInfo(TMpegHandle handle, TMpegInfo* info);
ZORIVE32_API int32_t mpeg_SetChannelMode(TMpegHandle handle, int32_t mode);
ZORIVE32_API int32_t mpeg_GetChannelMode(TMpegHandle handle, int32_t* mode);
/* The next data read starts at that frame, 0 to frames; open or not. */
ZORIVE32_API int32_t mpeg_SetPosition(TMpegHandle handle, int32_t frame);
/* The first frame none of whose PCM has been read yet. */
ZORIVE32_API int32_t mpeg_GetPosition(TMpegHandle handle);
ZORIVE32_API int32_t mpeg_OpenFile(TMpegHandle handle);
ZORIVE32_API int32_t mpeg_CloseFile(TMpegHandle handle);
/* Restarts reading at frame 0 and clears the end state. */
ZORIVE32_API int32_t mpeg_ResetFile(TMpegHandle handle);
/* Up to count bytes of PCM; fewer only at the end of the stream; 0 after it. */
ZORIVE32_API int32_t mpeg_ReadDataBytes(TMpegHandle handle, void* buffer, int32_t count);
/* True once the last frame has been decoded and all of its PCM read. */
ZORIVE32_API int32_t mpeg_GetDone(TMpegHandle handle);
/* Counts the attached stream frame by frame, replacing a count from its header. */
ZORIVE32_API int32_t mpeg_ScanFile(TMpegHandle handle);
/* The text of an error code, zero-terminated, cut to size bytes; 0 when written. */
ZORIVE32_API int32_t mpeg_GetErrorText(int32_t code, char* buffer, int32_t size);

typedef TMpegHandle (*mpeg_Init_fn)(int32_t* status, TMpegCallback callback, void* user);
typedef void (*mpeg_Done_fn)(TMpegHandle* handle);
typedef int32_t (*mpeg_SetDecodeCallback_fn)(TMpegHandle handle, TMpegDecodeCallback callback,
                                             void* user);
typedef int32_t (*mpeg_Clear_fn)(TMpegHandle handle);
typedef int32_t (*mpeg_SetTrailingHeader_fn)(TMpegHandle handle, int32_t value);
typedef int32_t (*mpeg_SetFileOffset_fn)(TMpegHandle handle, int64_t offset);
typedef int32_t (*mpeg_SetExactPosition_fn)(TMpegHandle handle, int32_t exact);
typedef int32_t (*mpeg_SetFileName_fn)(TMpegHandle handle, const char* name);
typedef int32_t (*mpeg_GetFileName_fn)(TMpegHandle handle, char* buffer, int32_t size);
typedef int32_t (*mpeg_GetEmpty_fn)(TMpegHandle handle);
typedef int32_t (*mpeg_GetFileInfo_fn)(TMpegHandle handle, TMpegInfo* info);
typedef int32_t (*mpeg_SetChannelMode_fn)(TMpegHandle handle, int32_t mode);
typedef int32_t (*mpeg_GetChannelMode_fn)(TMpegHandle handle, int32_t* mode);
typedef int32_t (*mpeg_SetPosition_fn)(TMpegHandle handle, int32_t frame);
typedef int32_t (*mpeg_GetPosition_fn)(TMpegHandle handle);
typedef int32_t (*mpeg_OpenFile_fn)(TMpegHandle handle);
typedef int32_t (*mpeg_CloseFile_fn)(TMpegHandle handle);
typedef int32_t (*mpeg_ResetFile_fn)(TMpegHandle handle);
typedef int32_t (*mpeg_ReadDataBytes_fn)(TMpegHandle handle, void* buffer, int32_t count);
typedef int32_t (*mpeg_GetDone_fn)(TMpegHandle handle);
typedef int32_t (*mpeg_ScanFile_fn)(TMpegHandle handle);
typedef int32_t (*mpeg_GetErrorText_fn)(int32_t code, char* buffer, int32_t size);

#ifdef __cplusplus
} /* extern "C" */
#include <cstddef>
static_assert(sizeof(TMpegInfo) == 38, "the information record is 38 packed bytes");
static_assert(offsetof(TMpegInfo, mode) == 17 && offsetof(TMpegInfo, frames) == 18 &&
                  offsetof(TMpegInfo, frameTime) == 26 && offsetof(TMpegInfo, standard) == 34,
              "the information record keeps its offsets");
static_assert(sizeof(TMpegHandle) == sizeof(void*), "handles are pointer-wide");
#else
_Static_assert(sizeof(TMpegInfo) == 38, "the information record is 38 packed bytes");
#endif

#endif
