#pragma once

// QString and std::u16string: the same code units, copied.

#include <QString>

#include <string>
#include <string_view>

// QString and std::u16string hold the same UTF-16 code units: copy, never transcode.
inline std::u16string ToU16(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

inline QString ToQ(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}
