#pragma once

#include <QCollator>
#include <QString>

#include <QSet>

#include <memory>
#include <vector>

namespace engine {

// Peer addresses, sorted case-insensitively under the user's locale, each kept
// once. Insertion is a binary search, so a long list stays cheap to extend.
class PeerList {
  public:
    PeerList();

    // Inserts at the sorted place; false when an equal address is already held.
    bool Add(const QString& address);
    const std::vector<QString>& Items() const { return *items_; }
    // The entries as they are now, unaffected by later additions.
    std::shared_ptr<const std::vector<QString>> Snapshot() const { return items_; }
    int Compare(const QString& a, const QString& b) const;

  private:
    QCollator collator_;
    bool withoutLocale_;  // C or POSIX: the collator would compare code points
    // Addresses held, by exact text: a sender seen before costs no collation.
    QSet<QString> held_;
    // Shared with the last snapshot until the next addition copies it.
    std::shared_ptr<std::vector<QString>> items_;
};

}  // namespace engine
