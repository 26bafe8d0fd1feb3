// The check values the window offers beyond its three radio buttons: each algorithm in each form.
#pragma once

#include <QString>

#include <vector>

#include "compose/CheckSuffix.h"

struct CheckPick {
    compose::CheckChoice choice = compose::CheckChoice::None;
    compose::CheckForm form = compose::CheckForm::Hex;
    bool operator==(const CheckPick&) const = default;
};

// "CRC-16/MODBUS", "CRC-16/MODBUS LE": the catalogue's title, and the form unless hex.
QString CheckPickText(CheckPick pick);

// Every algorithm but none, each in hex, le and be, in the catalogue's order;
// without the picks the radio buttons make (CRC 16 and CRC 32 in hex) when
// beyondRadios.
std::vector<CheckPick> CheckPicks(bool beyondRadios);

// A pick as a combo box's item data and back.
int CheckPickData(CheckPick pick);
CheckPick CheckPickOf(int data);
