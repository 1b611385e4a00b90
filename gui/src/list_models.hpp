// The four row structures of the UI and the list models that carry them.
//
// A list model is created once by its owner and changed in place; every change is reported to
// the views at once. Models are shared through std::shared_ptr: App keeps the one it shows, the
// controller keeps the ones it fills, and a model lives as long as either holds it.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <array>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace noctavel_gui {

// One entry of the selection list.
struct SelectedItem {
    QString path;  // full path; the key that keeps duplicates out of the list
    QString name;  // last component of the path, or the whole path when it has none
    QString size;  // size label, "—" for a folder
    bool is_dir = false;

    friend bool operator==(const SelectedItem&, const SelectedItem&) = default;
};

// One row of a browser listing.
struct FileEntry {
    QString path;
    QString kind;  // type label
    QString name;  // display name
    QString size;  // size label
    bool is_dir = false;
    bool selected = false;

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// One crumb of a browser's path bar.
struct BreadcrumbSegment {
    QString path;  // folder opened on click; empty for the computer root
    QString label;

    friend bool operator==(const BreadcrumbSegment&, const BreadcrumbSegment&) = default;
};

// One row of the component licence table.
struct LibraryLicense {
    QString license;  // licence expression
    QString name;     // component name and version
    QString note;     // shown only when not empty

    friend bool operator==(const LibraryLicense&, const LibraryLicense&) = default;
};

// How a row type appears to QML: one role per field, named like the field, in field order.
template <class Row>
struct RowFields;

// The value of field `field` of a row whose fields are `members`, in order.
template <auto... members>
struct MemberFields {
    template <class Row>
    static QVariant value(const Row& row, std::size_t field) {
        QVariant result;
        std::size_t index = 0;
        ((index++ == field ? (result = QVariant::fromValue(row.*members), true) : false) || ...);
        return result;
    }
};

template <>
struct RowFields<SelectedItem>
    : MemberFields<&SelectedItem::path, &SelectedItem::name, &SelectedItem::size, &SelectedItem::is_dir> {
    static constexpr std::array names{"path", "name", "size", "is_dir"};
};

template <>
struct RowFields<FileEntry> : MemberFields<&FileEntry::path, &FileEntry::kind, &FileEntry::name,
                                           &FileEntry::size, &FileEntry::is_dir, &FileEntry::selected> {
    static constexpr std::array names{"path", "kind", "name", "size", "is_dir", "selected"};
};

template <>
struct RowFields<BreadcrumbSegment> : MemberFields<&BreadcrumbSegment::path, &BreadcrumbSegment::label> {
    static constexpr std::array names{"path", "label"};
};

template <>
struct RowFields<LibraryLicense>
    : MemberFields<&LibraryLicense::license, &LibraryLicense::name, &LibraryLicense::note> {
    static constexpr std::array names{"license", "name", "note"};
};

// A list of plain strings (the licence paragraphs) shows its text under the usual role name.
template <>
struct RowFields<QString> {
    static constexpr std::array names{"display"};
    static QVariant value(const QString& row, std::size_t field) {
        return field == 0 ? QVariant(row) : QVariant();
    }
};

// What QML sees of every list model: the rows through their roles, and their number as `count`.
class ListModelBase : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("list models are made in C++")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    int count() const { return rowCount(); }

signals:
    void countChanged();

protected:
    using QAbstractListModel::QAbstractListModel;
};

// A list model over rows of one structure.
template <class Row>
class RowListModel final : public ListModelBase {
public:
    using row_type = Row;

    RowListModel() = default;
    explicit RowListModel(std::vector<Row> rows) : m_rows(std::move(rows)) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        const auto field = static_cast<std::size_t>(role - Qt::UserRole);
        if (!contains(index.row()) || index.column() != 0 || role < Qt::UserRole ||
            field >= RowFields<Row>::names.size())
            return {};
        return RowFields<Row>::value(m_rows[static_cast<std::size_t>(index.row())], field);
    }

    QHash<int, QByteArray> roleNames() const override {
        QHash<int, QByteArray> names;
        for (std::size_t i = 0; i < RowFields<Row>::names.size(); ++i)
            names.insert(Qt::UserRole + static_cast<int>(i), RowFields<Row>::names[i]);
        return names;
    }

    const std::vector<Row>& rows() const { return m_rows; }

    // The row at `row`, which must lie in 0 to count() - 1.
    const Row& at(int row) const { return m_rows.at(static_cast<std::size_t>(row)); }

    void append(Row row) { append_all({std::move(row)}); }

    // Appends `rows` at the end, in order, in one insertion; nothing for no rows.
    void append_all(std::vector<Row> rows) {
        if (rows.empty()) return;
        const int position = count();
        beginInsertRows({}, position, position + static_cast<int>(rows.size()) - 1);
        m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
        endInsertRows();
        emit countChanged();
    }

    // Removes the row at `row`; false, and nothing changes, when there is no such row.
    bool remove(int row) {
        if (!contains(row)) return false;
        beginRemoveRows({}, row, row);
        m_rows.erase(m_rows.begin() + row);
        endRemoveRows();
        emit countChanged();
        return true;
    }

    // Replaces the row at `row` in place; false, and nothing changes, when there is no such row.
    bool set_row(int row, Row value) {
        if (!contains(row)) return false;
        m_rows[static_cast<std::size_t>(row)] = std::move(value);
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed);
        return true;
    }

    // Replaces every row at once.
    void replace_all(std::vector<Row> rows) {
        const bool count_changes = rows.size() != m_rows.size();
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        if (count_changes) emit countChanged();
    }

private:
    bool contains(int row) const { return row >= 0 && row < count(); }

    std::vector<Row> m_rows;
};

using SelectedItemModel = RowListModel<SelectedItem>;
using FileEntryModel = RowListModel<FileEntry>;
using BreadcrumbModel = RowListModel<BreadcrumbSegment>;
using LibraryLicenseModel = RowListModel<LibraryLicense>;
using StringListModel = RowListModel<QString>;

}  // namespace noctavel_gui
