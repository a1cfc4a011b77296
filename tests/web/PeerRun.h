#pragma once
// Runs a reader of our formats (a Python script of tests/web/peers or a Debian tool) on a file
// and hands back what it printed; tests compare that with what they expect.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../sim/TestSupport.h"

namespace peer {

// The standard output of the program at its path run with the arguments (a vector, no shell), or
// "exit N\n" + output on failure. The program gets its path as its name (argv[0]): an interpreter
// finds its installation by that name, and Python given a bare "python3" takes the first python3
// on PATH for itself (a virtual environment or another Python's, without Debian's packages).
inline std::string Run(const std::string& program, const std::vector<std::string>& args) {
    tlntest::CTempDir dir("tln-peer");
    const std::string out = dir.File("out.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return "spawn failed\n";
    int status = 0;
    waitpid(pid, &status, 0);
    std::string text = tlntest::ReadFile(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "exit " + std::to_string(WEXITSTATUS(status)) + "\n" + text;
    return text;
}

inline std::string Script(const std::string& name) {
    return std::string(TLN_SOURCE_DIR) + "/tests/web/peers/" + name;
}

// Whether Debian's Python has the modules (the test packages install them).
inline bool HavePython(const std::string& modules) {
    return Run("/usr/bin/python3", {"-c", "import " + modules}).rfind("exit", 0) != 0;
}

} // namespace peer
