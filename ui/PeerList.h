#pragma once

#include <QAbstractListModel>
#include <QCollator>
#include <QString>

#include <vector>

// Peer addresses, sorted case-insensitively under the user's locale, each kept
// once. Insertion is a binary search, so a long list stays cheap to extend.
class PeerList {
  public:
    PeerList();

    // Inserts at the sorted place; false when an equal address is already held.
    bool Add(const QString& address);
    const std::vector<QString>& Items() const { return items_; }
    int Compare(const QString& a, const QString& b) const;

  private:
    QCollator collator_;
    std::vector<QString> items_;
};

// A view of a PeerList for the list box. Rebuilding the box is a model reset:
// one repaint whatever the number of peers.
class PeerListModel : public QAbstractListModel {
  public:
    PeerListModel(const PeerList& list, QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void Rebuild();

  private:
    const PeerList& list_;
};
