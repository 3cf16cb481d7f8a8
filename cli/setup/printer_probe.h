#pragma once

// What the set-up commands ask a device on an open link, in the order a
// technician would: does it answer real-time status the way a receipt
// printer does (one byte with bits 1 and 4 set, 0 and 7 clear), what state
// is it in, who is it, does it answer transmit status in sequence, which of
// the eighteen counters does it have, and how long does one status request
// take. Discover and doctor share these; each call is bounded by its deadline.

#include "printer_identity.h"
#include "printer_link.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

struct StatusCheck
{
    enum class Verdict {
        Printer,    // one byte of the status shape
        Silent,     // nothing came before the deadline
        NotPrinter, // bytes came, but not a status byte
        LinkFailed, // the link broke; why says how
    };
    Verdict verdict = Verdict::Silent;
    QByteArray answer; // what came, at most a few dozen bytes
    uint8_t status = 0;
    double seconds = 0; // request to answer
    QString why;        // for all but Printer
};

// Sends 10 04 01 and judges what comes back.
StatusCheck checkRealTimeStatus(PrinterLink &link, int answerTimeoutMs);

struct PrinterState
{
    uint8_t printerStatus = 0; // 10 04 01
    uint8_t offlineCause = 0;  // 10 04 02
    uint8_t rollSensor = 0;    // 10 04 04

    bool online() const;
    bool coverOpen() const;
    bool paperOut() const;
    bool paperNearEnd() const;
    bool error() const;
    QString paper() const;   // "present", "near end" or "out"
    QString summary() const; // "on line, paper present, cover closed"
};

struct CounterCheck
{
    int32_t code = 0;
    enum class Presence { Present, Missing, Unknown } presence = Presence::Unknown;
    QString value; // the reply's digits when present
    QString why;   // when unknown
};

struct PrinterDetails
{
    std::optional<PrinterState> state;
    PrinterIdentity identity;
    bool answersInOrderStatus = false;
    bool inOrderStatusAsked = false; // not while the printer is off line with an error
    QList<CounterCheck> counters;    // the eighteen, or those the entry lists
    QList<double> roundTrips;        // seconds, one per status request
    QString failure;                 // set when the printer stopped answering midway
};

// The eighteen counter codes, resettable first, in catalogue order.
QList<int32_t> everyCounterCode();

// Talks to a device that passed checkRealTimeStatus. `codes` empty: the
// eighteen. statusRequests: how many round trips to time.
PrinterDetails probePrinter(PrinterLink &link, int timeoutMs, const QList<int32_t> &codes,
                            int statusRequests);

// The median of what was measured; 0 for none.
double medianSeconds(QList<double> values);

// Bytes for a message: printable ASCII as it is, the rest as hex.
QString describeBytes(QByteArrayView bytes);
