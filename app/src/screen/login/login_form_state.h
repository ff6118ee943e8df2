#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

class LoginFormCallbacks;

// The login form's own behaviour: its views (sign-in, sign-up, the extra
// sign-up step, password recovery), the field checks with their English
// messages, the busy state and the error and success notices. The screen
// supplies what a submission does through LoginFormCallbacks (`handler`).
class LoginFormState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Mode mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString emailError READ emailError NOTIFY errorsChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY errorsChanged)
    Q_PROPERTY(QString confirmError READ confirmError NOTIFY errorsChanged)
    Q_PROPERTY(QString noticeTitle READ noticeTitle NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool noticeIsError READ noticeIsError NOTIFY noticeChanged)
    Q_PROPERTY(QObject* handler READ handler WRITE setHandler NOTIFY handlerChanged)

public:
    enum class Mode { SignIn, SignUp, SignUpExtra, Recover };
    Q_ENUM(Mode)

    // The time the success animation takes before the completion callback.
    static constexpr int kSuccessAnimationMs = 600;

    explicit LoginFormState(QObject* parent = nullptr);

    // Empty when the text is acceptable, else the message to show.
    static QString checkEmail(const QString& email);
    static QString checkPassword(const QString& password);
    static QString checkConfirmation(const QString& password, const QString& confirmation);

    Mode mode() const { return m_mode; }
    bool busy() const { return m_busy; }
    QString emailError() const { return m_emailError; }
    QString passwordError() const { return m_passwordError; }
    QString confirmError() const { return m_confirmError; }
    QString noticeTitle() const { return m_noticeTitle; }
    QString noticeText() const { return m_noticeText; }
    bool noticeIsError() const { return m_noticeIsError; }
    QObject* handler() const { return m_handler; }
    // Must implement LoginFormCallbacks; anything else is refused.
    void setHandler(QObject* handler);

    Q_INVOKABLE void switchMode(Mode mode);
    Q_INVOKABLE void dismissNotice();

    // Each returns at once; the outcome shows in the properties. While busy,
    // further submissions are ignored.
    Q_INVOKABLE void submitSignIn(const QString& email, const QString& password);
    // Checks the first sign-up view and moves on to the extra step.
    Q_INVOKABLE void submitSignUp(const QString& email, const QString& password,
                                  const QString& confirmation);
    Q_INVOKABLE void submitSignUpExtra(const QVariantMap& extraFields);
    Q_INVOKABLE void submitRecover(const QString& email);

    // The same steps, awaitable (tests).
    QCoro::Task<void> signIn(QString email, QString password);
    QCoro::Task<void> signUpExtra(QVariantMap extraFields);
    QCoro::Task<void> recover(QString email);

Q_SIGNALS:
    void modeChanged();
    void busyChanged();
    void errorsChanged();
    void noticeChanged();
    void handlerChanged();
    // A submission succeeded; the view plays its success animation.
    void submitSucceeded();

private:
    LoginFormCallbacks* callbacks() const;
    void setBusy(bool busy);
    void setErrors(QString email, QString password, QString confirmation);
    void setNotice(QString title, QString text, bool isError);
    static QCoro::Task<void> finishWithAnimation(QPointer<LoginFormState> self);

    Mode m_mode = Mode::SignIn;
    bool m_busy = false;
    QString m_emailError;
    QString m_passwordError;
    QString m_confirmError;
    QString m_noticeTitle;
    QString m_noticeText;
    bool m_noticeIsError = false;
    QPointer<QObject> m_handler;
    // The first sign-up view's entries, kept for the extra step.
    QString m_signUpEmail;
    QString m_signUpPassword;
};
