/*
 * Turns a termination signal into an ordinary window close: the notifier's activated() leads to
 * closeWindow(), which first closes an open modal box.
 */
#include "close_on_signal.h"

#include "unix_signal_notifier.h"

#include <QApplication>
#include <QWidget>

#include <csignal>

CloseOnSignal::CloseOnSignal(QWidget &window)
    : m_window(window), m_signals(std::make_unique<UnixSignalNotifier>(
                            std::initializer_list<int>{SIGTERM, SIGHUP, SIGINT}))
{
    if (!m_signals->isWatching())
        qWarning("odomira: signals will end the program without giving the printer back");
    connect(m_signals.get(), &UnixSignalNotifier::activated, this, &CloseOnSignal::closeWindow);
}

// Defined here, where UnixSignalNotifier is a complete type; the unique_ptr could not delete it
// from the header.
CloseOnSignal::~CloseOnSignal() = default;

void CloseOnSignal::closeWindow()
{
    // A box waiting for its OK would otherwise hold the close until answered.
    if (QWidget *box = QApplication::activeModalWidget())
        box->close();
    m_window.close();
}
