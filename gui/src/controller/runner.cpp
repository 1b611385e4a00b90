#include "runner.hpp"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app.hpp"
#include "destination.hpp"
#include "fs_browser.hpp"
#include "messages.hpp"
#include "noctavel_core/password_policy.hpp"
#include "password.hpp"
#include "picker.hpp"
#include "shown_text.hpp"
#include "ui_thread.hpp"

namespace noctavel_gui::controller {

namespace {

namespace fs = std::filesystem;
namespace pipeline = noctavel_core::pipeline;
using noctavel_core::format::FormatError;
using noctavel_core::format::ProgressUpdate;

enum class Operation { Encryption, Restore };

// Refusals of a start request: shown on the result screen; nothing else changes.
void refuse(App& app, const char* title, const char* detail) {
    show_result(app, false, QString::fromUtf8(title), QString::fromUtf8(detail));
}

// Everything a worker owns: its inputs, moved in, and the shared objects it reports through.
struct Worker {
    Operation operation;
    std::vector<fs::path> sources;  // the selection, or the one archive
    fs::path target;                // the container written, or the folder restored into
    SecretText password;
    AppWeak app;
    std::shared_ptr<std::atomic<bool>> cancel_flag;
    std::shared_ptr<EncryptionState> state;
    std::shared_ptr<UiPoster> poster;
    Engine engine;
    noctavel_core::crypto::Argon2Params cost;
};

bool is_cancellation(const pipeline::PipelineError& error) {
    return error.format() && error.format()->kind() == FormatError::Kind::Cancelled;
}

// The warnings listed on the result screen, one per line. The screen lays its whole detail out
// at every showing and every resize, and reads it to assistive technology: beyond this many,
// one line counts the others.
constexpr std::size_t kListedWarnings = 200;

// The success detail: where the result is, and the warnings of the engine (items skipped while
// packing, items renamed while extracting), counted, then listed one per line below. The path
// of the result, like those of the warnings, is drawn on one line, each of its components in
// an isolate of its own.
QString success_detail(Operation operation, const fs::path& target, const pipeline::Warnings& warnings) {
    const bool encryption = operation == Operation::Encryption;
    QString detail =
        (encryption ? QStringLiteral("Fichier créé : ") : QStringLiteral("Fichiers restitués dans : ")) +
        isolated_path(fs_browser::display_text(target.native()));
    if (warnings.empty()) return detail;
    detail += (encryption ? QStringLiteral(" (%1 élément(s) ignoré(s), voir détails ci-dessous)")
                          : QStringLiteral(" (%1 avertissement(s), voir détails ci-dessous)"))
                  .arg(warnings.size());
    QStringList lines;
    const std::size_t listed = std::min(warnings.size(), kListedWarnings);
    for (std::size_t i = 0; i < listed; ++i) lines << warning_line(warnings[i]);
    if (const std::size_t others = warnings.size() - listed; others == 1)
        lines << QStringLiteral("… et 1 autre avertissement");
    else if (others > 1)
        lines << QStringLiteral("… et %1 autres avertissements").arg(others);
    return detail + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'));
}

// On the UI thread, once per operation.
void deliver_result(App* app, EncryptionState& state, Operation operation, std::span<const fs::path> sources,
                    const fs::path& target, const Engine::Result& result) {
    if (!app) return;  // the window is gone and the process is ending
    state.running = false;
    {
        std::scoped_lock lock(state.mutex);
        state.cancel_flag.reset();
    }
    const bool encryption = operation == Operation::Encryption;
    if (result) {
        show_result(
            *app, true,
            encryption ? QStringLiteral("Chiffrement réussi") : QStringLiteral("Déchiffrement réussi"),
            success_detail(operation, target, *result));
    } else if (is_cancellation(result.error())) {
        if (encryption)
            refuse(*app, "Chiffrement annulé", "Aucun fichier n'a été créé.");
        else
            refuse(*app, "Déchiffrement annulé", "Aucun fichier n'a été extrait.");
    } else {
        const FailureText text = describe_pipeline_error(result.error(), {encryption, sources, target});
        show_result(*app, false, text.title, text.message);
    }
}

// The worker's whole life, on its own thread.
void run_worker(Worker worker) {
    // Reports travel to the UI thread one by one; the cancel flag is read after each has been
    // posted, so the report of the chunk during which the cancel came is still shown.
    const Engine::Progress progress = [app = worker.app, flag = worker.cancel_flag,
                                       poster = worker.poster](const ProgressUpdate& update) {
        poster->post([app, report = progress_report(update)] {
            if (App* a = app.upgrade()) {
                a->set_progress_percent(report.percent);
                a->set_progress_chunk_label(report.chunk_label);
            }
        });
        return !flag->load();
    };
    // The engine also reads the flag itself, wherever it stands: a cancel does not wait for the
    // container stage, nor a close, which sets the same flag.
    const std::atomic<bool>& stop = *worker.cancel_flag;
    Engine::Result result = worker.operation == Operation::Encryption
                                ? worker.engine.encrypt(worker.sources, worker.target, worker.password.view(),
                                                        worker.cost, progress, stop)
                                : worker.engine.decrypt(worker.sources.front(), worker.target,
                                                        worker.password.view(), progress, stop);
    worker.password.clear();

    worker.poster->post([app = worker.app, state = worker.state, operation = worker.operation,
                         sources = std::move(worker.sources), target = std::move(worker.target),
                         result = std::move(result)] {
        deliver_result(app.upgrade(), *state, operation, sources, target, result);
    });
}

// Steps common to both accepted requests: a fresh cancel flag, the running mark, the progress
// reset, then the worker, whose thread is never joined.
void launch(App& app, const OperationContext& context, Operation operation, std::vector<fs::path> sources,
            fs::path target, SecretText password) {
    EncryptionState& state = *context.operation;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        std::scoped_lock lock(state.mutex);
        state.cancel_flag = flag;
    }
    state.running = true;
    app.set_progress_percent(0);
    app.set_progress_chunk_label(QString());

