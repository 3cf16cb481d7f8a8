#pragma once

// The one reading of an on/off setting, shared by the device file and the
// virtual: link's query, so that a value accepted in one is accepted in both.

#include <QStringView>

#include <optional>

// true/false, yes/no, on/off, 1/0 in any case, surrounding blanks ignored;
// nullopt for anything else.
std::optional<bool> parseBoolean(QStringView text);
