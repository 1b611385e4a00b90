#include "ui_thread.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

namespace noctavel_gui::controller {

UiPoster::UiPoster() : m_receiver(new QObject()) {}

UiPoster::~UiPoster() { close(); }

std::shared_ptr<UiPoster> UiPoster::create() { return std::shared_ptr<UiPoster>(new UiPoster()); }

void UiPoster::post(std::function<void()> task) {
    // The receiver cannot be deleted while the lock is held, so the queued call always reaches
    // a live object: the toolkit then drops it unrun when that object goes.
    std::unique_lock lock(m_mutex);
    if (!m_receiver) {
        lock.unlock();
        return;  // the task is released here, outside the lock
    }
    QMetaObject::invokeMethod(m_receiver, std::move(task), Qt::QueuedConnection);
}

void UiPoster::close() {
    QObject* receiver = nullptr;
    {
        std::scoped_lock lock(m_mutex);
        receiver = std::exchange(m_receiver, nullptr);
    }
    // Deleting the receiver discards the calls still queued for it, without running them.
    delete receiver;
}

}  // namespace noctavel_gui::controller
