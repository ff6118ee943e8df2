/*
 * Tests the login form's state without any screen or network. A scripted handler takes the place
 * of the real callbacks: it answers with a preset result and records its calls, so each test can
 * compare what the form shows with what it sent. A submission passes the field checks, then the
 * handler, then the success animation, and at last the completion callback. runTask waits for that
 * whole chain, while one test leaves a task running to look at the busy state.
 */
#include "screen/login/login_form_callbacks.h"
#include "screen/login/login_form_state.h"
#include "test_env.h"

#include <QSignalSpy>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Answers each submission as told and records what it was given.
class ScriptedHandler : public QObject, public LoginFormCallbacks
{
public:
    // No value means success; a text is the refusal that the form shows to the user.
    std::optional<QString> answer;
    QStringList calls;
    // Kept apart from calls, so a test can compare the requests exactly and still see whether the
    // form went on to leave the screen.
    int completions = 0;

    QCoro::Task<std::optional<QString>> _authUser(QString email, QString password) override
    {
        calls << QStringLiteral("auth %1 %2").arg(email, password);
        const std::optional<QString> result = answer;
        co_return result;
    }
    QCoro::Task<std::optional<QString>> _signupUser(QString email, QString password,
                                                    QVariantMap extra) override
    {
        // arg() with several strings replaces all markers in one pass, so a percent sign in a
        // password is not taken for a marker. Without an invite code the entry ends in a space.
        calls << QStringLiteral("signup %1 %2 %3")
                     .arg(email, password, extra.value(QStringLiteral("inviteCode")).toString());
        const std::optional<QString> result = answer;
        co_return result;
    }
    QCoro::Task<std::optional<QString>> _recoverPassword(QString email) override
    {
        calls << QStringLiteral("recover %1").arg(email);
        const std::optional<QString> result = answer;
        co_return result;
    }
    QCoro::Task<void> onSubmitAnimationCompleted() override
    {
        ++completions;
        co_return;
    }
};

// One row of entries with the message expected from each check; an empty message means that the
// entry passes.
struct CheckCase
{
    const char* email;
    const char* password;
    const char* confirmation;
    const char* emailError;
    const char* passwordError;
    const char* confirmError;
};

TEST(LoginFormChecks, MessagesForEachField)
{
    // Spaces around an address are forgiven, spaces inside are not, and the domain needs a dot.
    // "ab" is too short and "abc" is enough. The confirmation is just compared, so two empty
    // passwords match although the password check refuses them.
    const CheckCase cases[] = {
        {"demo@corvel.local", "abc", "abc", "", "", ""},
        {"", "abc", "abc", "Invalid email!", "", ""},
        {"demo", "abc", "abc", "Invalid email!", "", ""},
        {"demo@corvel", "abc", "abc", "Invalid email!", "", ""},
        {"a b@corvel.local", "abc", "abc", "Invalid email!", "", ""},
        {"  demo@corvel.local ", "abc", "abc", "", "", ""},
        {"demo@corvel.local", "ab", "ab", "", "Password is too short!", ""},
        {"demo@corvel.local", "", "", "", "Password is too short!", ""},
        {"demo@corvel.local", "abcd", "abce", "", "", "Password do not match!"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.email);
        EXPECT_EQ(LoginFormState::checkEmail(QString::fromUtf8(c.email)),
                  QString::fromUtf8(c.emailError));
        EXPECT_EQ(LoginFormState::checkPassword(QString::fromUtf8(c.password)),
                  QString::fromUtf8(c.passwordError));
        EXPECT_EQ(LoginFormState::checkConfirmation(QString::fromUtf8(c.password),
                                                    QString::fromUtf8(c.confirmation)),
                  QString::fromUtf8(c.confirmError));
    }
}

class LoginFormTest : public ::testing::Test
{
protected:
    LoginFormTest() { form.setHandler(&handler); }
    // Declared before the form, so it is destroyed after it and the form's pointer stays valid to
    // the end.
    ScriptedHandler handler;
    LoginFormState form;
};

TEST_F(LoginFormTest, FailedChecksSendNothing)
{
    // Both fields fail, and both messages must be set in the same attempt.
    runTask(form.signIn(QStringLiteral("nobody"), QStringLiteral("x")));
    EXPECT_TRUE(handler.calls.isEmpty());
    EXPECT_EQ(form.emailError(), QStringLiteral("Invalid email!"));
    EXPECT_EQ(form.passwordError(), QStringLiteral("Password is too short!"));
    EXPECT_FALSE(form.busy());
}

TEST_F(LoginFormTest, RefusedSignInShowsErrorAndStays)
{
    handler.answer = QStringLiteral("邮箱或密码错误");
    runTask(form.signIn(QStringLiteral("demo@corvel.local"), QStringLiteral("wrong")));
    EXPECT_EQ(handler.calls, QStringList{QStringLiteral("auth demo@corvel.local wrong")});
    // The title is the form's own text; the handler's answer is passed on unchanged as the notice.
    EXPECT_EQ(form.noticeTitle(), QStringLiteral("Error"));
    EXPECT_EQ(form.noticeText(), QStringLiteral("邮箱或密码错误"));
    EXPECT_TRUE(form.noticeIsError());
    EXPECT_EQ(form.mode(), LoginFormState::Mode::SignIn);
    EXPECT_EQ(handler.completions, 0);
    EXPECT_FALSE(form.busy());
}

