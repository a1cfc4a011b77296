// Fontconfig keeps a cache allocation for the life of the process that the leak checker reports
// when a widget test draws text; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
