#pragma once

// The three things a user does with the counters: view one resettable and one
// life-time counter, clear the nine resettable ones, print all eighteen. Each
// operation takes the window texts it needs, makes its printer calls and
// returns what the window should show; it never touches a widget.
//
// A click whose printer calls failed returns one error message, naming the
// first failing result code of that click, for a "Printer Error" box. A
// counter that the printer does not have (OPOS_E_ILLEGAL) is no failure: it
// shows and prints as "n/a", and the reset passes over it. But no model lacks
// all nine resettable counters: a reset or report whose every counter is
// missing has failed with that code. (A view reads two, which a model may
// well both lack.)

#include <QString>

#include <optional>

class PrinterControl;

// Stands where a counter could not be read; a number there would be a lie.
inline constexpr auto kUnavailableCounterValue = "n/a";

struct ViewResult
{
    std::optional<QString> text1; // new text for the resettable value box; unset: leave it
    std::optional<QString> text2; // new text for the life-time value box; unset: leave it
    std::optional<QString> errorMessage;
};

// Reads the resettable counter whose list label is combo1Text, then the
// life-time counter whose list label is combo2Text. A text that is not a
// label, matched whole and case-sensitive, reads nothing.
ViewResult viewCounters(PrinterControl &printer, const QString &combo1Text,
                        const QString &combo2Text);

// Clears the nine resettable counters in code order; nothing else is called.
std::optional<QString> resetCounters(PrinterControl &printer);

// Prints the report of all eighteen counters on the receipt station, then cuts
// or feeds to the tear bar. Every line is sent whatever earlier calls returned.
std::optional<QString> printCounterReport(PrinterControl &printer);
