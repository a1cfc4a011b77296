#pragma once
// A program window message (core/codes/WindowMessages.h) as a Qt event: the message number with its
// two parameters. The first is wide enough for a window's address (UM_CHILD_DESTROY names the
// window that goes); the second is 32 bits. All program messages share one registered event type;
// a receiver tells them apart by Message().

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <cstdint>

class CProgramMessage : public QEvent {
public:
    CProgramMessage(std::uint32_t message, std::uint64_t wParam, std::uint32_t lParam)
        : QEvent(EventType()), m_message(message), m_wParam(wParam), m_lParam(lParam) {}

    static QEvent::Type EventType() {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    std::uint32_t Message() const { return m_message; }
    std::uint64_t WParam() const { return m_wParam; }
    std::uint32_t LParam() const { return m_lParam; }
    // The handler's answer to a sent message (0 unless the handler sets one).
    std::int64_t Result() const { return m_result; }
    void SetResult(std::int64_t result) { m_result = result; }

private:
    std::uint32_t m_message;
    std::uint64_t m_wParam;
    std::uint32_t m_lParam;
    std::int64_t m_result = 0;
};

// Queues the message for the receiver (delivered later by the event loop).
inline void PostProgramMessage(QObject* receiver, std::uint32_t message, std::uint64_t wParam, std::uint32_t lParam) {
    if (receiver)
        QCoreApplication::postEvent(receiver, new CProgramMessage(message, wParam, lParam));
}

// Delivers the message at once and returns the handler's result: 0 without a receiver and for a
// message the receiver has no handler for.
inline std::int64_t SendProgramMessage(QObject* receiver, std::uint32_t message, std::uint64_t wParam,
                                       std::uint32_t lParam) {
    if (!receiver)
        return 0;
    CProgramMessage ev(message, wParam, lParam);
    QCoreApplication::sendEvent(receiver, &ev);
    return ev.Result();
}
