#pragma once

// The sorted list of senders, bounded.

#include <QCollator>
#include <QString>

#include <QSet>

#include <cstddef>
#include <memory>
#include <vector>

namespace engine {

// Peer addresses, sorted case-insensitively under the user's locale, each kept
// once. Insertion is a binary search, so a long list stays cheap to extend.
class PeerList {
  public:
    PeerList();

    // A sender per address is cheap to fake (IPv6 on a LAN): past this many
    // the list stops growing, so its memory and each sorted insert stay bounded.
    static constexpr std::size_t kMaxAddresses = 65536;

    enum class Added { Inserted, Held, Full };
    // Inserts at the sorted place; Held when an equal address is already
    // there, Full when the list is at its bound and the address is new.
    Added Insert(const QString& address);
    bool Add(const QString& address) { return Insert(address) == Added::Inserted; }
    // Lowers the bound (tests use a small one).
    void SetMaxAddresses(std::size_t limit) { maxAddresses_ = limit; }
    const std::vector<QString>& Items() const { return *items_; }
    // The entries as they are now, unaffected by later additions.
    std::shared_ptr<const std::vector<QString>> Snapshot() const { return items_; }
    int Compare(const QString& a, const QString& b) const;

  private:
    QCollator collator_;
    bool withoutLocale_;
    std::size_t maxAddresses_ =
        kMaxAddresses;  // C or POSIX: the collator would compare code points
    // Addresses held, by exact text: a sender seen before costs no collation.
    QSet<QString> held_;
    // Shared with the last snapshot until the next addition copies it.
    std::shared_ptr<std::vector<QString>> items_;
};

}  // namespace engine
