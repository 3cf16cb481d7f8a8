#pragma once

// What the program does differently on a terminal: progress on stderr, and a
// question before a reset. Scripts and timers get neither.

#include <QString>

bool stdinIsTerminal();
bool stderrIsTerminal();

// "reading printers: 12 of 100" rewritten in place on stderr while it runs.
class Progress
{
public:
    Progress(QString what, int total);
    ~Progress(); // clears the line
    void update(int done);
    // Clears the line, for output to the same terminal; update() shows it again.
    void hide();

private:
    QString m_what;
    int m_total;
    bool m_shown;
};

// Asks on stderr and reads one line from stdin; only "y" or "yes" agrees.
bool askYesNo(const QString &question);

void printError(const QString &line); // "odomira-cli: " + line, on stderr
