#pragma once

// Translates PrintNormal data (text with POS escape sequences and line ends)
// into the printer's bytes. Pure encoding: no I/O. Print-line attributes
// (size, alignment, bold) end with their line; a line may span several
// PrintNormal calls, so the encoder keeps the state of the line in progress.

#include <QByteArray>
#include <QStringView>

struct PaperCutSettings
{
    bool hasCutter = true;
    int linesToPaperCut = 5;
};

class PrintEncoder
{
public:
    explicit PrintEncoder(PaperCutSettings settings = {});

    QByteArray encode(QStringView data);

    // Back to the printer's power-on state (after 1B 40 is sent).
    void reset();

private:
    // State of the line being built; the encoder's implementation defines it.
    PaperCutSettings m_settings;
    uint8_t m_printMode = 0;
    uint8_t m_justification = 0;
    bool m_atLineStart = true;
};

// Unicode text in code page 437; '?' (3F) for what the code page lacks.
QByteArray toCodePage437(QStringView text);
