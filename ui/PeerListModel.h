// The peer list box's model.
#pragma once

#include <QAbstractListModel>

#include <functional>
#include <memory>
#include <vector>

#include "engine/PeerList.h"

// The list box's copy of a PeerList as it was at the last rebuild. Rebuilding
// is a model reset over a shared snapshot: one repaint and no copying, whatever
// the number of peers.
class PeerListModel : public QAbstractListModel {
  public:
    using Source = std::function<std::shared_ptr<const std::vector<QString>>()>;
    // source gives the peer list as it is now.
    PeerListModel(Source source, QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void Rebuild();

  private:
    Source source_;
    std::shared_ptr<const std::vector<QString>> shown_;
};