TEST_F(LoginFormTest, SignInRunsCompletionAfterTheAnimation)
{
    // Has to listen before the submission starts, or the signal would be missed.
    QSignalSpy succeeded(&form, &LoginFormState::submitSucceeded);
    runTask(form.signIn(QStringLiteral("demo@corvel.local"), QStringLiteral("secret")));
    EXPECT_EQ(succeeded.count(), 1);
    EXPECT_EQ(handler.completions, 1);
    EXPECT_TRUE(form.noticeText().isEmpty());
    EXPECT_FALSE(form.busy());
}

// The first view is checked before the extra step; the extra step sends
// the entries of the first view with the extra fields.
TEST_F(LoginFormTest, SignUpGoesThroughTheInviteCodeStep)
{
    form.switchMode(LoginFormState::Mode::SignUp);
    // The last letter differs, so the form stays on this view and the user can correct the entry.
    form.submitSignUp(QStringLiteral("new@corvel.local"), QStringLiteral("abcdefgh"),
                      QStringLiteral("abcdefgX"));
    EXPECT_EQ(form.confirmError(), QStringLiteral("Password do not match!"));
    EXPECT_EQ(form.mode(), LoginFormState::Mode::SignUp);

    form.submitSignUp(QStringLiteral("new@corvel.local"), QStringLiteral("abcdefgh"),
                      QStringLiteral("abcdefgh"));
    EXPECT_EQ(form.mode(), LoginFormState::Mode::SignUpExtra);
    EXPECT_TRUE(handler.calls.isEmpty()) << "nothing is sent before the extra step";

    runTask(form.signUpExtra({{QStringLiteral("inviteCode"), QStringLiteral("CORVEL2026")}}));
    EXPECT_EQ(handler.calls,
              QStringList{QStringLiteral("signup new@corvel.local abcdefgh CORVEL2026")});
    EXPECT_EQ(form.noticeTitle(), QStringLiteral("Success"));
    EXPECT_EQ(form.noticeText(), QStringLiteral("An activation link has been sent"));
    // Signing up ends like signing in: the completion runs and leads on from the login screen.
    EXPECT_EQ(handler.completions, 1);
}

TEST_F(LoginFormTest, RefusedSignUpStaysOnTheExtraStep)
{
    form.switchMode(LoginFormState::Mode::SignUp);
    // Three characters satisfy the form but not the handler, which refuses below. Local checks
    // passing does not mean that the account will be accepted.
    form.submitSignUp(QStringLiteral("new@corvel.local"), QStringLiteral("abc"),
                      QStringLiteral("abc"));
    handler.answer = QStringLiteral("密码长度不能小于8位");
    // An empty map is allowed, since the invite code is optional.
    runTask(form.signUpExtra({}));
    EXPECT_EQ(form.mode(), LoginFormState::Mode::SignUpExtra);
    EXPECT_EQ(form.noticeText(), QStringLiteral("密码长度不能小于8位"));
    EXPECT_EQ(handler.completions, 0);
}

TEST_F(LoginFormTest, RecoveryReportsSuccessAndReturnsToSignIn)
{
    form.switchMode(LoginFormState::Mode::Recover);
    runTask(form.recover(QStringLiteral("demo@corvel.local")));
    EXPECT_EQ(handler.calls, QStringList{QStringLiteral("recover demo@corvel.local")});
    EXPECT_EQ(form.mode(), LoginFormState::Mode::SignIn);
    EXPECT_EQ(form.noticeTitle(), QStringLiteral("Success"));
    EXPECT_EQ(form.noticeText(), QStringLiteral("An email has been sent"));
    EXPECT_EQ(handler.completions, 0) << "recovery does not leave the screen";
}

// A second press while the first submission runs is ignored.
TEST_F(LoginFormTest, BusyFormIgnoresSecondSubmission)
{
    // A QCoro task starts running when it is called, so the form is already busy here although
    // nothing waits for it yet. The task is kept, to be finished by runTask below.
    auto first = form.signIn(QStringLiteral("demo@corvel.local"), QStringLiteral("secret"));
    EXPECT_TRUE(form.busy()) << "busy through the animation and the completion";
    form.submitSignIn(QStringLiteral("demo@corvel.local"), QStringLiteral("secret"));
    // A change of view is ignored while busy too; otherwise the running submission would report to
    // the wrong view.
    form.switchMode(LoginFormState::Mode::SignUp);
    // Lets the first submission finish. One call and an unchanged mode then show that neither
    // attempt was queued for later.
    runTask(std::move(first));
    EXPECT_EQ(handler.calls.size(), 1);
    EXPECT_EQ(form.mode(), LoginFormState::Mode::SignIn);
}

// A QObject that does not implement LoginFormCallbacks leaves the handler null. Submitting without
// a handler must still end, and must not leave the form locked as busy.
TEST(LoginFormHandler, RefusesAnObjectWithoutCallbacks)
{
    LoginFormState form;
    QObject stranger;
    form.setHandler(&stranger);
    EXPECT_EQ(form.handler(), nullptr);
    runTask(form.signIn(QStringLiteral("demo@corvel.local"), QStringLiteral("secret")));
    EXPECT_FALSE(form.busy());
}

} // namespace
