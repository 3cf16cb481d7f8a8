#pragma once

// Unix signals as a Qt signal. A signal handler may do next to nothing safely,
// so it only writes the signal's number to a pipe; the event loop of the
// thread that made the notifier reads it and emits activated(). While the
// notifier lives, the signals it watches no longer take their default action
// (ending the program); its destructor puts the previous handlers back.
// Only one notifier may exist at a time.

#include <QObject>

#include <csignal>
#include <initializer_list>
#include <memory>
#include <vector>

class QSocketNotifier;

class UnixSignalNotifier : public QObject
{
    Q_OBJECT

public:
    explicit UnixSignalNotifier(std::initializer_list<int> signalNumbers,
                                QObject *parent = nullptr);
    ~UnixSignalNotifier() override;
    UnixSignalNotifier(const UnixSignalNotifier &) = delete;
    UnixSignalNotifier &operator=(const UnixSignalNotifier &) = delete;

    // False when the pipe or a handler could not be set up: the signals then
    // keep their default action.
    bool isWatching() const { return m_watching; }

signals:
    void activated(int signalNumber);

private:
    void readSignals();
    void restorePreviousHandlers();

    std::vector<int> m_signals;
    std::vector<struct sigaction> m_previous;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_watching = false;
};
