#pragma once

// Printers at addresses of their own, for tests and benchmarks that run as
// root: network namespaces joined by a bridge, every name carrying this
// process's id, and an address range (10.19.0.0/24) that exists only inside
// them. The host namespace holds the bridge at .1; device namespace i is at
// .(i + 2). Processes started through the lab run inside a namespace and
// are stopped before the namespaces go, which is when the lab goes, also when
// a test fails.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class NetworkLab
{
public:
    // Root and the ip tool: what the lab needs.
    static bool available();

    explicit NetworkLab(int devices);
    ~NetworkLab();
    NetworkLab(const NetworkLab &) = delete;
    NetworkLab &operator=(const NetworkLab &) = delete;

    bool isReady() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    QString hostNamespace() const;
    QString deviceNamespace(int device) const;
    static QString address(int host); // 10.19.0.host
    QString deviceAddress(int device) const { return address(device + 2); }

    // `ip netns exec NAMESPACE program arguments…`, as QProcess takes it.
    static QString ipTool();
    static QStringList inNamespace(const QString &name, const QString &program,
                                   const QStringList &arguments);

    // printer-sim in device namespace `device` on its address and `port`;
    // false when it does not say it listens within a few seconds.
    bool startPrinterSim(int device, quint16 port, const QStringList &arguments);

    // Moves the calling thread into a namespace (its sockets are made there).
    static bool enterNamespace(const QString &name);

private:
    bool run(const QStringList &arguments);
    void tearDown();

    QString m_prefix;
    int m_devices;
    QString m_error;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    std::vector<QString> m_logs;
};
