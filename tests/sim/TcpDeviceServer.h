#pragma once
// A simulated device behind a TCP connection on the loopback interface (127.0.0.1), for the TCP
// virtual ports and every network device. It listens on the given port (0: any free port, see
// Port()), serves one client at a time and answers by its CDeviceScript.

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "DeviceScript.h"

class CTcpDeviceServer {
public:
    explicit CTcpDeviceServer(int port = 0);
    ~CTcpDeviceServer();
    CTcpDeviceServer(const CTcpDeviceServer&) = delete;
    CTcpDeviceServer& operator=(const CTcpDeviceServer&) = delete;

    bool IsListening() const { return m_listen >= 0; }
    int Port() const { return m_port; }
    CDeviceScript& Script() { return m_script; }

    // Clients accepted so far.
    int Connections() const { return m_connections.load(); }
    bool WaitConnected(std::chrono::milliseconds timeout) const;
    // Sends bytes to the connected client; false when none is connected.
    bool Send(std::string_view bytes);
    // Closes the client's connection (the peer hangs up).
    void DropClient();

private:
    void Run(std::stop_token stop);

    int m_listen = -1;
    int m_wake = -1;
    int m_port = 0;
    std::atomic<int> m_client{-1};
    std::atomic<int> m_connections{0};
    CDeviceScript m_script;
    std::jthread m_thread;
};
