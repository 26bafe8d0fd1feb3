#include "ui/PeerListModel.h"

PeerListModel::PeerListModel(const engine::PeerList& list, QObject* parent)
    : QAbstractListModel(parent), list_(list), shown_(list.Snapshot()) {}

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
    if (shown_ == list_.Snapshot()) return;
    beginResetModel();
    shown_ = list_.Snapshot();
    endResetModel();
}
