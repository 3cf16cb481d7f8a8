#pragma once

// odomira-cli doctor: a printer's entry checked step by step, the way a
// technician would, each step ok, warn or fail with one line of advice for
// the last two. A step that makes the rest meaningless (no entry, no link, no
// answer) ends the run; the printer's state does not, since counters still
// answer a printer without paper.

#include <QList>
#include <QString>
#include <QStringList>

struct DoctorStep
{
    enum class Verdict { Ok, Warn, Fail };
    QString name; // "entry", "link", "answers", "state", "identity", "capabilities", "round trip"
    Verdict verdict = Verdict::Ok;
    QString detail;
    QString advice;      // for warn and fail
    QStringList details; // further lines: the counters and their values
};

struct DoctorReport
{
    QString printer;
    QString devicesFile;
    QList<DoctorStep> steps;
    QStringList exchangeLog; // with --verbose: the hex of every exchange
    bool entryUnusable = false;

    bool usable() const;
};

struct DoctorRun
{
    QString name;
    QString devicesFile; // empty: the one the service finds
    bool verbose = false;
};

DoctorReport runDoctor(const DoctorRun &run);

// 0 usable, 1 not, 2 no usable entry (a usage or device-file error).
int doctorExitStatus(const DoctorReport &report);

QString verdictName(DoctorStep::Verdict verdict);
