// One-line edit boxes that keep only the first line of what arrives.
#pragma once

class QLineEdit;

// Makes a one-line edit box keep only the first line of text that arrives with
// line breaks: whatever is pasted (keyboard, context menu, middle click),
// dropped or set from code is cut at its first CR or LF, and the text around
// the caret stays. A single line edit never holds a line break, so a send
// never carries more than one line.
void KeepFirstLineOnly(QLineEdit* edit);
