// The one error type of Ostrel: every failing operation names the file it was working on and why.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel {

class Error : public std::runtime_error {
public:
    Error(std::string file, std::string reason)
        : std::runtime_error(file.empty() ? reason : file + ": " + reason),
          file_(std::move(file)), reason_(std::move(reason)) {}

    const std::string& file() const noexcept { return file_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string file_;
    std::string reason_;
};

}  // namespace ostrel
