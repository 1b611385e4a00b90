// The password entry: the texts as last typed, the handlers that keep and assess them, and the
// preparation of the strength estimator at start-up.
#pragma once

#include <QString>
#include <QStringEncoder>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "noctavel_core/io.hpp"

namespace noctavel_gui {
class App;
}

namespace noctavel_gui::controller {

struct DestState;

// A secret text, UTF-8, held in one heap buffer of its own that is wiped whenever it is let
// go: when the text is replaced, emptied or released. A vector keeps even a short text in its
// heap buffer (a string would keep it inline, where no allocator wipes it), and a replaced
// buffer is released at once rather than reused, so no tail of an older text stays behind.
// A copy is a buffer of its own, wiped the same way.
template <class Allocator = noctavel_core::WipingAllocator<char>>
class BasicSecretText {
public:
    BasicSecretText() = default;
    explicit BasicSecretText(std::string_view text) : m_bytes(text.begin(), text.end()) {}
    BasicSecretText(const BasicSecretText&) = default;
    BasicSecretText(BasicSecretText&& other) noexcept : m_bytes(std::exchange(other.m_bytes, {})) {}
    BasicSecretText& operator=(const BasicSecretText& other) {
        BasicSecretText(other).swap(*this);
        return *this;
    }
    BasicSecretText& operator=(BasicSecretText&& other) noexcept {
        BasicSecretText(std::move(other)).swap(*this);
        return *this;
    }
    ~BasicSecretText() = default;

    // The UTF-8 form of a text of the user interface, encoded straight into the buffer.
    static BasicSecretText from_utf16(const QString& text) {
        BasicSecretText secret;
        QStringEncoder encoder(QStringEncoder::Utf8);
        secret.m_bytes.resize(static_cast<std::size_t>(encoder.requiredSpace(text.size())));
        char* end = encoder.appendToBuffer(secret.m_bytes.data(), text);
        secret.m_bytes.resize(static_cast<std::size_t>(end - secret.m_bytes.data()));
        return secret;
    }

    std::string_view view() const noexcept { return {m_bytes.data(), m_bytes.size()}; }
    bool empty() const noexcept { return m_bytes.empty(); }
    // Lets the buffer go (wiped); the text is empty afterwards.
    void clear() noexcept { Bytes().swap(m_bytes); }
    void swap(BasicSecretText& other) noexcept { m_bytes.swap(other.m_bytes); }

    // Byte for byte.
    friend bool operator==(const BasicSecretText& a, const BasicSecretText& b) noexcept {
        return a.view() == b.view();
    }

private:
    using Bytes = std::vector<char, Allocator>;
    Bytes m_bytes;
};

using SecretText = BasicSecretText<>;

// The password and its confirmation as last typed. UI thread only.
struct PasswordUiState {
    SecretText password;
    SecretText confirmation;
};

// Each stores the field's whole text in place of the previous one, then publishes the
// assessment.
void password_edited(App& app, PasswordUiState& password, const QString& text);
void confirm_edited(App& app, PasswordUiState& password, const QString& text);
// Empties both texts, publishes the assessment of the empty password for the mode now chosen
// and forgets the output chosen in the destination browser.
void mode_changed(App& app, PasswordUiState& password, DestState& dest);

// Assesses the stored password and writes, in this order: password_score,
// password_score_label, password_meets_length, password_meets_score, password_warning,
// password_confirm_has_content, password_match_ok, password_validation_error (always empty)
// and password_acceptable.
void update_password_display(App& app, const PasswordUiState& password);

// The estimator builds its word lists and tables on its first assessment (some 30 to 45 ms).
// This has it done on a thread of its own at start-up, so that no keystroke waits for it
// (one that comes sooner waits only for what is left). The thread is joined when released.
std::jthread prepare_password_estimator();

}  // namespace noctavel_gui::controller
