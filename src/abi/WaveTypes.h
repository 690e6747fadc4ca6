/* The wave format record and the wave header: the data layouts that the
 * audio chain, the waveform output and the codec libraries share.
 *
 * TWaveFormatEx is laid out byte for byte as the format chunk of a WAV file:
 * packed, little-endian, 18 bytes of fixed fields followed by cbSize extra
 * bytes. TWaveHdr heads a buffer handed to the waveform output; its pointer
 * and user fields have the native width.
 *
 * Plain C, so the codec libraries can include it too. */
#ifndef SONIVUE_ABI_WAVETYPES_H
#define SONIVUE_ABI_WAVETYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct TWaveFormatEx {
    uint16_t wFormatTag;      /* coding of the samples; 1 is linear PCM */
    uint16_t nChannels;       /* 1 mono, 2 stereo */
    uint32_t nSamplesPerSec;  /* sample frames per second */
    uint32_t nAvgBytesPerSec; /* data rate */
    uint16_t nBlockAlign;     /* bytes of one sample frame */
    uint16_t wBitsPerSample;
    uint16_t cbSize; /* extra bytes that follow */
} TWaveFormatEx;
#pragma pack(pop)

typedef TWaveFormatEx* PWaveFormatEx;

#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_ADPCM 0x0002
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_ALAW 0x0006
#define WAVE_FORMAT_MULAW 0x0007
#define WAVE_FORMAT_DVI_ADPCM 0x0011
#define WAVE_FORMAT_MPEG 0x0050
#define WAVE_FORMAT_MPEGLAYER3 0x0055
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

/* The header of one buffer of wave data. */
typedef struct TWaveHdr {
    char* lpData;             /* start of the data */
    uint32_t dwBufferLength;  /* capacity, or bytes to play */
    uint32_t dwBytesRecorded; /* bytes put into the buffer */
    uintptr_t dwUser;
    uint32_t dwFlags; /* WHDR_DONE, WHDR_PREPARED */
    uint32_t dwLoops;
    struct TWaveHdr* lpNext;
    uintptr_t reserved; /* device use */
} TWaveHdr;

typedef TWaveHdr* PWaveHdr;

#define WHDR_DONE 0x00000001u
#define WHDR_PREPARED 0x00000002u

#ifdef __cplusplus
} /* extern "C" */
static_assert(sizeof(TWaveFormatEx) == 18, "the format record is 18 packed bytes");
#endif

#endif
