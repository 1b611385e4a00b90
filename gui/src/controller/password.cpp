/*
 * Keeps the typed password and confirmation as secret texts and republishes the whole assessment
 * to the App after each change. The handlers store or clear first and publish second, since the
 * display is computed from the stored texts alone.
 */
#include "password.hpp"

#include "app.hpp"
#include "destination.hpp"
#include "noctavel_core/password_policy.hpp"

namespace noctavel_gui::controller {

namespace policy = noctavel_core::password_policy;

void password_edited(App& app, PasswordUiState& password, const QString& text) {
    password.password = SecretText::from_utf16(text);
    update_password_display(app, password);
}

void confirm_edited(App& app, PasswordUiState& password, const QString& text) {
    password.confirmation = SecretText::from_utf16(text);
    update_password_display(app, password);
}

void mode_changed(App& app, PasswordUiState& password, DestState& dest) {
    // Both texts go before the update, which would otherwise assess the old password under the new
    // mode.
    password.password.clear();
    password.confirmation.clear();
    update_password_display(app, password);
    dest.output.reset();
}

void update_password_display(App& app, const PasswordUiState& password) {
    const policy::PasswordAssessment assessment = policy::assess_password(password.password.view());
    // Two empty fields are equal but do not count as a match, because a match also needs a
    // confirmation that is not empty.
    const bool confirmed = !password.confirmation.empty();
    const bool match = confirmed && password.confirmation == password.password;

    app.set_password_score(assessment.score);
    app.set_password_score_label(QString::fromUtf8(assessment.label));
    app.set_password_meets_length(assessment.long_enough);
    app.set_password_meets_score(assessment.strong_enough);
    app.set_password_warning(assessment.warning ? QString::fromStdString(*assessment.warning) : QString());
    app.set_password_confirm_has_content(confirmed);
    app.set_password_match_ok(match);
    app.set_password_validation_error(QString());
    // Encryption needs a match, enough length and enough strength; in the other mode a single
    // character is enough, and the confirmation is ignored.
    app.set_password_acceptable(app.get_is_encrypt_mode()
                                    ? match && assessment.long_enough && assessment.strong_enough
                                    : !password.password.empty());
}

std::jthread prepare_password_estimator() {
    // Any text that is not empty goes through every matcher, and so builds everything.
    return std::jthread([] { policy::assess_password("Noctavel 2024"); });
}

}  // namespace noctavel_gui::controller
