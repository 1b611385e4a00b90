/*
 * Turns one field of a row structure into a QVariant, chosen by number. The number is the field's
 * position in the names array of the same RowFields specialisation; RowListModel::data gets it by
 * subtracting Qt::UserRole from the role, so cases and names must keep one order.
 */
#include "list_models.hpp"

namespace noctavel_gui {

QVariant RowFields<SelectedItem>::value(const SelectedItem& row, std::size_t field) {
    switch (field) {
        case 0:
            return row.path;
        case 1:
            return row.name;
        case 2:
            return row.size;
        case 3:
            return row.is_dir;
        default:
            return {};
    }
}

// Role Qt::UserRole + 3 becomes field 3, named "size", and yields row.size; a number past 5 yields
// an invalid QVariant.
QVariant RowFields<FileEntry>::value(const FileEntry& row, std::size_t field) {
    switch (field) {
        case 0:
            return row.path;
        case 1:
            return row.kind;
        case 2:
            return row.name;
        case 3:
            return row.size;
        case 4:
            return row.is_dir;
        case 5:
            return row.selected;
        default:
            return {};
    }
}

QVariant RowFields<BreadcrumbSegment>::value(const BreadcrumbSegment& row, std::size_t field) {
    switch (field) {
        case 0:
            return row.path;
        case 1:
            return row.label;
        default:
            return {};
    }
}

QVariant RowFields<LibraryLicense>::value(const LibraryLicense& row, std::size_t field) {
    switch (field) {
        case 0:
            return row.license;
        case 1:
            return row.name;
        case 2:
            return row.note;
        default:
            return {};
    }
}

QVariant RowFields<QString>::value(const QString& row, std::size_t field) {
    // A string row has one field, so only 0 carries the text.
    return field == 0 ? QVariant(row) : QVariant();
}

}  // namespace noctavel_gui
