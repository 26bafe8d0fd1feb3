// The order telegram for the dispensing controller, composed from its fields and the clock.
#include "compose/OrderTelegram.h"

#include "compose/Text.h"

namespace compose {

namespace {

// Two digits, zero-padded; out-of-range input is reduced rather than widening the field.
void AppendTwoDigits(std::u16string& out, int value) {
    value %= 100;
    if (value < 0) value += 100;
    out.push_back(static_cast<char16_t>(u'0' + value / 10));
    out.push_back(static_cast<char16_t>(u'0' + value % 10));
}

}  // namespace

std::u16string ComposeOrderTelegram(const OrderFields& fields, const LocalDateTime& now) {
    std::u16string out = u"TMSNG 2 3 ";
    out += Trimmed(fields.worksNumber);
    out += fields.request ? u" 0 " : u" 1 ";
    out += Trimmed(fields.orderNumber);
    out += u' ';
    out += Trimmed(fields.position);
    out += u' ';
    out += Trimmed(fields.quantity);
    out += u' ';
    out += Trimmed(fields.operatorNumber);
    out += u' ';
    // "ddmmyy hhnnss "
    AppendTwoDigits(out, now.day);
    AppendTwoDigits(out, now.month);
    AppendTwoDigits(out, now.year);
    out += u' ';
    AppendTwoDigits(out, now.hour);
    AppendTwoDigits(out, now.minute);
    AppendTwoDigits(out, now.second);
    out += u' ';
    return out;
}

}  // namespace compose
