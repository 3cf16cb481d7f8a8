#pragma once

// Who a printer says it is (1D 49 n): its maker, model, firmware version and
// serial number. The serial number tells one physical printer from another;
// model and firmware tell what its counters mean. Items are printable text
// whatever the printer sent, so they can go into labels, JSON and CSV as
// they are.

#include <QByteArrayView>
#include <QString>

#include <optional>

struct PrinterIdentity
{
    // Unset: the printer did not say (it lacks the item, or never answered).
    std::optional<QString> maker;
    std::optional<QString> model;
    std::optional<QString> firmware;
    std::optional<QString> serial;

    bool operator==(const PrinterIdentity &) const = default;
    bool isEmpty() const { return !maker && !model && !firmware && !serial; }
};

// The item's bytes as text: 20 to 7E stay as they are, except '\', which
// becomes \x5C like every other byte (control bytes, 7F to FF), so that no
// item can pass for another's escape; white space around it is dropped. `cut`
// (the printer sent more than the 80 bytes an item may have) adds "…",
// which no escaped byte can produce. Unset when nothing is left.
std::optional<QString> printerIdentityText(QByteArrayView bytes, bool cut);

// The marker appended to an item that was cut.
inline constexpr char16_t kIdentityCutMark = u'\u2026';
