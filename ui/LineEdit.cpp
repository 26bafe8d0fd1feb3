// One-line edit boxes that keep only the first line of what arrives.
#include "ui/LineEdit.h"

#include <QLineEdit>
#include <QValidator>

namespace {

qsizetype FirstBreak(QStringView text) {
    const qsizetype lf = text.indexOf(QLatin1Char('\n'));
    const qsizetype cr = (lf < 0 ? text : text.left(lf)).indexOf(QLatin1Char('\r'));
    return cr >= 0 ? cr : lf;
}

// Every change of the text passes the validator, which may rewrite it. The box
// holds no line break before a change, and inserted text ends at the caret, so
// the first break starts the part of the insertion that is dropped.
class FirstLineValidator : public QValidator {
  public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override {
        const qsizetype cut = FirstBreak(input);
        if (cut < 0) return Acceptable;
        if (cut < pos) {
            input.remove(cut, pos - cut);
            pos = int(cut);
        } else {
            input.truncate(cut);  // not a Qt path: a break behind the caret
        }
        return Acceptable;
    }
};

}  // namespace

void KeepFirstLineOnly(QLineEdit* edit) {
    edit->setValidator(new FirstLineValidator(edit));
}
