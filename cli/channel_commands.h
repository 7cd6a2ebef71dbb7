// ostrel-cli's commands for sending a compact file through text and pictures: "text" (the text and
// link forms), "qr" (QR code pictures) and "scan" (QR codes read back from pictures).
#pragma once

#include <string>
#include <vector>

namespace ostrel::cli {

// `args` are the arguments after the command's name. Each returns the exit status: 0 success,
// 1 failure (a line "ostrel-cli: FILE: reason" on stderr), 2 usage error (thrown as UsageError).
int RunTextCommand(const std::vector<std::string>& args);
int RunQrCommand(const std::vector<std::string>& args);
int RunScanCommand(const std::vector<std::string>& args);

// True when this build writes and reads QR codes (qr, scan, compress --qr).
bool HaveQrCodes();

// For "info": when `path` is a regular file holding a text or link form, prints its line and
// returns true; false otherwise (left to the caller). Throws Error(path, reason) for a broken text.
bool DescribeTextForm(const std::string& path);

}  // namespace ostrel::cli
