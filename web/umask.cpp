// emscripten starts every program with a umask of 0777, so a new file (0666 less the umask) would
// get no permissions at all: unreadable outside the module, and to anyone but root where Node
// writes real files. Both WebAssembly builds start with the umask a native program would have:
// Node's own, or the usual 022 in a browser.
#include <emscripten.h>
#include <sys/stat.h>

namespace {

__attribute__((constructor)) void UseTheProcessUmask() {
    // The braces hold JavaScript, which clang-format would take for C++.
    // clang-format off
    const int mask = EM_ASM_INT({
        return (typeof process !== "undefined" && typeof process.umask === "function") ? process.umask() : 18;
    });
    // clang-format on
    ::umask(static_cast<mode_t>(mask));
}

}  // namespace
