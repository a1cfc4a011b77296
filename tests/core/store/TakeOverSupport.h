#pragma once
// What the take-over tests of the store share: a child process that owns stores and is killed with
// them open, and a file-size limit under which the store's writes fail.

#include "StoreFixture.h"

#include "core/store/StoreWriter.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace storetest {

// The series of the stores an owner process makes (a counter row unless said otherwise).
struct SSeries {
    int type = 0x26;
    int channel = 0;
};

// A child process that owns stores. It records the samples it is told to into each, waits until
// the writer thread has written what they handed over (or, with bWritesDone false, holds the
// writer so that nothing is written), then reports and waits to be killed. Everything it does
// ends in _exit: it never returns into the test runner.
class OwnerProcess {
public:
    OwnerProcess(const std::string& id, CManualClock& clock, const std::vector<std::pair<std::time_t, int>>& samples,
                 bool bWritesDone = true, SSeries series = {})
        : OwnerProcess(std::vector<std::string>{id}, clock, samples, bWritesDone, series) {}
    OwnerProcess(const std::vector<std::string>& ids, CManualClock& clock,
                 const std::vector<std::pair<std::time_t, int>>& samples, bool bWritesDone = true,
                 SSeries series = {}) {
        int pipeFd[2];
        if (pipe(pipeFd) != 0)
            return;
        const std::time_t opened = clock.Now();
        m_pid = fork();
        if (m_pid == 0) {
            close(pipeFd[0]);
            char ok = 'y';
            {
                std::vector<std::unique_ptr<CStorage>> stores;
                for (const std::string& id : ids) {
                    clock.Set(opened);
                    stores.push_back(std::make_unique<CStorage>(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS,
                                                                series.type, 0, series.channel, 1));
                    CStorage& store = *stores.back();
                    if (!store.IsOwner()) {
                        ok = 'n';
                        break;
                    }
                    store.SetHeaderField(series.type, 0, 13, "1000");
                    HoldStoreWrites(!bWritesDone);
                    for (auto [t, v] : samples) {
                        clock.Set(t);
                        store.PutValue(SecondOfDay(t), v);
                    }
                }
                if (ok == 'y' && bWritesDone)
                    FlushStoreWrites();
                if (write(pipeFd[1], &ok, 1) != 1)
                    _exit(2);
                for (;;)
                    pause(); // killed here, with the stores still open
            }
        }
        close(pipeFd[1]);
        char ok = 'n';
        m_bReady = m_pid > 0 && read(pipeFd[0], &ok, 1) == 1 && ok == 'y';
        close(pipeFd[0]);
    }
    ~OwnerProcess() { Kill(); }
    bool Ready() const { return m_bReady; }
    void Kill() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    bool m_bReady = false;
};

// Files larger than their header cannot be written while it stands (a full disk, as the store
// meets it); the limit before is restored at its end.
class CSmallFileLimit {
public:
    CSmallFileLimit() {
        m_ok = getrlimit(RLIMIT_FSIZE, &m_before) == 0;
        const struct rlimit small { 1024, m_before.rlim_max };
        signal(SIGXFSZ, SIG_IGN);
        m_ok = m_ok && setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~CSmallFileLimit() { Lift(); }
    CSmallFileLimit(const CSmallFileLimit&) = delete;
    CSmallFileLimit& operator=(const CSmallFileLimit&) = delete;
    bool Ok() const { return m_ok; }
    void Lift() {
        if (m_ok)
            setrlimit(RLIMIT_FSIZE, &m_before);
        m_ok = false;
    }

private:
    struct rlimit m_before {};
    bool m_ok = false;
};

} // namespace storetest
