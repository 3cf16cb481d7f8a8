#pragma once

// The yardstick of what the machine itself allows: a plain single-threaded
// asyncio reader (python3) that makes one reading's exchanges, as the
// service made them, with many printers at once, each write followed by a
// wait for as many bytes as came back to the service.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct ReaderStep
{
    QByteArray send;
    qsizetype expect = 0; // bytes that came back before the next write
};

// From a byte log, a debug probe's or read's (odomira.device.bytes on stderr).
QList<ReaderStep> readerStepsOf(const QByteArray &log);
// The exchanges of `read NAME`, from its own byte log.
QList<ReaderStep> readerStepsOfRead(const QString &cli, const QString &devices,
                                    const QString &name);

// The script, written into `folder`; empty when it could not be.
QString writeAsyncioReader(const QString &folder);
// python3's arguments for a reading of every port; it prints the longest
// printer's time in ms.
QStringList asyncioReaderArguments(const QString &script, const QList<ReaderStep> &steps,
                                   const QList<quint16> &ports);
// That longest time; -1 when the reader failed.
double asyncioRead(const QString &script, const QList<ReaderStep> &steps,
                   const QList<quint16> &ports);