    Worker worker{.operation = operation,
                  .sources = std::move(sources),
                  .target = std::move(target),
                  .password = std::move(password),
                  .app = app.as_weak(),
                  .cancel_flag = std::move(flag),
                  .state = context.operation,
                  .poster = context.poster,
                  .engine = context.engine,
                  .cost = context.cost};
    {
        std::scoped_lock lock(state.workers_mutex);
        ++state.workers;
    }
    try {
        std::thread([worker = std::move(worker)]() mutable {
            const std::shared_ptr<EncryptionState> shared = worker.state;
            run_worker(std::move(worker));
            {
                std::scoped_lock lock(shared->workers_mutex);
                --shared->workers;
            }
            shared->workers_changed.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        std::abort();
    }
}

}  // namespace

Engine real_engine() {
    return Engine{
        [](std::span<const fs::path> paths, const fs::path& output, std::string_view password,
           const noctavel_core::crypto::Argon2Params& cost, const Engine::Progress& progress,
           const std::atomic<bool>& stop) {
            return pipeline::encrypt_paths_with_progress(paths, output, password, cost, progress, stop);
        },
        [](const fs::path& archive, const fs::path& destination, std::string_view password,
           const Engine::Progress& progress, const std::atomic<bool>& stop) {
            return pipeline::decrypt_to_dir_with_limits(archive, destination, password,
                                                        pipeline::ArchiveLimits{}, progress, stop);
        },
    };
}

void start_encryption(App& app, const OperationContext& context, PasswordUiState& password,
                      PickerState& picker, DestState& dest) {
    if (context.operation->running) return;
    // The copies are wiped when they go: the confirmation's at the end of this handler, the
    // password's at a refusal or when the worker has done with it.
    SecretText password_copy = password.password;
    const SecretText confirmation_copy = password.confirmation;

    if (auto valid = noctavel_core::password_policy::validate_new_password(password_copy.view(),
                                                                           confirmation_copy.view());
        !valid) {
        show_result(app, false, QStringLiteral("Mot de passe refusé"),
                    QString::fromStdString(valid.error().display()));
        return;
    }
    std::vector<fs::path> paths = picker.selected_paths;
    if (paths.empty())
        return refuse(app, "Aucun fichier sélectionné",
                      "Choisissez au moins un fichier ou un dossier avant de continuer.");

    fs::path output = dest.output ? *dest.output : default_output_path(paths);
    launch(app, context, Operation::Encryption, std::move(paths), std::move(output),
           std::move(password_copy));
}

void start_decryption(App& app, const OperationContext& context, PasswordUiState& password,
                      PickerState& picker, DestState& dest) {
    if (context.operation->running) return;
    SecretText password_copy = password.password;

    if (password_copy.empty())
        return refuse(app, "Mot de passe requis", "Saisissez le mot de passe de l'archive.");
    const std::vector<fs::path>& paths = picker.selected_paths;
    if (paths.empty())
        return refuse(app, "Aucun fichier sélectionné",
                      "Choisissez une archive .enc à déchiffrer avant de continuer.");
    // Links are followed; a path that cannot be examined is not a folder.
    if (std::error_code ignored; paths.size() == 1 && fs::is_directory(paths.front(), ignored))
        return refuse(app, "Sélection invalide", "Sélectionnez un fichier .enc, pas un dossier.");
    if (paths.size() > 1)
        return refuse(app, "Sélection invalide", "Sélectionnez une seule archive .enc à la fois.");

    fs::path destination = dest.output ? *dest.output : default_decrypt_dir(paths.front());
    launch(app, context, Operation::Restore, {paths.front()}, std::move(destination),
           std::move(password_copy));
}

void cancel_encryption(EncryptionState& operation) {
    std::scoped_lock lock(operation.mutex);
    if (operation.cancel_flag) *operation.cancel_flag = true;
}

bool stop_operations(EncryptionState& operation, std::chrono::milliseconds limit) {
    cancel_encryption(operation);
    std::unique_lock lock(operation.workers_mutex);
    return operation.workers_changed.wait_for(lock, limit, [&] { return operation.workers == 0; });
}

ProgressReport progress_report(const ProgressUpdate& update) {
    std::uint8_t percent = 100;
    if (update.bytes_total != 0) {
        const double share = static_cast<double>(update.bytes_done) / static_cast<double>(update.bytes_total);
        percent = static_cast<std::uint8_t>(std::clamp(std::round(share * 100.0), 0.0, 255.0));
    }
    return {percent, QStringLiteral("Chunk %1 / %2").arg(update.chunk_index + 1).arg(update.chunk_count)};
}

void show_result(App& app, bool success, const QString& title, const QString& detail) {
    app.set_result_success(success);
    app.set_result_title(title);
    app.set_result_detail(detail);
    app.set_current_screen(3);
}

}  // namespace noctavel_gui::controller
