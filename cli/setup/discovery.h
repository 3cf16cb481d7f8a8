#pragma once

// Finding printers: every candidate link (an address of the ranges given, a
// serial port at each usual baud rate, a USB printer device) is opened and
// asked for real-time status; one that answers as a printer does is asked
// the rest (printer_probe.h). Candidates are tried side by side, at most
// kMaxConnectionsAtOnce at a time, so that a range of silent addresses costs
// about one connect time-out rather than one each.

#include "device_config.h"
#include "printer_probe.h"

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

inline constexpr int kConnectTimeoutMs = 300;
inline constexpr int kMaxConnectionsAtOnce = 256;
// How long a device that took the connection has to answer real-time status,
// and each later request: a printer answers at once, even when busy.
inline constexpr int kDiscoverAnswerMs = 1000;
inline constexpr int kSerialBaudRates[] = {9600, 19200, 38400, 115200};

struct Candidate
{
    LinkAddress address;
    QString uri; // as a device file would write it
};

struct FoundPrinter
{
    Candidate link; // for a serial port, with the baud rate that answered
    PrinterDetails details;
};

// A device that answered, but not as a printer: said on stderr with the reason.
struct NotAPrinter
{
    QString uri;
    QString why;
};

struct Discovery
{
    QList<FoundPrinter> printers;
    QList<NotAPrinter> others;
};

Candidate socketCandidate(const QHostAddress &host, quint16 port);
Candidate serialCandidate(const QString &path, int baud);
Candidate usbCandidate(const QString &path);

// The serial ports Qt knows of, and /dev/usb/lp*.
QStringList serialPortPaths();
QStringList usbPrinterPaths();

// Makes the link of a candidate; tests hand in their own.
using CandidateLinkFactory = std::function<std::unique_ptr<PrinterLink>(const LinkAddress &)>;

struct DiscoverySearch
{
    QList<QHostAddress> addresses;
    quint16 port = 9100;
    QStringList serialPorts;
    QStringList usbDevices;
    int connectTimeoutMs = kConnectTimeoutMs;
    int answerTimeoutMs = kDiscoverAnswerMs;
};

// Tries every candidate; printers and others in the order searched.
Discovery discover(const DiscoverySearch &search, const CandidateLinkFactory &makeLink = {});
