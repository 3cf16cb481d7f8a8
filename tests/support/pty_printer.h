#pragma once

// A printer at the far end of a pseudo-terminal pair, for tests of serial
// ports and printer device files: the host side opens the terminal's path.

#include "virtual_printer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

// The printer's end of a pseudo-terminal pair: the host side opens the
// terminal's path as a serial port or as a printer device file. A thread
// passes what the host writes to a virtual printer (or a script) and writes
// the answers back, and records every byte the host sent.
class PtyPrinter
{
public:
    using Send = std::function<void(const QByteArray &bytes, int delayMs)>;
    using Script = std::function<void(QByteArrayView arrived, const Send &send)>;

    explicit PtyPrinter(const VirtualPrinterConfig &config)
        : m_printer(std::make_unique<VirtualPrinter>(config))
    {
        start();
    }
    explicit PtyPrinter(Script script) : m_script(std::move(script)) { start(); }
    ~PtyPrinter()
    {
        hangUp();
        if (m_slave >= 0)
            ::close(m_slave);
    }

    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    QByteArray received() const
    {
        const std::lock_guard lock(m_mutex);
        return m_received;
    }
    void clearReceived()
    {
        const std::lock_guard lock(m_mutex);
        m_received.clear();
    }
    QString counter(int32_t code) const
    {
        const std::lock_guard lock(m_mutex);
        const auto value = m_printer->counter(code);
        return value ? QString::number(*value) : QStringLiteral("absent");
    }
    // Bytes the printer sends on its own, as soon as the thread gets to them.
    void injectFromPrinter(const QByteArray &bytes)
    {
        const std::lock_guard lock(m_mutex);
        m_injected += bytes;
    }
    // The device goes away, as an unplugged adapter does.
    void hangUp()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    struct Timed
    {
        qint64 dueMs;
        QByteArray bytes;
    };

    void start()
    {
        termios raw{};
        cfmakeraw(&raw);
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0)
            return;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_path = QString::fromLocal8Bit(name);
        m_thread = std::thread([this] { run(); });
    }

    void run()
    {
        QElapsedTimer clock;
        clock.start();
        QByteArray outbox;
        std::list<Timed> timed;
        char buffer[4096];
        const Send send = [&](const QByteArray &bytes, int delayMs) {
            timed.push_back({clock.elapsed() + delayMs, bytes});
        };
        while (!m_stop) {
            pollfd entry{m_master, short(POLLIN | (outbox.isEmpty() ? 0 : POLLOUT)), 0};
            ::poll(&entry, 1, 2);
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            const std::lock_guard lock(m_mutex);
            if (n > 0) {
                m_received.append(buffer, n);
                if (m_printer)
                    m_printer->receive(QByteArrayView(buffer, n));
                else
                    m_script(QByteArrayView(buffer, n), send);
            }
            if (m_printer)
                outbox += m_printer->takeOutput();
            outbox += std::exchange(m_injected, {});
            for (auto it = timed.begin(); it != timed.end();) {
                if (it->dueMs > clock.elapsed()) {
                    ++it;
                    continue;
                }
                outbox += it->bytes;
                it = timed.erase(it);
            }
            if (!outbox.isEmpty()) {
                const ssize_t written =
                    ::write(m_master, outbox.constData(), size_t(outbox.size()));
                if (written > 0)
                    outbox.remove(0, written);
            }
        }
    }

    std::unique_ptr<VirtualPrinter> m_printer;
    Script m_script;
    int m_master = -1;
    int m_slave = -1; // held so that the terminal stays up while the host reopens it
    QString m_path;
    mutable std::mutex m_mutex;
    QByteArray m_received;
    QByteArray m_injected;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
