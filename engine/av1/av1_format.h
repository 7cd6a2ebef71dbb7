// The AV1 kinds of compact file, and the AVIF file they restore to.
//
// An AV1 compact file holds one still picture coded by libaom with a reduced still-picture
// sequence header (AV1 bitstream syntax, 5.5: reduced_still_picture_header = 1). Everything in such a picture
// but its one frame OBU is the same for every file of a kind, apart from width and height, so the
// file keeps only:
//
//   offset  size  field
//   0       1     kind: 160 = AV1 monochrome (gray, kKindAv1Gray), 161 = AV1 colour (kKindAv1Color:
//                 4:4:4 YCbCr, BT.601, full range)
//   1       2     width, big-endian
//   3       2     height, big-endian
//   5       L-5   the payload of the frame OBU (frame header and tile group), without its OBU header
//                 and size field
//
// Decoding rebuilds the temporal delimiter, the sequence header of the kind for that size (see
// SequenceHeaderObu) and the frame OBU's header and size. A decoder therefore never sees a frame
// size other than the file header's: a reduced still-picture sequence header leaves the frame no
// way to override it, and superres is off.
//
// "restore" turns the file into a minimal AVIF (ftyp, meta with hdlr, pitm, iloc, iinf and iprp
// holding ispe, av1C, pixi and colr, then mdat with the sequence header and the frame OBU), which
// "shrink" takes back only in exactly that form.
#pragma once

#include "engine/compact_header.h"
#include "engine/file_io.h"

#include <cstdint>
#include <string>

namespace ostrel::av1 {

// Parses the 5-byte header of an AV1 compact file (kKindAv1Gray or kKindAv1Color); throws
// Error(name, reason, NotCompact) when the bytes are none, or Damaged for a picture without pixels.
CompactHeader ReadHeader(ByteView compact, const std::string& name = {});

// The AV1 level (seq_level_idx) of the sequence header of a still picture of that size: the
// first level whose picture size, width and height limits take it, 31 beyond level 6.3's.
int SequenceLevel(int width, int height);

// The sequence header OBU (with its OBU header and size field) of every file of `kind` at the size.
Bytes SequenceHeaderObu(std::uint8_t kind, int width, int height);

// The OBUs of the temporal unit a decoder is given: temporal delimiter, sequence header, frame.
Bytes RestoreObus(ByteView compact, const std::string& name = {});

// Takes libaom's temporal unit of one still picture apart: throws Error(name, reason) unless it is
// (temporal delimiter,) the sequence header of `kind` at the size, and one frame OBU.
Bytes ShrinkObus(ByteView obus, std::uint8_t kind, int width, int height, const std::string& name = {});

// The payload of the one frame OBU of libaom's temporal unit of a still picture ((temporal
// delimiter,) sequence header, frame), whatever its sequence header says.
ByteView FramePayload(ByteView obus, const std::string& name = {});

// The minimal AVIF of a compact file, and back (refusing anything not of exactly that form).
Bytes RestoreAvif(ByteView compact, const std::string& name = {});
Bytes ShrinkAvif(ByteView avif, const std::string& name = {});

// What info and the bounds of shrink and restore need, from a file's first bytes: the size of the
// AVIF restore writes of a compact file of `compactSize` bytes; the header of an AVIF from its
// first kHeadBytes bytes (the boxes and sequence header before the frame); and the size of the
// compact file of an AVIF of `size` bytes, refused as ShrinkAvif refuses when the head is not
// what restore writes before such a frame (the frame itself is carried as it is).
inline constexpr std::size_t kHeadBytes = 512;
std::uint64_t RestoredAvifSize(const CompactHeader& header, std::uint64_t compactSize);
CompactHeader ReadAvifHead(ByteView head, const std::string& name = {});
std::uint64_t CompactSizeOfAvif(ByteView head, std::uint64_t size, const std::string& name = {});

// True when the bytes begin like an ISO-BMFF file whose brand is "avif".
bool LooksLikeAvif(ByteView data);

}  // namespace ostrel::av1
