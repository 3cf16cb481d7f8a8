#pragma once

// Translates PrintNormal data (text with POS escape sequences and line ends)
// into the printer's bytes. Pure encoding: no I/O. Print-line attributes
// (size, alignment, bold) end with their line; a line may span several
// PrintNormal calls, so the encoder keeps the state of the line in progress.
//
// How the sequences come out:
// - Size and bold become one print mode (1B 21 n), sent just before the text
//   they apply to, so a change in mid-line affects the text after it.
// - Alignment (1B 61 n) is sent before a line's first text byte, as the
//   printer aligns a line only from its start. An alignment given once the
//   line has text is ignored; like every print-line attribute it would have
//   ended with that line anyway.
// - A line ends at LF (CR LF, or a lone LF; a lone CR is dropped), at a feed
//   and at a cut. After a line that carried attributes the printer is set
//   back to normal (1B 21 00, 1B 61 00), so every line starts plain.
// - ESC|#lF feeds with 1B 64 n: 255 lines per command, at most
//   kMaxFeedLines per sequence so that a mistyped count cannot run off a
//   roll. No # means 1, 0 feeds nothing.
// - ESC|#P cuts with 1D 56 00 (full: no #, or 100 and above) or 1D 56 01
//   (partial). Cuts act only at a line's start, so text on the line is
//   printed first (0A). Without a cutter the cut is left out.
// - ESC|#fP prints any pending line, feeds linesToPaperCut lines with 1B 64
//   and then cuts as ESC|#P does. The configured lines, not the printer's own
//   cutting position, decide the feed, so the same setting serves printers
//   with and without a cutter; without one only the feed goes out.
// - A well-formed sequence the printer cannot do is dropped; data that is not
//   a sequence (ESC without "|", no closing upper-case letter) goes out as
//   it stands. Escape sequences do not span PrintNormal calls.
// - Text goes out in code page 437.

#include <QByteArray>
#include <QStringView>

#include <cstdint>

struct PaperCutSettings
{
    bool hasCutter = true;
    int linesToPaperCut = 5;
};

class PrintEncoder
{
public:
    static constexpr int kMaxFeedLines = 4 * 255;

    explicit PrintEncoder(PaperCutSettings settings = {});

    QByteArray encode(QStringView data);

    // Back to the printer's power-on state (after 1B 40 is sent).
    void reset();

private:
    struct Sequence;

    void writeText(QStringView text, QByteArray &out);
    void writeRaw(const QByteArray &bytes, QByteArray &out);
    void apply(const Sequence &sequence, QByteArray &out);
    void endLine(QByteArray &out);
    void finishPendingLine(QByteArray &out);
    void lineEnded(QByteArray &out);
    void feed(int lines, QByteArray &out);
    void cut(int percent, QByteArray &out);

    PaperCutSettings m_settings;
    // What the data asked for on the line in progress.
    uint8_t m_printMode = 0;
    uint8_t m_justification = 0;
    // What the printer has been told, which may lag behind until text comes.
    uint8_t m_sentPrintMode = 0;
    uint8_t m_sentJustification = 0;
    bool m_atLineStart = true;
};
