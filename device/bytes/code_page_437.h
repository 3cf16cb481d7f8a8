#pragma once

// Code page 437, the printer's power-on code page, in both directions: the
// service encodes print text with it and the virtual printer decodes what it
// prints.

#include <QByteArray>
#include <QChar>
#include <QStringView>

#include <cstdint>

// Unicode text in code page 437; '?' (3F) for what the code page lacks,
// control characters included. A character outside the BMP gives one '?'.
QByteArray toCodePage437(QStringView text);

// The character a code page 437 byte prints as.
QChar fromCodePage437(uint8_t byte);
