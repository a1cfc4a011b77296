// Fontconfig and the system's OpenGL driver keep allocations for the life of the process that
// the leak checker reports; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libGLX_mesa.so\nleak:swrast_dri.so\nleak:libLLVM\nleak:libgallium\n"
           "leak:libEGL_mesa.so\nleak:libxcb\nleak:libX11.so\nleak:libdbus\n";
}
