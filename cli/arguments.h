// The one way every ostrel-cli command reads its arguments: "--name value" and "--name=value"
// alike, "-x value" for the short options, "--" ends the options, "-" is a file name (standard
// output or input). Usage errors carry the same texts whichever command meets them.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::cli {

// A mistake in the command line: the caller prints it with the hint to --help and exits with 2.
struct UsageError {
    std::string message;
};

class Arguments {
public:
    explicit Arguments(const std::vector<std::string>& args) : args_(args) {}

    // Steps to the next argument; false when there are none left. "--" is consumed here.
    bool Next() {
        while (++at_ < args_.size()) {
            name_ = args_[at_];
            attached_.reset();
            if (endOfOptions_ || !LooksLikeOption(name_)) return true;
            if (name_ == "--") {
                endOfOptions_ = true;
                continue;
            }
            if (name_.rfind("--", 0) == 0) {
                if (const auto eq = name_.find('='); eq != std::string::npos) {
                    attached_ = name_.substr(eq + 1);
                    name_.resize(eq);
                }
            }
            return true;
        }
        return false;
    }

    // A file or command name rather than an option.
    bool IsOperand() const { return endOfOptions_ || !LooksLikeOption(args_[at_]); }
    const std::string& Operand() const { return args_[at_]; }

    // The option's name without "=value" ("--rate" for "--rate=0.1").
    bool Is(std::initializer_list<const char*> names) const {
        for (const char* n : names)
            if (name_ == n) return true;
        return false;
    }
    const std::string& Name() const { return name_; }

    // The option's value: after "=", or the next argument.
    std::string Value() {
        if (attached_) return *attached_;
        if (at_ + 1 >= args_.size()) throw UsageError{"option " + name_ + " needs a value"};
        return args_[++at_];
    }

    // An option that takes no value: "--gray=yes" is a mistake, not a yes.
    void Flag() const {
        if (attached_) throw UsageError{"option " + name_ + " takes no value"};
    }

    [[noreturn]] void Unknown() const { throw UsageError{"unknown option " + name_}; }

private:
    static bool LooksLikeOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

    const std::vector<std::string>& args_;
    std::size_t at_ = static_cast<std::size_t>(-1);
    std::string name_;
    std::optional<std::string> attached_;
    bool endOfOptions_ = false;
};

inline UsageError InvalidValue(const std::string& option, const std::string& text, const std::string& expected) {
    return UsageError{"invalid value \"" + text + "\" for " + option + ": " + expected + " is expected"};
}

// A finite number, the whole text of it.
inline double ParseNumber(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || value != value) throw InvalidValue(option, text, "a number");
    return value;
}

// A whole number from `low` to `high`; `expected` says which in the error.
inline std::int64_t ParseWhole(const std::string& option, const std::string& text, std::int64_t low, std::int64_t high,
                               const char* expected) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < low || value > high)
        throw InvalidValue(option, text, expected);
    return value;
}

// --max-pixels, which every command takes.
inline std::uint64_t ParsePixelCap(const std::string& option, const std::string& text) {
    return static_cast<std::uint64_t>(ParseWhole(option, text, 1, INT64_MAX, "a positive whole number"));
}

}  // namespace ostrel::cli
