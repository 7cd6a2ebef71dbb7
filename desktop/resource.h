// Resource and command ids of Ostrel. The numbers are those the program has always had, so that
// they can be matched against its dialog tables.
#pragma once

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_OSTREL_DIALOG = 102;
inline constexpr int IDS_AV1_KIND = 103;
inline constexpr int IDS_COPY_AS_TEXT = 104;
inline constexpr int IDS_SAVE_QR_CODE = 105;
inline constexpr int IDS_OPEN_QR_CODE = 106;
inline constexpr int IDS_BEST_QUALITY = 107;
inline constexpr int IDR_MAINFRAME = 128;

inline constexpr int IDC_LOAD_PICTURE = 1000;
inline constexpr int IDC_COLOR_COMPRESS = 1001;
inline constexpr int IDC_GRAY_COMPRESS = 1002;
inline constexpr int IDC_TARGET_BYTES = 1003;
inline constexpr int IDC_MAX_HEIGHT = 1004;
inline constexpr int IDC_MAX_WIDTH = 1005;
inline constexpr int IDC_RESULT_PREVIEW = 1006;
inline constexpr int IDC_PICTURE_PREVIEW = 1007;

// A system-menu command: it must lie below 0xF000, where the window commands begin, and keep its
// low four bits clear, which system-command handlers mask off.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
// Checked: the colour and gray buttons write AV1 compact files (kinds 160 and 161). Off at
// start and never saved, since programs before it cannot open such files.
inline constexpr unsigned IDM_AV1_KIND = 0x0020;
// Checked: AV1 compact files are searched at the encoder's best effort, several times slower,
// for a file closer to the picture (the same kinds; JPEG-2000 files are the same either way).
// Off at start and never saved, like the AV1 item.
inline constexpr unsigned IDM_BEST_QUALITY = 0x0060;
// The channel items: the last compact file's text form to the clipboard, its QR code saved as PNG
// (both disabled until a compact file has been written), and a QR picture read into "comp.img".
// Present only in a build with the QR libraries.
inline constexpr unsigned IDM_COPY_AS_TEXT = 0x0030;
inline constexpr unsigned IDM_SAVE_QR_CODE = 0x0040;
inline constexpr unsigned IDM_OPEN_QR_CODE = 0x0050;
