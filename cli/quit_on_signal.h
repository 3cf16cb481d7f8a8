#pragma once

#include <QObject>

#include <array>
#include <csignal>
#include <memory>

class QSocketNotifier;

// SIGTERM and SIGINT quit the event loop instead of killing the program, so
// that a reading in progress ends and every printer is given back. The handler
// only writes a byte to a socket pair, which the event loop reads. One at a time.
class QuitOnSignal : public QObject
{
    Q_OBJECT

public:
    QuitOnSignal();
    ~QuitOnSignal() override;
    QuitOnSignal(const QuitOnSignal &) = delete;
    QuitOnSignal &operator=(const QuitOnSignal &) = delete;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::array<struct sigaction, 2> m_previous{};
    bool m_installed = false;
};
