// The runtime options of every program of the AddressSanitizer build (the program, its tests, the
// fuzz replays, the benchmarks): compiled in, so that a test that starts the program with an
// environment of its own, or a script that runs a test program directly, gets the same options.
// ASAN_OPTIONS in the environment still overrides each of them.

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

// intercept_tls_get_addr=0: the sanitizer runtime of GCC 12 (Debian 12) takes a dynamic TLS block
// whose address modulo 4096 equals the size of an old glibc TLS header for such a header. It then
// reads two words before the block as that header's address and length, and LeakSanitizer's
// stop-the-world tracer reads wild memory at the exit check ("Tracer caught signal 11", "LeakSanitizer
// has encountered a fatal error") after every test has passed. It strikes programs that load
// libraries with dynamic TLS (the OpenGL driver, Qt's plugins) by chance of the heap layout. Newer
// runtimes have mended it; remove the option with a newer toolchain. The leak check stays on: only
// blocks that are reachable from dynamic TLS alone are no longer seen as reachable.

extern "C" const char* __asan_default_options() {
    return "detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0";
}

// The OpenGL driver (Mesa's DRI driver and its GLX vendor library) is unloaded when the program's
// X display closes, before the leak check at the exit runs: what it keeps for the life of the
// process is then reported from an "<unknown module>" that no suppression can name. The program
// calls this just before its display closes (a weak reference: other builds lack it); every such
// library loaded by then stays loaded to the process's end.
extern "C" void KeepGraphicsDriversLoaded() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            const char* path = info->dlpi_name;
            if (path && (std::strstr(path, "/dri/") || std::strstr(path, "_mesa.so")))
                static_cast<std::vector<std::string>*>(found)->emplace_back(path);
            return 0;
        },
        &drivers);
    for (const std::string& path : drivers) // loaded already: only marked as never unloaded
        dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}
