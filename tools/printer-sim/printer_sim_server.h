#pragma once

// Serves one virtual printer on a TCP port the way a network receipt printer
// does: one host at a time (the next waits until the first has gone or, with
// an idle-close time, has sent nothing for that long), bytes
// handed to the printer as they arrive, its output written when due, and each
// finished receipt handed to `printReceipt`.

#include "virtual_printer.h"
#include "wake_timer.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

class PrinterSimServer
{
public:
    using ReceiptSink = std::function<void(const QString &)>;

    PrinterSimServer(VirtualPrinterConfig config, ReceiptSink printReceipt);
    ~PrinterSimServer();
    PrinterSimServer(const PrinterSimServer &) = delete;
    PrinterSimServer &operator=(const PrinterSimServer &) = delete;

    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const;
    QString stateError() const;
    // Takes the state file for the whole run; false with the reason when
    // another program holds it or it cannot be used.
    bool claimState(QString *error);

    // Before the program ends: what is printed but not yet shown is shown,
    // and the counters are saved.
    void finish();

private:
    void acceptPending();
    void serveNextWaiting();
    void adopt(QTcpSocket *socket);
    void forget(QTcpSocket *socket);
    void readInput();
    void hostLeft();
    void closeHost();
    void pump();
    bool hostIsFull() const;

    VirtualPrinter m_printer;
    ReceiptSink m_printReceipt;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_host;
    QList<QPointer<QTcpSocket>> m_waiting;
    WakeTimer m_pumpTimer;
    QTimer m_saveTimer;
};
