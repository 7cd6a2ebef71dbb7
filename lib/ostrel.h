/* libostrel: compact codestream files from C and C++.
 *
 * A compact file is a JPEG-2000 codestream whose fixed 125-byte main-header prefix is replaced by a
 * 5-byte header (kind, width, height), or, as a second kind, an AV1 still picture behind the same
 * header. This library turns 8-bit gray or 24-bit RGB pixels into such a file and back.
 *
 * Conventions:
 * - Every function that can fail returns an ostrel_status: OSTREL_OK (0) or an error code. When
 *   `message` is not NULL, a failure stores there a text naming the cause (allocated by the
 *   library, released with ostrel_free), and success stores NULL. Should even that text not fit in
 *   memory, NULL is stored and the code alone tells (OSTREL_ERROR_OUT_OF_MEMORY).
 * - Nothing thrown or aborted ever leaves the library: out of memory is an error code.
 * - Memory the library hands out (compact files, pixels, messages) is released with ostrel_free.
 * - Structures carry their own size in `struct_size`; set it with the matching *_init function (or
 *   to sizeof the structure) so that a program built against this header keeps working with a
 *   later library whose structures have grown.
 * - The library keeps no global state; calls from several threads at once are safe.
 */
#ifndef OSTREL_H
#define OSTREL_H

#include <stddef.h>
#include <stdint.h>

#if defined(OSTREL_BUILDING_LIBRARY) && defined(__GNUC__)
#define OSTREL_API __attribute__((visibility("default")))
#else
#define OSTREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define OSTREL_VERSION_MAJOR 1
#define OSTREL_VERSION_MINOR 1
#define OSTREL_VERSION_PATCH 0

typedef enum ostrel_status {
    OSTREL_OK = 0,
    OSTREL_ERROR_INVALID_ARGUMENT = 1, /* a NULL pointer, a bad size, an unknown flag or struct_size */
    OSTREL_ERROR_NOT_COMPACT = 2,      /* the bytes are not a compact file */
    OSTREL_ERROR_DAMAGED = 3,          /* a compact file whose content is broken or cut short */
    OSTREL_ERROR_UNSUPPORTED = 4,      /* valid, but not handled by this build (AV1 without AV1) */
    OSTREL_ERROR_TOO_LARGE = 5,        /* more pixels than the caller's cap */
    OSTREL_ERROR_TARGET_TOO_SMALL = 6, /* no compact file of the picture fits in max_bytes */
    OSTREL_ERROR_OUT_OF_MEMORY = 7,
    OSTREL_ERROR_FAILED = 8 /* anything else; the message says what */
} ostrel_status;

/* The two coders of a compact file. */
typedef enum ostrel_kind { OSTREL_KIND_JPEG2000 = 0, OSTREL_KIND_AV1 = 1 } ostrel_kind;

/* Encoding flags. */
#define OSTREL_ENCODE_AV1 0x1u /* write the AV1 kind (needs max_bytes; see ostrel_has_av1) */
/* With max_bytes: where no JPEG-2000 file of the picture fits, give the smallest one there is (its
 * headers and no picture data) rather than OSTREL_ERROR_TARGET_TOO_SMALL. */
#define OSTREL_ENCODE_SMALLEST_IF_NONE_FITS 0x2u

/* Default pixel cap: 67,108,864 pixels. */
#define OSTREL_DEFAULT_MAX_PIXELS 67108864u
/* Default rate of ostrel_encode_options (the handheld program's). */
#define OSTREL_DEFAULT_RATE 0.023

typedef struct ostrel_encode_options {
    uint32_t struct_size; /* sizeof(ostrel_encode_options) */
    uint32_t flags;       /* OSTREL_ENCODE_* */
    /* The share of the raw sample size (3 x width x height colour, width x height gray) that the
     * whole JPEG-2000 codestream may take: a budget of floor(rate x raw) bytes (raw + 1 above 1,
     * 0 below 0), so a compact file of at most that minus 120 bytes, the 120 bytes that the 5-byte
     * header saves over the codestream's 125-byte prefix. This is the "rate=" of the programs
     * (default 0.023; not NaN). Used when max_bytes is 0 and OSTREL_ENCODE_AV1 is not set. */
    double rate;
    /* When not 0: the largest compact file allowed, in bytes, 5-byte header included (a
     * codestream budget of max_bytes + 120). The file is never larger; the coder fills it as far
     * as the picture's coded data allows. */
    uint64_t max_bytes;
    uint64_t max_pixels; /* refuse larger pictures; 0 means OSTREL_DEFAULT_MAX_PIXELS */
    /* Added later: how hard the AV1 coder searches for the closest file within max_bytes,
     * OSTREL_EFFORT_FAST (1: the search before this field), OSTREL_EFFORT_DEFAULT (2) or
     * OSTREL_EFFORT_BEST (3: several times slower); 0 means the default, and a caller whose
     * struct_size ends before this field gets the default. Every effort writes the same kind of
     * file; a higher one is never farther from the picture. The JPEG-2000 coder has a single
     * search: it takes every effort alike. Other values are OSTREL_ERROR_INVALID_ARGUMENT. */
    uint32_t effort;
    uint32_t reserved; /* 0 */
} ostrel_encode_options;

#define OSTREL_EFFORT_FAST 1
#define OSTREL_EFFORT_DEFAULT 2
#define OSTREL_EFFORT_BEST 3

typedef struct ostrel_decode_options {
    uint32_t struct_size; /* sizeof(ostrel_decode_options) */
    uint32_t reserved;    /* 0 */
    uint64_t max_pixels;  /* refuse files declaring more pixels, before decoding; 0: the default */
} ostrel_decode_options;

