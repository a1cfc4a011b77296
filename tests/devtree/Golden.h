#pragma once
// Golden tables of the device tree tests: tests/fixtures/devtree/<name>; TLN_UPDATE_GOLDEN=1
// rewrites them. Compared line by line, so that a difference shows the line it is on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "../sim/TestSupport.h"

namespace tlntest {

inline void ExpectGoldenLines(const std::string& name, const std::string& actual) {
    const std::string path = std::string(TLN_SOURCE_DIR) + "/tests/fixtures/devtree/" + name;
    if (std::getenv("TLN_UPDATE_GOLDEN")) {
        WriteFile(path, actual);
        return;
    }
    const std::string expected = ReadFile(path);
    ASSERT_FALSE(expected.empty()) << path;
    std::size_t a = 0, e = 0;
    int line = 1;
    while (a < actual.size() || e < expected.size()) {
        const std::size_t an = actual.find('\n', a), en = expected.find('\n', e);
        const std::string al = actual.substr(a, an == std::string::npos ? std::string::npos : an - a);
        const std::string el = expected.substr(e, en == std::string::npos ? std::string::npos : en - e);
        ASSERT_EQ(al, el) << name << " line " << line;
        a = an == std::string::npos ? actual.size() : an + 1;
        e = en == std::string::npos ? expected.size() : en + 1;
        ++line;
    }
}

// The computer's name, which some location cells show; tables write "<host>" for it.
inline std::string HostNameText() {
    char name[257] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

} // namespace tlntest
