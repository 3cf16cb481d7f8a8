#pragma once

// tools/printer-sim as a child process for the benchmarks: started on a free
// loopback port, its receipts sent to a file (a pipe nobody reads would fill
// up and stall it), and stopped, paused or resumed on request.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PrinterSimProcess
{
public:
    explicit PrinterSimProcess(const QStringList &arguments);
    ~PrinterSimProcess();
    PrinterSimProcess(const PrinterSimProcess &) = delete;
    PrinterSimProcess &operator=(const PrinterSimProcess &) = delete;

    quint16 port() const { return m_port; } // 0: it did not start
    QString link() const;

    // A printer that hangs: the connection stays up, nothing answers.
    void pause();
    void resume();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_paused = false;
};

// Writes a device file whose Printer1 is `link` with the given time-out.
QString writeDevicesFile(const QString &directory, const QString &name, const QString &link,
                         int timeoutMs, const QString &extra = {});
