#pragma once

#include <QObject>

#include <memory>

class QWidget;
class UnixSignalNotifier;

// A desktop session (or a user at a terminal) ends a program with SIGTERM,
// SIGHUP or SIGINT. Left to their default, those kill Odomira without giving
// the printer back; instead they close the window as its close box would.
// Only one instance may exist at a time.
class CloseOnSignal : public QObject
{
    Q_OBJECT

public:
    explicit CloseOnSignal(QWidget &window);
    ~CloseOnSignal() override;
    CloseOnSignal(const CloseOnSignal &) = delete;
    CloseOnSignal &operator=(const CloseOnSignal &) = delete;

private:
    void closeWindow();

    QWidget &m_window;
    std::unique_ptr<UnixSignalNotifier> m_signals;
};
