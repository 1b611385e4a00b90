#include "fs_browser.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArrayView>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace noctavel_gui::controller::fs_browser {

namespace fs = std::filesystem;

namespace {

const QString kFolderSize = QStringLiteral("—");

QString os_error_text(int code) {
    return QString::fromStdString(noctavel_core::IoError::from_os(code).text());
}

// A listed entry with the key it sorts by: the lower-cased name's UTF-8, compared byte by byte.
struct Sortable {
    std::string key;
    EntryInfo info;
};

// `size` is none for a folder, and for a file whose metadata could not be read: its size is
// then shown as unknown, like a folder's.
Sortable listed(const std::string& folder, std::string_view name, bool is_dir,
                std::optional<std::uint64_t> size) {
    Sortable entry;
    entry.info.os_path = paths::join(folder, name);
    const std::string& full = entry.info.os_path.native();
    entry.info.name = display_text(name);
    entry.info.path = display_text(full);
    entry.info.is_dir = is_dir;
    entry.info.size = size ? format_size(*size) : kFolderSize;
    entry.info.kind = is_dir ? QStringLiteral("Dossier") : extension_label(name);
    entry.key = entry.info.name.toLower().toStdString();
    return entry;
}

void sort_and_append(std::vector<Sortable>& group, std::vector<EntryInfo>& into) {
    // Names that differ only by case share a key; the stable sort keeps them in the order the
    // enumeration gave.
    std::stable_sort(group.begin(), group.end(),
                     [](const Sortable& a, const Sortable& b) { return a.key < b.key; });
    for (Sortable& entry : group) into.push_back(std::move(entry.info));
}

std::expected<std::vector<EntryInfo>, QString> list_folder(const fs::path& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        const int error = errno;
        return std::unexpected(QStringLiteral("Impossible d'ouvrir ce dossier : ") + os_error_text(error));
    }
    const int descriptor = ::dirfd(dir.get());

    std::vector<Sortable> folders;
    std::vector<Sortable> files;
    // The enumeration ends at its end or at its first error; what was read until then stands.
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // A folder is known from the enumeration itself; anything else needs its own metadata
        // for its size, taken without following a link. Where that cannot be read (a folder
        // that may be read but not searched), the entry is a file of unknown size.
        bool is_dir = entry->d_type == DT_DIR;
        std::optional<std::uint64_t> size;
        if (struct stat facts{};
            !is_dir && ::fstatat(descriptor, entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) == 0) {
            is_dir = S_ISDIR(facts.st_mode);
            if (!is_dir) size = static_cast<std::uint64_t>(facts.st_size);
        }
        (is_dir ? folders : files).push_back(listed(folder.native(), name, is_dir, size));
    }

    std::vector<EntryInfo> result;
    result.reserve(folders.size() + files.size());
    sort_and_append(folders, result);
    sort_and_append(files, result);
    return result;
}

std::string read_mount_table() {
    // If the table cannot be opened the text is empty, and the computer root then offers "/" at
    // most.
    std::ifstream in("/proc/self/mounts", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A mount point as the table writes it: blanks, tabs, line breaks and backslashes appear as
// three octal digits after a backslash.
std::string decoded_mount_point(std::string_view field) {
    std::string result;
    result.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t at) {
            return at < field.size() && field[at] >= '0' && field[at] <= '7';
        };
        // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal digits
        // after it is copied as it stands; the bounds test in octal covers one at the end of the
        // field.
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            result += static_cast<char>(static_cast<unsigned char>(value));
            i += 3;
        } else {
            result += field[i];
        }
    }
    return result;
}

bool is_volume_folder(std::string_view mount_point) {
    static constexpr std::array<std::string_view, 3> kVolumeFolders{"/media", "/run/media", "/mnt"};
    return std::any_of(kVolumeFolders.begin(), kVolumeFolders.end(), [&](std::string_view top) {
        // The character after the prefix must be a slash or the end, so "/mnt/usb" and "/mnt"
        // match but "/mnt2" does not. The size is compared first, which keeps the index in range.
        return mount_point.starts_with(top) &&
               (mount_point.size() == top.size() || mount_point[top.size()] == '/');
    });
}

