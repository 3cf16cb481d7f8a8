/*
 * Writes progress, questions and errors to stderr, which leaves stdout to the results, and reads
 * yes-or-no answers from stdin.
 */
#include "terminal.h"

#include <cstdio>
#include <unistd.h>

namespace {

void writeStderr(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

bool stdinIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

// A single printer is quick and says all in its result; only runs over
// several printers show how far they are.
Progress::Progress(QString what, int total)
    : m_what(std::move(what)), m_total(total), m_shown(total > 1 && stderrIsTerminal())
{
    update(0);
}

Progress::~Progress()
{
    hide();
}

void Progress::hide()
{
    // Returns to the first column and erases to the end of the line; m_shown is kept, so update()
    // can draw again.
    if (m_shown)
        writeStderr(QStringLiteral("\r\033[K"));
}

void Progress::update(int done)
{
    // Nothing is erased first, since a growing count never makes the line shorter: 9 of 100, then
    // 10 of 100.
    if (m_shown)
        writeStderr(QStringLiteral("\r%1: %2 of %3").arg(m_what).arg(done).arg(m_total));
}

bool askYesNo(const QString &question)
{
    writeStderr(question + QStringLiteral(" [y/N] "));
    char line[64] = {};
    // End of input counts as no, and so does an empty line.
    if (!std::fgets(line, sizeof line, stdin))
        return false;
    const QString answer = QString::fromLocal8Bit(line).trimmed().toLower();
    return answer == u"y" || answer == u"yes";
}

void printError(const QString &line)
{
    writeStderr(QStringLiteral("odomira-cli: %1\n").arg(line));
}
