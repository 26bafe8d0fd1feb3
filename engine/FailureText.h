#pragma once

#include <QString>

namespace engine {

// The message of the failure being handled, exactly as the user is shown it.
// Call only inside a catch block: every face turns failures into text here.
QString CurrentFailureMessage();
// The Windows Sockets number of the failure being handled; 0 where it has none.
int CurrentFailureCode();

}  // namespace engine
