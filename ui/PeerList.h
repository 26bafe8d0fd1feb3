#pragma once

#include <QAbstractListModel>
#include <QCollator>
#include <QString>

#include <memory>
#include <vector>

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
    // Shared with the last snapshot until the next addition copies it.
    std::shared_ptr<std::vector<QString>> items_;
};

// The list box's copy of a PeerList as it was at the last rebuild. Rebuilding
// is a model reset over a shared snapshot: one repaint and no copying, whatever
// the number of peers.
class PeerListModel : public QAbstractListModel {
  public:
    PeerListModel(const PeerList& list, QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void Rebuild();

  private:
    const PeerList& list_;
    std::shared_ptr<const std::vector<QString>> shown_;
};
