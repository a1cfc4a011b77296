#pragma once
// A folder of the fuzz run's own below the temporary folder, made once and removed at exit.

#include <cstdlib>
#include <filesystem>
#include <string>

// The folder's name lives on the heap for the whole run (a plain pointer has no destructor), so
// the removal at exit can still read it whatever else the exit destroys first.
inline std::string*& FuzzFolderName() {
    static std::string* name = nullptr;
    return name;
}

inline const std::string& FuzzFolder() {
    static const bool made = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tln-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        FuzzFolderName() = new std::string(pattern);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*FuzzFolderName(), ec);
        });
        return true;
    }();
    (void)made;
    return *FuzzFolderName();
}
