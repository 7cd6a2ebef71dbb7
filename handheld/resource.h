// Resource and control ids of the handheld program.
#pragma once

namespace ostrel {

inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDD_OSTREL_WINCE_DIALOG = 102;
inline constexpr int IDC_COMPRESS_IMAGE = 1000;
inline constexpr int IDC_DECOMPRESS_IMAGE = 1001;

}  // namespace ostrel
