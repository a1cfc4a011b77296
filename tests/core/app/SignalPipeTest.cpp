#include "core/app/SignalPipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <set>
#include <utility>

#include <gtest/gtest.h>

namespace {

// Each signal arrives as one note, a control code sent with sigqueue() with it. The handler runs
// before raise() returns, except under a sanitizer that delays handlers to a safe point and may
// deliver them in another order, so the notes are compared as a set.
TEST(SignalPipe, NotesCarryTheSignalAndItsControlCode) {
    ASSERT_TRUE(InstallSignalPipe(true));
    SSignalNote note{};
    while (ReadSignalNote(note)) {
    }
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_EQ(pthread_sigqueue(pthread_self(), SIGUSR1, sigval{.sival_int = 150}), 0);
    ASSERT_EQ(raise(SIGUSR2), 0);
    ASSERT_EQ(raise(SIGINT), 0);
    const std::set<std::pair<int, int>> expected = {{SIGTERM, 0}, {SIGUSR1, 150}, {SIGUSR2, 0}, {SIGINT, 0}};
    std::set<std::pair<int, int>> got;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(ReadSignalNote(note));
        got.insert({note.nSignal, note.nCode});
    }
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(ReadSignalNote(note)) << "no more notes";
}

// The handler keeps errno for the code it interrupted, also when its write fails on a full pipe.
TEST(SignalPipe, HandlerKeepsErrnoWhenThePipeIsFull) {
    ASSERT_TRUE(InstallSignalPipe(true));
    const int pipeSize = fcntl(SignalPipeReadEnd(), F_SETPIPE_SZ, 4096);
    ASSERT_GT(pipeSize, 0);
    const int signalsToFill = pipeSize / static_cast<int>(sizeof(SSignalNote)) + 8;
    for (int i = 0; i < signalsToFill; ++i) {
        errno = EDOM;
        ASSERT_EQ(raise(SIGUSR2), 0);
        ASSERT_EQ(errno, EDOM) << "after signal " << i;
    }
    SSignalNote note{};
    int read = 0;
    while (ReadSignalNote(note))
        ++read;
    EXPECT_LT(read, signalsToFill) << "the pipe was full at the end";
}

} // namespace
