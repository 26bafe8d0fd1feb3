// The sorted list of senders, bounded.
#include "engine/PeerList.h"

#include <QLocale>

#include <algorithm>

namespace engine {

namespace {

// Where the user's locale has no collation rules (C, POSIX), Qt compares
// code points, which puts ':' after the digits and so IPv6 addresses after
// IPv4 ones. Under any real locale punctuation sorts before digits, and digits
// before letters: that order, for the characters an address can hold.
int Rank(QChar c) {
    const char16_t u = c.toCaseFolded().unicode();
    if (u == u':') return 0;
    if (u == u'.') return 1;
    if (u >= u'0' && u <= u'9') return 0x10000 + u;
    if (c.isLetter()) return 0x20000 + u;
    return 2 + u;  // other punctuation and symbols
}

int CompareWithoutLocale(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int ra = Rank(a[i]);
        const int rb = Rank(b[i]);
        if (ra != rb) return ra < rb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

PeerList::PeerList()
    : collator_(QLocale::system()),
      withoutLocale_(QLocale::system().language() == QLocale::C),
      items_(std::make_shared<std::vector<QString>>()) {
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    collator_.setIgnorePunctuation(false);
    collator_.setNumericMode(false);
}

int PeerList::Compare(const QString& a, const QString& b) const {
    const int byLocale = withoutLocale_ ? CompareWithoutLocale(a, b) : collator_.compare(a, b);
    if (byLocale != 0) return byLocale;
    // A collator may call distinct texts equal; two addresses must never merge.
    return QString::compare(a, b, Qt::CaseInsensitive);
}

PeerList::Added PeerList::Insert(const QString& address) {
    if (held_.contains(address)) return Added::Held;
    if (items_->size() >= maxAddresses_) return Added::Full;
    const auto less = [this](const QString& held, const QString& key) {
        return Compare(held, key) < 0;
    };
    auto at = std::lower_bound(items_->begin(), items_->end(), address, less);
    if (at != items_->end() && Compare(*at, address) == 0) return Added::Held;
    if (items_.use_count() > 1) {
        // The list box still shows the old entries; leave them to it.
        const auto offset = at - items_->begin();
        items_ = std::make_shared<std::vector<QString>>(*items_);
        at = items_->begin() + offset;
    }
    items_->insert(at, address);
    held_.insert(address);
    return Added::Inserted;
}

}  // namespace engine
