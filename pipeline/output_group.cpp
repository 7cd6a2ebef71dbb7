#include "pipeline/output_group.h"

#include "engine/error.h"

#include <filesystem>
#include <system_error>

namespace ostrel {

namespace fs = std::filesystem;

AtomicFile& OutputGroup::Open(const std::string& path) {
    files_.emplace_back(path, std::make_unique<AtomicFile>(path));
    return *files_.back().second;
}

void OutputGroup::Commit() {
    // A folder at a target's name would make its rename fail after the earlier ones had
    // succeeded; refuse before anything is replaced.
    for (const auto& [path, file] : files_) {
        std::error_code ec;
        if (fs::is_directory(fs::path(path), ec))
            throw Error(path, "is a folder; nothing was replaced", ErrorKind::CannotWrite, EISDIR);
    }
    std::string replaced;
    for (auto& [path, file] : files_) {
        try {
            file->commit();
        } catch (const Error& e) {
            if (replaced.empty()) throw Error(path, e.reason() + "; nothing was replaced", e.kind(), e.systemError());
            throw Error(path, e.reason() + "; already replaced: " + replaced, e.kind(), e.systemError());
        }
        replaced += (replaced.empty() ? "" : ", ") + path;
    }
    files_.clear();
}

bool IsCharacterDevice(const std::string& path) {
    std::error_code ec;
    return fs::is_character_file(fs::path(path), ec);
}

bool WouldBeOneFile(const std::string& a, const std::string& b) {
    if (a == b || SameFile(a, b)) return true;
    std::error_code ec;
    // Names of files that do not exist yet: compare where they would be.
    const fs::path ca = fs::weakly_canonical(fs::absolute(fs::path(a), ec), ec);
    if (ec) return false;
    const fs::path cb = fs::weakly_canonical(fs::absolute(fs::path(b), ec), ec);
    return !ec && ca == cb;
}

}  // namespace ostrel
