// Files that a sequence replaces together: all of them, or none.
//
// Each output is written to a temporary file beside its target (an AtomicFile). Nothing is put in
// place until every output is complete: Commit() first checks that no target has become a folder
// in the meantime, then renames the temporaries over their targets one by one, in the order they
// were opened. Destroyed without Commit(), the group removes its temporaries and every target
// keeps its old content.
//
// What no sequence of renames can promise: a crash (kill -9, power loss) between two renames, or
// a rename that fails after an earlier one succeeded, leaves the earlier outputs new and the later
// ones old. Callers open the file that matters most first: the pipeline opens the compact file
// before the decoded picture, so such a crash leaves the new compact file beside a stale picture,
// which decoding the compact file again brings up to date.
#pragma once

#include "engine/file_io.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrel {

class OutputGroup {
public:
    OutputGroup() = default;
    OutputGroup(const OutputGroup&) = delete;
    OutputGroup& operator=(const OutputGroup&) = delete;

    // Starts a temporary beside `path`; throws Error(path, reason) when it cannot.
    AtomicFile& Open(const std::string& path);

    // Puts every output in place (see above). Throws Error(path, reason) naming the output that
    // could not be put in place; the reason says which outputs had already been replaced.
    void Commit();

private:
    std::vector<std::pair<std::string, std::unique_ptr<AtomicFile>>> files_;
};

// True when `a` and `b` name one file now or once written: equal paths, paths that lead to the
// same place once made absolute and resolved through existing folders and links, or two names of
// one existing file (SameFile).
bool WouldBeOneFile(const std::string& a, const std::string& b);

// True for an existing character device (/dev/null, a terminal): outputs written there go
// through to the device, so two of them sharing it lose no file.
bool IsCharacterDevice(const std::string& path);

}  // namespace ostrel
