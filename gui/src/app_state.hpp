// The state object that the root QML component receives: the 33 properties of App and its 23
// callbacks. The controller reaches it only through App; QML reads and writes it directly.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <memory>
#include <utility>

#include "list_models.hpp"

namespace noctavel_gui {

// Every property, in alphabetical order:
//   VALUE(type, name, initial)     written by the controller (and, for navigation, by QML);
//   FIELD(type, name, initial)     written by the controller into a field that the user types
//                                  into as well: every write is announced, also of the value
//                                  held, so that the field shows it again over what was typed;
//   UI_VALUE(type, name, initial)  written by QML only: the controller has no setter;
//   LIST(model, name)              a shared list model, written by the controller only.
// An empty list is a fresh model of the App's own until the controller hands over its own.
#define NOCTAVEL_APP_PROPERTIES(VALUE, FIELD, UI_VALUE, LIST) \
    VALUE(QString, app_license, QString())                    \
    VALUE(QString, core_version, QString())                   \
    VALUE(int, current_screen, 0)                             \
    LIST(BreadcrumbModel, dest_breadcrumb)                    \
    LIST(FileEntryModel, dest_entries)                        \
    VALUE(QString, dest_error, QString())                     \
    VALUE(QString, dest_filename, QString())                  \
    FIELD(QString, dest_path_input, QString())                \
    UI_VALUE(bool, is_encrypt_mode, true)                     \
    LIST(StringListModel, license_texts)                      \
    LIST(LibraryLicenseModel, licenses)                       \
    VALUE(bool, password_acceptable, false)                   \
    VALUE(bool, password_confirm_has_content, false)          \
    VALUE(bool, password_match_ok, false)                     \
    VALUE(bool, password_meets_length, false)                 \
    VALUE(bool, password_meets_score, false)                  \
    VALUE(int, password_score, 0)                             \
    VALUE(QString, password_score_label, QString())           \
    VALUE(QString, password_validation_error, QString())      \
    VALUE(QString, password_warning, QString())               \
    LIST(BreadcrumbModel, picker_breadcrumb)                  \
    LIST(FileEntryModel, picker_entries)                      \
    VALUE(QString, picker_error, QString())                   \
    FIELD(QString, picker_path_input, QString())              \
    VALUE(int, picker_selected_count, 0)                      \
    VALUE(QString, progress_chunk_label, QString())           \
    VALUE(int, progress_percent, 0)                           \
    VALUE(QString, result_detail, QString())                  \
    VALUE(bool, result_success, true)                         \
    VALUE(QString, result_title, QString())                   \
    LIST(SelectedItemModel, selected_items)                   \
    VALUE(bool, show_picker, false)                           \
    VALUE(bool, show_splash, true)

// Every callback, in alphabetical order: CALLBACK(name, (parameters), (parameter types)).
#define NOCTAVEL_APP_CALLBACKS(CALLBACK)                                              \
    CALLBACK(cancel_encryption, (), ())                                               \
    CALLBACK(confirm_edited, (const QString& text), (const QString&))                 \
    CALLBACK(dest_confirm, (), ())                                                    \
    CALLBACK(dest_filename_edited, (const QString& text), (const QString&))           \
    CALLBACK(dest_go_up, (), ())                                                      \
    CALLBACK(dest_navigate, (const QString& path), (const QString&))                  \
    CALLBACK(dest_open, (), ())                                                       \
    CALLBACK(dest_path_submitted, (const QString& text), (const QString&))            \
    CALLBACK(dest_row_clicked, (int row), (int))                                      \
    CALLBACK(dest_row_double_clicked, (int row), (int))                               \
    CALLBACK(mode_changed, (), ())                                                    \
    CALLBACK(password_edited, (const QString& text), (const QString&))                \
    CALLBACK(picker_cancel, (), ())                                                   \
    CALLBACK(picker_go_up, (), ())                                                    \
    CALLBACK(picker_navigate, (const QString& path), (const QString&))                \
    CALLBACK(picker_open, (), ())                                                     \
    CALLBACK(picker_path_submitted, (const QString& text), (const QString&))          \
    CALLBACK(picker_row_double_clicked, (int row), (int))                             \
    CALLBACK(picker_row_pointer, (int row, bool ctrl, bool shift), (int, bool, bool)) \
    CALLBACK(picker_validate, (), ())                                                 \
    CALLBACK(remove_selected_item, (int index), (int))                                \
    CALLBACK(start_decryption, (), ())                                                \
    CALLBACK(start_encryption, (), ())

// A property with a public setter. Unless `every_write`, a write of the value already held
// changes nothing and emits nothing, so no binding re-evaluates.
#define NOCTAVEL_STATE_SETTABLE(Type, name, initial, every_write)         \
    Q_PROPERTY(Type name READ name WRITE set_##name NOTIFY name##Changed) \
public:                                                                   \
    Type name() const { return m_##name; }                                \
    void set_##name(Type const& value) {                                  \
        if (!(every_write) && m_##name == value) return;                  \
        m_##name = value;                                                 \
        emit name##Changed();                                             \
    }                                                                     \
    Q_SIGNAL void name##Changed();                                        \
                                                                          \
private:                                                                  \
    Type m_##name = initial;

#define NOCTAVEL_STATE_VALUE(Type, name, initial) NOCTAVEL_STATE_SETTABLE(Type, name, initial, false)
#define NOCTAVEL_STATE_FIELD(Type, name, initial) NOCTAVEL_STATE_SETTABLE(Type, name, initial, true)

// A property that QML writes through the meta-object system and C++ can only read.
#define NOCTAVEL_STATE_UI_VALUE(Type, name, initial)                      \
    Q_PROPERTY(Type name READ name WRITE set_##name NOTIFY name##Changed) \
public:                                                                   \
    Type name() const { return m_##name; }                                \
    Q_SIGNAL void name##Changed();                                        \
                                                                          \
private:                                                                  \
    void set_##name(Type const& value) {                                  \
        if (m_##name == value) return;                                    \
        m_##name = value;                                                 \
        emit name##Changed();                                             \
    }                                                                     \
    Type m_##name = initial;

// A list property: QML sees the model, C++ hands over a shared one. Two values are equal when
// they are the same model; a null handle stands for a fresh empty model. The model replaced is
// kept until the views have let go of it (see retire).
#define NOCTAVEL_STATE_LIST(Model, name)                                             \
    Q_PROPERTY(noctavel_gui::ListModelBase* name READ name NOTIFY name##Changed)     \
public:                                                                              \
    ListModelBase* name() const { return m_##name.get(); }                           \
    const std::shared_ptr<Model>& name##_model() const { return m_##name; }          \
    void set_##name(std::shared_ptr<Model> model) {                                  \
        if (!model) model = std::make_shared<Model>();                               \
        if (model == m_##name) return;                                               \
        std::shared_ptr<Model> previous = std::exchange(m_##name, std::move(model)); \
        emit name##Changed();                                                        \
        retire(std::move(previous));                                                 \
    }                                                                                \
    Q_SIGNAL void name##Changed();                                                   \
                                                                                     \
private:                                                                             \
    std::shared_ptr<Model> m_##name = std::make_shared<Model>();

// A callback is a signal: QML raises it by calling it, App connects the controller's handler.
#define NOCTAVEL_STATE_CALLBACK(name, parameters, types) \
public:                                                  \
    Q_SIGNAL void name parameters;

class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("AppState is made by App")

    NOCTAVEL_APP_PROPERTIES(NOCTAVEL_STATE_VALUE, NOCTAVEL_STATE_FIELD, NOCTAVEL_STATE_UI_VALUE,
                            NOCTAVEL_STATE_LIST)
    NOCTAVEL_APP_CALLBACKS(NOCTAVEL_STATE_CALLBACK)

public:
    explicit AppState(QObject* parent = nullptr);
    ~AppState() override;

private:
    // A view that switches to a new model releases what it built over the old one later, in
    // the event loop (its rows are deleted then); the old model is held until that has
    // happened, by a holder deleted the same way, after them.
    void retire(std::shared_ptr<ListModelBase> model);
};

}  // namespace noctavel_gui
