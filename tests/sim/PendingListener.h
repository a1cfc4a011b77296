#pragma once
// A TCP listener on 127.0.0.1 whose queue of accepted connections is full: it never accepts,
// and one connection already fills its queue (backlog 0), so the kernel drops the opening
// packet of every further connect. A connect to Port() therefore stays pending until the client
// gives up, without any traffic beyond the loopback interface.

class CPendingListener {
public:
    CPendingListener();
    ~CPendingListener();
    CPendingListener(const CPendingListener&) = delete;
    CPendingListener& operator=(const CPendingListener&) = delete;

    // The queue is full and Port() is the listening port.
    bool IsReady() const { return m_ready; }
    int Port() const { return m_port; }

private:
    int m_listen = -1;
    int m_filler = -1; // the connection that fills the queue
    int m_port = 0;
    bool m_ready = false;
};
