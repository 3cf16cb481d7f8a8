#pragma once

// tools/printer-sim as a child process, for tests and benchmarks: started on a
// free loopback port (unless the arguments name one), its port read from the
// line it prints once it listens, its receipts (stdout) and messages (stderr)
// kept in files so that a pipe nobody reads can never stall it, and stopped
// with SIGTERM as a service manager would.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PrinterSimProcess
{
public:
    // The simulator built with this tree.
    static QString executable();

    // `launcher`, when given, is a program with its arguments that execs the
    // simulator (setpriv, to run it as another user).
    explicit PrinterSimProcess(const QStringList &arguments = {},
                               const QStringList &launcher = {});
    ~PrinterSimProcess();
    PrinterSimProcess(const PrinterSimProcess &) = delete;
    PrinterSimProcess &operator=(const PrinterSimProcess &) = delete;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; } // 0: it did not start listening
    QString link() const;                   // socket://127.0.0.1:PORT
    qint64 processId() const { return m_process.processId(); }
    // A folder that lives as long as this object, for state files and the like.
    QString scratchPath(const QString &name) const { return m_dir.filePath(name); }

    // What it printed after its "listening on" line: the receipts so far.
    QString receipts() const;
    // Waits until receipts() holds text; false after timeoutMs or once it ended.
    bool waitForReceipts(const QString &text, int timeoutMs) const;
    QString errors() const; // stderr so far

    // SIGTERM, then its exit code; -1 when it crashed or had to be killed.
    int stop();

    // A printer that hangs: the connection stays up, nothing answers.
    void pause();
    void resume();

private:
    QString readFile(const QString &name) const;

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    int m_receiptsStart = 0;
    bool m_paused = false;
};

// Writes a device file whose Printer1 is `link` with the given time-out and
// returns its path; `extra` holds further lines of the group.
QString writeDevicesFile(const QString &directory, const QString &name, const QString &link,
                         int timeoutMs, const QString &extra = {});
