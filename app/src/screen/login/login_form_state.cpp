/*
 * Drives the login form: sign-in, the extra sign-up step and recovery call the handler through
 * guarded() and turn its answer into a notice, a change of view or the success animation. They
 * share m_busy as a gate: it is set before the handler is awaited, and until it clears,
 * submissions and switchMode() return early. Sign-up takes two steps, with submitSignUp() storing
 * the credentials that signUpExtra() sends later. The form can be destroyed during a wait, so a
 * QPointer is tested before members are used again.
 */
#include "login_form_state.h"

#include "login_form_callbacks.h"
#include "translation/clash_translation.h"

#include <QCoro/QCoroTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <chrono>
#include <exception>

Q_LOGGING_CATEGORY(lcLoginForm, "corvel.login_form")

namespace {

// Runs a callback; an exception becomes an error text so the form never
// stays busy.
template <typename Call> QCoro::Task<std::optional<QString>> guarded(Call call)
{
    std::optional<QString> result;
    try {
        result = co_await call();
    } catch (const std::exception& e) {
        result = QString::fromUtf8(e.what());
    } catch (...) {
        result = QStringLiteral("unknown error");
    }
    co_return result;
}

} // namespace

LoginFormState::LoginFormState(QObject* parent) : QObject(parent) {}

QString LoginFormState::checkEmail(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s.]+(\\.[^@\\s.]+)+$"));
    return pattern.match(email.trimmed()).hasMatch() ? QString()
                                                     : translated(QStringLiteral("Invalid email!"));
}

QString LoginFormState::checkPassword(const QString& password)
{
    return password.size() < 3 ? translated(QStringLiteral("Password is too short!")) : QString();
}

QString LoginFormState::checkConfirmation(const QString& password, const QString& confirmation)
{
    return password != confirmation ? translated(QStringLiteral("Password do not match!"))
                                    : QString();
}

void LoginFormState::setHandler(QObject* handler)
{
    // The cast crosses from QObject to the separate callbacks interface, so a handler has to
    // inherit from both. A refused object is treated as null, which also removes an earlier
    // handler.
    if (handler && !dynamic_cast<LoginFormCallbacks*>(handler)) {
        qCWarning(lcLoginForm) << "the form's handler does not take its callbacks:" << handler;
        handler = nullptr;
    }
    if (m_handler == handler)
        return;
    m_handler = handler;
    Q_EMIT handlerChanged();
}

LoginFormCallbacks* LoginFormState::callbacks() const
{
    // Null when no handler is set or it has been destroyed, since the QPointer clears itself.
    // Submissions then return without becoming busy.
    return dynamic_cast<LoginFormCallbacks*>(m_handler.data());
}

void LoginFormState::switchMode(Mode mode)
{
    if (m_busy)
        return;
    // Runs even when the mode stays the same, so choosing the current view again still clears old
    // messages.
    setErrors({}, {}, {});
    dismissNotice();
    if (m_mode != mode) {
        m_mode = mode;
        Q_EMIT modeChanged();
    }
}

void LoginFormState::dismissNotice()
{
    setNotice({}, {}, false);
}

void LoginFormState::submitSignIn(const QString& email, const QString& password)
{
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    // signIn() takes its arguments by value because these references may be gone when it resumes.
    signIn(email, password);
}

void LoginFormState::submitSignUp(const QString& email, const QString& password,
                                  const QString& confirmation)
{
    if (m_busy)
        return;
    // All three checks run before the test below, so every failing field shows its message at
    // once. An empty text stands for a passed check.
    setErrors(checkEmail(email), checkPassword(password),
              checkConfirmation(password, confirmation));
    if (!m_emailError.isEmpty() || !m_passwordError.isEmpty() || !m_confirmError.isEmpty())
        return;
    m_signUpEmail = email.trimmed();
    m_signUpPassword = password;
    switchMode(Mode::SignUpExtra);
}

void LoginFormState::submitSignUpExtra(const QVariantMap& extraFields)
{
    signUpExtra(extraFields);
}

void LoginFormState::submitRecover(const QString& email)
{
    recover(email);
}

