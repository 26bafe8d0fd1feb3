// The check values the window offers beyond its three radio buttons: each algorithm in each form.
#include "ui/CheckPicks.h"

// Lists the picks, names them and packs each into one int for a combo box. CheckPicks walks the
// catalogue, CheckPickText looks an algorithm up in it again, and CheckPickData and CheckPickOf
// must stay exact inverses.
QString CheckPickText(CheckPick pick) {
    const compose::CheckAlgorithm* algorithm = compose::FindCheckAlgorithm(pick.choice);
    // An algorithm the catalogue does not know gives an empty text.
    if (algorithm == nullptr) return {};
    QString text = QString::fromLatin1(algorithm->title.data(),
                                       static_cast<qsizetype>(algorithm->title.size()));
    if (pick.form != compose::CheckForm::Hex)
        text +=
            QLatin1Char(' ') +
            QString::fromLatin1(compose::CheckFormName(pick.form).data(),
                                static_cast<qsizetype>(compose::CheckFormName(pick.form).size()))
                .toUpper();
    return text;
}

std::vector<CheckPick> CheckPicks(bool beyondRadios) {
    std::vector<CheckPick> picks;
    for (const compose::CheckAlgorithm& algorithm : compose::CheckAlgorithms()) {
        // Entries without digits yield no check value to offer.
        if (algorithm.digits == 0) continue;
        for (const compose::CheckForm form :
             {compose::CheckForm::Hex, compose::CheckForm::Le, compose::CheckForm::Be}) {
            const bool radio = form == compose::CheckForm::Hex &&
                               (algorithm.choice == compose::CheckChoice::Crc16 ||
                                algorithm.choice == compose::CheckChoice::Sum8);
            // Only hex picks are dropped here; the le and be forms of the same algorithms stay.
            if (beyondRadios && radio) continue;
            picks.push_back({algorithm.choice, form});
        }
    }
    return picks;
}

int CheckPickData(CheckPick pick) {
    // The form takes the low four bits, so its value must stay below 16: choice 3 with form 2
    // gives 50, and 50 >> 4 and 50 & 0xF give 3 and 2 back.
    return static_cast<int>(pick.choice) << 4 | static_cast<int>(pick.form);
}

CheckPick CheckPickOf(int data) {
    return {static_cast<compose::CheckChoice>(data >> 4),
            static_cast<compose::CheckForm>(data & 0xF)};
}
