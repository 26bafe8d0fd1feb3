#pragma once

// The order telegram for the dispensing controller, composed from its fields and the clock.

#include <string>

namespace compose {

struct OrderFields {
    std::u16string worksNumber;
    std::u16string orderNumber;
    std::u16string position;
    std::u16string quantity;
    std::u16string operatorNumber;
    bool request = true;  // "Anfrage" gives status 0, "Fertig" status 1
};

// A broken-down local date and time, read once per click by the caller.
struct LocalDateTime {
    int year = 2000;  // full year; only year % 100 is sent
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;     // 0..23
    int minute = 0;
    int second = 0;
};

// "TMSNG 2 3 " works " 0 "|" 1 " order " " position " " quantity " " operator " " "ddmmyy hhnnss ".
std::u16string ComposeOrderTelegram(const OrderFields& fields, const LocalDateTime& now);

}  // namespace compose
