#include "drop_hook.hpp"

#include <QDropEvent>
#include <QMimeData>
#include <QObject>
#include <QQuickWindow>
#include <utility>
#include <vector>

#include "picker.hpp"

namespace noctavel_gui::controller {

namespace {

class DropHook final : public QObject {
public:
    DropHook(QQuickWindow& window, std::shared_ptr<PickerState> picker)
        : QObject(&window), m_picker(std::move(picker)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Drop) {
            const QMimeData* data = static_cast<QDropEvent*>(event)->mimeData();
            std::vector<std::filesystem::path> paths;
            if (data && data->hasUrls())
                for (const QUrl& url : data->urls())
                    if (auto path = dropped_path(url)) paths.push_back(std::move(*path));
            if (!paths.empty()) add_paths_to_selection(*m_picker, paths);
        }
        return QObject::eventFilter(watched, event);  // the window handles the event as usual
    }

private:
    std::shared_ptr<PickerState> m_picker;
};

}  // namespace

std::optional<std::filesystem::path> dropped_path(const QUrl& url) {
    if (!url.isLocalFile()) return std::nullopt;
    // A file on another host is no path of this system.
    if (const QString host = url.host();
        !host.isEmpty() && host.compare(u"localhost", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // The URL's path is percent-encoded bytes; decoding it as bytes, not as UTF-8 text, keeps a
    // name that is not valid UTF-8 as the system spells it.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (bytes.isEmpty()) return std::nullopt;
    return std::filesystem::path(bytes.toStdString());
}

void install_drop_hook(QQuickWindow& window, std::shared_ptr<PickerState> picker) {
    window.installEventFilter(new DropHook(window, std::move(picker)));
}

}  // namespace noctavel_gui::controller
