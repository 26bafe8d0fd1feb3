#pragma once

// The JSON records of the log's notes: every note a record, its values as fields.

#include <QJsonObject>
#include <QString>

#include <string>

#include "engine/Event.h"

namespace cli {

// Fills object with the note's type, fields and message (no time).
void NoteRecord(QJsonObject& object, const engine::Note& note);

// An address as a JSON record gives it: IPv4 dotted, IPv6 in its shortest
// form ("::1"), whether the log wrote it so or in full ("0:0:0:0:0:0:0:1");
// any other text (a name) as it is.
QString JsonHost(const QString& text);

// "192.0.2.7:4001" or "[::1]:4001" into peer and peer_port; other text into peer alone.
void InsertPeerAndPort(QJsonObject& object, const QString& text);

}  // namespace cli
