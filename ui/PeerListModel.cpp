// The peer list box's model.
#include "ui/PeerListModel.h"

#include <utility>

PeerListModel::PeerListModel(Source source, QObject* parent)
    : QAbstractListModel(parent), source_(std::move(source)), shown_(source_()) {}

int PeerListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_->size());
}

QVariant PeerListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    return (*shown_)[static_cast<std::size_t>(index.row())];
}

void PeerListModel::Rebuild() {
    // An unchanged list needs no reset; the caller still clears the selection.
    auto now = source_();
    if (shown_ == now) return;
    beginResetModel();
    shown_ = std::move(now);
    endResetModel();
}
