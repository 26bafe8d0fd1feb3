#include "engine/PeerList.h"

#include <QLocale>

#include <algorithm>

namespace engine {

PeerList::PeerList()
    : collator_(QLocale::system()), items_(std::make_shared<std::vector<QString>>()) {
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    collator_.setIgnorePunctuation(false);
    collator_.setNumericMode(false);
}

int PeerList::Compare(const QString& a, const QString& b) const {
    const int byLocale = collator_.compare(a, b);
    if (byLocale != 0) return byLocale;
    // A collator may call distinct texts equal; two addresses must never merge.
    return QString::compare(a, b, Qt::CaseInsensitive);
}

bool PeerList::Add(const QString& address) {
    if (held_.contains(address)) return false;
    const auto less = [this](const QString& held, const QString& key) {
        return Compare(held, key) < 0;
    };
    auto at = std::lower_bound(items_->begin(), items_->end(), address, less);
    if (at != items_->end() && Compare(*at, address) == 0) return false;
    if (items_.use_count() > 1) {
        // The list box still shows the old entries; leave them to it.
        const auto offset = at - items_->begin();
        items_ = std::make_shared<std::vector<QString>>(*items_);
        at = items_->begin() + offset;
    }
    items_->insert(at, address);
    held_.insert(address);
    return true;
}

}  // namespace engine
