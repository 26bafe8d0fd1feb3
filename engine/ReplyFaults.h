#pragma once

// What a reply rule's fault does to its reply: a wrong check value, the note
// that stands for a reply it did not send.

#include <cstddef>
#include <string>

#include "engine/Event.h"
#include "net/Host.h"

namespace engine {

// Makes the check value that ends body wrong on purpose: its last hex digit
// with the lowest bit flipped ('4' <-> '5', 'E' <-> 'F'), so that every
// checker sees a mismatch and the length stays the same. digits: how many
// characters the check value took; raw: it is the value's own bytes (the
// last byte's lowest bit is flipped). Returns the right value as hex digits.
std::string CorruptCheckValue(std::string& body, std::size_t digits, bool raw = false);

// The note for a rule's close, reset or ignore where no reply went out.
Note RuleFaultNote(NoteKind kind, const net::Address& peer, int rule);

}  // namespace engine
