// The dialog programs' words for a failure: what went wrong with which file, in Chinese, from the
// kind of an ostrel::Error. ostrel-cli prints the English reason instead.
#pragma once

#include <QString>

#include <exception>

namespace ostrel::ui {

// "“/path/photo.png”不是 BMP、JPEG 或 PNG 图片。" and the like. `file` names the file when the error
// itself names none (an error raised before the file was known). An error of no known kind is
// described in general words, followed by its detail as the engine gave it.
QString FailureText(const std::exception& failure, const QString& file = QString());

}  // namespace ostrel::ui