QCoro::Task<void> LoginFormState::signIn(QString email, QString password)
{
    if (m_busy)
        co_return;
    dismissNotice();
    setErrors(checkEmail(email), checkPassword(password), {});
    LoginFormCallbacks* handler = callbacks();
    if (!m_emailError.isEmpty() || !m_passwordError.isEmpty() || !handler)
        co_return;
    QPointer<LoginFormState> self(this);
    setBusy(true);
    const QString trimmed = email.trimmed();
    const auto error = co_await guarded([&] { return handler->_authUser(trimmed, password); });
    if (!self)
        co_return;
    if (error) {
        setBusy(false);
        setNotice(translated(QStringLiteral("Error")), *error, true);
        co_return;
    }
    co_await finishWithAnimation(self);
}

QCoro::Task<void> LoginFormState::signUpExtra(QVariantMap extraFields)
{
    LoginFormCallbacks* handler = callbacks();
    if (m_busy || m_mode != Mode::SignUpExtra || !handler)
        co_return;
    dismissNotice();
    QPointer<LoginFormState> self(this);
    setBusy(true);
    // Copied into the coroutine frame, so the arguments do not depend on members that vanish if
    // the form is destroyed during the wait.
    const QString email = m_signUpEmail;
    const QString password = m_signUpPassword;
    const auto error =
        co_await guarded([&] { return handler->_signupUser(email, password, extraFields); });
    if (!self)
        co_return;
    if (error) {
        setBusy(false);
        setNotice(translated(QStringLiteral("Error")), *error, true);
        co_return;
    }
    setNotice(translated(QStringLiteral("Success")),
              translated(QStringLiteral("An activation link has been sent")), false);
    co_await finishWithAnimation(self);
}

QCoro::Task<void> LoginFormState::recover(QString email)
{
    if (m_busy)
        co_return;
    dismissNotice();
    setErrors(checkEmail(email), {}, {});
    LoginFormCallbacks* handler = callbacks();
    if (!m_emailError.isEmpty() || !handler)
        co_return;
    QPointer<LoginFormState> self(this);
    setBusy(true);
    const QString trimmed = email.trimmed();
    const auto error = co_await guarded([&] { return handler->_recoverPassword(trimmed); });
    if (!self)
        co_return;
    // The order matters from here on: switchMode() ignores calls while busy, and it dismisses the
    // notice, so the success notice is set last.
    setBusy(false);
    if (error) {
        setNotice(translated(QStringLiteral("Error")), *error, true);
        co_return;
    }
    switchMode(Mode::SignIn);
    setNotice(translated(QStringLiteral("Success")),
              translated(QStringLiteral("An email has been sent")), false);
}

// The form stays busy while the screen finishes (loading the account,
// starting the core), so nothing can be submitted twice.
QCoro::Task<void> LoginFormState::finishWithAnimation(QPointer<LoginFormState> self)
{
    // The view is told first and then has 600 ms to animate before the completion callback runs.
    Q_EMIT self->submitSucceeded();
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(kSuccessAnimationMs));
    co_await timer;
    if (!self)
        co_return;
    // Looked up again, since the handler may have been replaced or destroyed during the animation.
    if (LoginFormCallbacks* handler = self->callbacks()) {
        try {
            co_await handler->onSubmitAnimationCompleted();
        } catch (const std::exception& e) {
            qCWarning(lcLoginForm) << "completion failed:" << e.what();
        }
    }
    if (self)
        self->setBusy(false);
}

void LoginFormState::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void LoginFormState::setErrors(QString email, QString password, QString confirmation)
{
    // The three texts share one signal, so they are replaced together before it is emitted and a
    // listener never sees half an update.
    if (m_emailError == email && m_passwordError == password && m_confirmError == confirmation)
        return;
    m_emailError = std::move(email);
    m_passwordError = std::move(password);
    m_confirmError = std::move(confirmation);
    Q_EMIT errorsChanged();
}

void LoginFormState::setNotice(QString title, QString text, bool isError)
{
    if (m_noticeTitle == title && m_noticeText == text && m_noticeIsError == isError)
        return;
    m_noticeTitle = std::move(title);
    m_noticeText = std::move(text);
    m_noticeIsError = isError;
    Q_EMIT noticeChanged();
}