EntryInfo drive(const fs::path& mount_point) {
    EntryInfo info;
    info.path = display_text(mount_point.native());
    info.name = QStringLiteral("Disque local (") + info.path + QLatin1Char(')');
    info.size = kFolderSize;
    info.kind = QStringLiteral("Lecteur");
    info.is_dir = true;
    info.os_path = mount_point;
    return info;
}

// A mount point whose metadata cannot be read counts as no folder and gets no row.
bool leads_to_folder(const fs::path& path) {
    const auto target = metadata(path);
    return target && target->is_dir;
}

}  // namespace

QString display_text(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

fs::path path_from_text(const QString& text) { return fs::path(text.toStdString()); }

// Uses stat where list_folder uses fstatat without following links, so a link to a folder is a
// file row in a listing and yet a folder here.
std::expected<Target, noctavel_core::IoError> metadata(const fs::path& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return std::unexpected(noctavel_core::IoError::from_os(errno));
    return Target{S_ISDIR(facts.st_mode), static_cast<std::uint64_t>(facts.st_size)};
}

std::expected<std::vector<EntryInfo>, QString> list_directory(const fs::path& path) {
    if (path.empty()) return computer_root(read_mount_table(), leads_to_folder);
    return list_folder(path);
}

QString format_size(std::uint64_t bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" o");
    static constexpr std::array<const char*, 4> kUnits{"Ko", "Mo", "Go", "To"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // 5242880 bytes start as 5120 Ko and become "5.0 Mo" after one more division. The second test
    // stops at the last unit, so larger sizes just grow in To; the largest 64-bit count gives
    // "16777216.0 To", well within the buffer below.
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    // to_chars writes the exact binary value rounded to one decimal, ties to even, always with a
    // point: it does not look at the locale.
    std::array<char, 64> digits{};
    const auto written =
        std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed, 1);
    return QString::fromLatin1(digits.data(), written.ptr - digits.data()) + QLatin1Char(' ') +
           QLatin1String(kUnits[unit]);
}

QString extension_label(std::string_view path, paths::Style style) {
    const auto extension = paths::extension(path, style);
    if (extension && !extension->empty()) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(QByteArrayView(extension->data(), extension->size()));
        // The stateless decoder reports a sequence cut off at the end as an error too, so no
        // replacement character reaches the label.
        if (!decoder.hasError()) return QStringLiteral("Fichier ") + text.toUpper();
    }
    return QStringLiteral("Fichier");
}

std::vector<BreadcrumbSegment> breadcrumb_segments(std::string_view path, paths::Style style) {
    std::vector<BreadcrumbSegment> result{{QStringLiteral("Poste de travail"), QString(), fs::path()}};
    for (paths::Crumb& crumb : paths::crumbs(path, style))
        result.push_back(
            {display_text(crumb.label), display_text(crumb.path), fs::path(std::move(crumb.path))});
    return result;
}

std::vector<fs::path> mounted_volumes(std::string_view mount_table) {
    std::vector<std::string> found;
    std::istringstream lines{std::string(mount_table)};
    for (std::string line; std::getline(lines, line);) {
        // device, mount point, type, options...: the second field, blank-separated.
        std::istringstream fields(line);
        std::string device;
        std::string mount_point;
        if (!(fields >> device >> mount_point)) continue;
        // Decoded only after the split: "/media/My\040Disk" is one field in the table, but would
        // be cut at the blank if decoded first.
        std::string decoded = decoded_mount_point(mount_point);
        if (is_volume_folder(decoded)) found.push_back(std::move(decoded));
    }
    // std::unique drops only neighbouring duplicates, so a volume mounted over twice is reduced to
    // one row only because the sort comes first.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return {std::make_move_iterator(found.begin()), std::make_move_iterator(found.end())};
}

std::vector<EntryInfo> computer_root(std::string_view mount_table, const FolderTest& is_folder) {
    std::vector<EntryInfo> result;
    const fs::path top("/");
    // "/" is tested apart because mounted_volumes does not return it: it lies under none of the
    // volume folders. The table and the test both come from the caller, so the rows can be built
    // without touching the real file system.
    if (is_folder(top)) result.push_back(drive(top));
    for (const fs::path& volume : mounted_volumes(mount_table))
        if (is_folder(volume)) result.push_back(drive(volume));
    return result;
}

}  // namespace noctavel_gui::controller::fs_browser