/* Filled by the library as far as the caller's struct_size reaches (at least 4: the size itself). */
typedef struct ostrel_header {
    uint32_t struct_size; /* sizeof(ostrel_header), set by the caller */
    uint32_t kind;        /* ostrel_kind */
    uint32_t channels;    /* 1 gray, 3 RGB */
    uint32_t width;
    uint32_t height;
} ostrel_header;

/* What ostrel_encode_with_report says of the file it wrote; filled as far as struct_size reaches. */
typedef struct ostrel_encode_report {
    uint32_t struct_size; /* sizeof(ostrel_encode_report), set by the caller */
    uint32_t kind;        /* ostrel_kind of the file */
    int32_t qindex;       /* the AV1 kind's base quantizer index (0 lossless .. 255); -1 for JPEG-2000 */
    uint32_t reserved;    /* 0 */
    /* What the coder was set to, as the programs print it, NUL-terminated: "rate=0.023000" (the
     * rate, or with max_bytes the rate that budget stands for) or "AV1 base qindex 57". */
    char setting[64];
} ostrel_encode_report;

/* The library's version as text ("1.1.0") and as MAJOR * 10000 + MINOR * 100 + PATCH. */
OSTREL_API const char* ostrel_version(void);
OSTREL_API uint32_t ostrel_version_number(void);

/* 1 when this build writes and reads the AV1 kind, 0 when it refuses it (OSTREL_ERROR_UNSUPPORTED). */
OSTREL_API int ostrel_has_av1(void);

/* A short English name of a status code ("damaged compact file", ...); never NULL. */
OSTREL_API const char* ostrel_status_text(int status);

/* Defaults: struct_size set, no flags, rate 0.023, no byte target, the default pixel cap, the
 * default effort. */
OSTREL_API void ostrel_encode_options_init(ostrel_encode_options* options);
OSTREL_API void ostrel_decode_options_init(ostrel_decode_options* options);

/* Encodes `channels` (1 gray, 3 RGB in that order) 8-bit samples per pixel, rows top to bottom,
 * each `stride` bytes apart (0: width x channels), into a compact file. Each side 1 to 65,535.
 * A stride whose last row, (height - 1) x stride + width x channels bytes on, would lie past the
 * end of memory is refused (OSTREL_ERROR_INVALID_ARGUMENT).
 * On success *out holds the file (release with ostrel_free) and *out_size its length. `options`
 * may be NULL for the defaults. */
OSTREL_API ostrel_status ostrel_encode(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels,
                                       size_t stride, const ostrel_encode_options* options, uint8_t** out,
                                       size_t* out_size, char** message);

/* ostrel_encode, and when `report` is not NULL (its struct_size set) what was written, on success. */
OSTREL_API ostrel_status ostrel_encode_with_report(const uint8_t* pixels, uint32_t width, uint32_t height,
                                                   uint32_t channels, size_t stride,
                                                   const ostrel_encode_options* options, uint8_t** out,
                                                   size_t* out_size, ostrel_encode_report* report, char** message);

/* Reads the 5-byte header of a compact file of either kind: its kind, channels and size. Only the
 * header is looked at. */
OSTREL_API ostrel_status ostrel_read_header(const uint8_t* data, size_t size, ostrel_header* header, char** message);

/* Decodes a compact file of either kind into width x height x channels bytes, rows top to bottom
 * without padding (release with ostrel_free); `header`, when not NULL, receives what
 * ostrel_read_header gives. The pixel cap is checked from the header before anything is decoded.
 * `options` may be NULL for the defaults. */
OSTREL_API ostrel_status ostrel_decode(const uint8_t* data, size_t size, const ostrel_decode_options* options,
                                       uint8_t** pixels, ostrel_header* header, char** message);

/* Text forms of a compact file, for text messages, chats and links (docs/channel.md):
 *   text form  "ostrel:" followed by the file's bytes in base64url without padding (RFC 4648 section 5),
 *              or "ostrel32k:" followed by them in Base32768 (15 bits a UTF-16 unit, for UCS-2 messages)
 *   link form  BASE "#" base64url text form, BASE being the address of a page that reads its own fragment */
typedef enum ostrel_text_form { OSTREL_TEXT_BASE64URL = 0, OSTREL_TEXT_BASE32768 = 1 } ostrel_text_form;

/* The text form of a compact file of either kind (only its 5-byte header is checked), or with
 * `link_base` not NULL its link form. *text receives a NUL-terminated UTF-8 text (release with
 * ostrel_free) and *text_length, when not NULL, its length without the NUL. */
OSTREL_API ostrel_status ostrel_to_text(const uint8_t* data, size_t size, uint32_t form, const char* link_base,
                                        char** text, size_t* text_length, char** message);

/* The bytes of a text or link form (UTF-8, `length` bytes; no NUL needed). Spaces, tabs and line
 * breaks anywhere are ignored (a text pasted back from several messages). Anything else is refused,
 * the message naming the reason and the character offset (counted from 0): OSTREL_ERROR_NOT_COMPACT
 * when the text is neither form, OSTREL_ERROR_DAMAGED when it is one but has a foreign character or
 * is cut short. The bytes are what the text holds; ostrel_decode checks that they are a compact file.
 * *data (release with ostrel_free) and *size receive them. */
OSTREL_API ostrel_status ostrel_from_text(const char* text, size_t length, uint8_t** data, size_t* size,
                                          char** message);

/* Releases what the library handed out; NULL is ignored. */
OSTREL_API void ostrel_free(void* memory);

#ifdef __cplusplus
}
#endif

#endif /* OSTREL_H */
