// Wrapping of the log that stays linear in the length of a word.
#pragma once

class QPlainTextEdit;

// Wrapping of the log: at word boundaries, and a word longer than the line
// breaks at the edge, anywhere inside it. Qt's mode for that scans the rest of
// an overlong word for every line it fills, so laying out one word of n
// characters costs n squared: a word of a few hundred kilobytes freezes the
// window for seconds, one of megabytes for minutes. While the log holds a word
// that long, it wraps anywhere instead (linear); once the last such word has
// gone (trimmed, cleared or edited away) it wraps at words again. Gives the
// log a new, empty document; call before filling it.
void WrapLongWordsInLinearTime(QPlainTextEdit* log);
