// What chat_client keeps between runs: the theme colour and, when 记住密码 is
// ticked, the login name. Always in the test-mode settings folder.
#include <functional>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include "cliententry.h"
#include "chatform.h"
#include "collapseview.h"
#include "colorpickform.h"
#include "config.h"
#include "loginform.h"
#include "mainform.h"
#include "mivo_client.h"
#include "passwordkeyring.h"
#include "sharedlook.h"
#include "whenmodal.h"

namespace {
// Name the login field shows when no login name is stored; every row below where nothing was
// remembered, or the remembered name was removed, expects it back.
const QString kSeedName = "586201742";

// The window must have a child named centralwidget, because findChild's result is dereferenced at
// once; the theme colour is checked through that child's sheet.
QString centralSheet(QWidget *window)
{
    return window->findChild<QWidget *>("centralwidget")->styleSheet();
}

// Every value kept, keys and all, as one text.
QString everythingStored()
{
    // A default-constructed QSettings uses the organisation and application names set in
    // initTestCase, so all helpers and tests here read and write the same store.
    QSettings settings;
    QStringList parts;
    // Each key becomes one key=value line, so an empty store gives an empty string, which
    // nothingKeptUntilAsked compares against.
    for (const QString &key : settings.allKeys())
        parts << key + "=" + settings.value(key).toString();
    return parts.join('\n');
}

// Fills the login dialog as a user would and presses its button.
void logIn(const QString &name, bool remember, const QString &password)
{
    LoginForm login;
    login.findChild<QLineEdit *>("lineEdit_un")->setText(name);
    login.findChild<QLineEdit *>("lineEdit_pass")->setText(password);
    login.findChild<QCheckBox *>("checkBox")->setChecked(remember);
    // The click alone must accept the dialog, since it is never exec'd; if QCOMPARE fails here,
    // only logIn returns, and the caller goes on although the test is already marked failed.
    QTest::mouseClick(login.findChild<QPushButton *>("pushButton_login"), Qt::LeftButton);
    QCOMPARE(login.result(), int(QDialog::Accepted));
}

// LoginForm fills its name field while it is constructed, so reading it straight away shows what
// the next run would offer.
QString prefilledName()
{
    LoginForm login;
    return login.findChild<QLineEdit *>("lineEdit_un")->text();
}
} // namespace

// Each private slot is a QtTest case; a slot ending in _data supplies the rows for the slot of the
// same name without that suffix.
class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void nothingKeptUntilAsked();
    void themeRestoredAtStart_data();
    void themeRestoredAtStart();
    void chosenThemeIsKept();
    void loginRemembers_data();
    void loginRemembers();
    void serverPrecedence_data();
    void serverPrecedence();
    void windowsKeepSizeAndPlace();
    void noKeyringIsToldOnce();
};

void TestSettings::initTestCase()
{
    // Test mode and this program's own organisation and application names keep these runs away
    // from a user's real settings.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("MIVO-test");
    QCoreApplication::setApplicationName("tst_settings");
    // Clearing after the names are set empties exactly the store that the tests below read.
    QSettings().clear();
    // No keyring here: passwords are never kept, and the user is told so once.
    PasswordKeyring::setDisabled(true);
}

// QtTest calls this before every test function, so each one starts after setObj(nullptr).
void TestSettings::init()
{
    setObj(nullptr);
}

// The tests of other parts never call keepAcrossRuns: they keep nothing.
void TestSettings::nothingKeptUntilAsked()
{
    // The theme is changed and a ticked login is done before any keepAcrossRuns call, yet the
    // store must stay empty and the field must keep its seed name.
    emit Singleton<ColorPickForm>::getInstance()->themColorChanged("rgb(218, 67, 78)");
    logIn("someone", true, "secret");
    QCOMPARE(everythingStored(), QString());
    QCOMPARE(prefilledName(), kSeedName);
    // Puts the default colour back so that later tests start from it.
    emit Singleton<ColorPickForm>::getInstance()->themColorChanged(SharedLook::defaultThemeColor());
}

void TestSettings::themeRestoredAtStart_data()
{
    QTest::addColumn<QVariant>("stored");  // invalid: nothing stored
    QTest::addColumn<QString>("restored");
    // Every row that is not well-formed rgb text, or not text at all, must end with this fallback.
    const QString fallback = SharedLook::defaultThemeColor();
    QTest::newRow("preset") << QVariant("rgb(49, 166, 107)") << "rgb(49, 166, 107)";
    // Without spaces after the commas, the value is kept exactly as written.
    QTest::newRow("from the dialog") << QVariant("rgb(1,2,3)") << "rgb(1,2,3)";
    QTest::newRow("nothing stored") << QVariant() << fallback;
    QTest::newRow("not a colour") << QVariant("red;} QWidget{color:red") << fallback;
    // The value has the rgb form, but 300 is above the 0..255 a channel allows, so it is rejected.
    QTest::newRow("out of range") << QVariant("rgb(300, 0, 0)") << fallback;
    QTest::newRow("not text") << QVariant(QStringList{"a", "b"}) << fallback;
}

void TestSettings::themeRestoredAtStart()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, restored);
    Config *config = Singleton<Config>::getInstance();
    // The colour is reset first so that a rejected stored value can be told apart from one left by
    // the previous row.
    config->setThemeColor(SharedLook::defaultThemeColor());
    {
        // The scope ends this QSettings object, which writes its changes out before keepAcrossRuns
        // reads theme/color.
        QSettings settings;
        if (stored.isValid())
            settings.setValue("theme/color", stored);
        else
            settings.remove("theme/color");
    }
    config->keepAcrossRuns();
    QCOMPARE(config->themeColor(), restored);

    MainForm form(3);
    // A restored colour must give exactly the rule themeRule builds; for example, the preset row
    // expects themeRule("centralwidget", "rgb(49, 166, 107)"). The default is only checked to
    // appear in the sheet.
    if (restored != SharedLook::defaultThemeColor())
        QCOMPARE(centralSheet(&form), SharedLook::themeRule("centralwidget", restored));
    else
        QVERIFY(centralSheet(&form).contains("rgb(22, 154, 218)"));
}

void TestSettings::chosenThemeIsKept()
{
    Config *config = Singleton<Config>::getInstance();
    // After keepAcrossRuns, each colour the picker sends is written to theme/color at once, as the
    // loop checks after every emit.
    config->keepAcrossRuns();
    for (const QString &colour : QStringList{"rgb(240, 188, 89)", "rgb(12,34,56)"}) {
        emit Singleton<ColorPickForm>::getInstance()->themColorChanged(colour);
        QCOMPARE(QSettings().value("theme/color").toString(), colour);
    }
    // The next run starts with the last choice.
    config->setThemeColor(SharedLook::defaultThemeColor());
    QSettings().setValue("theme/color", "rgb(12,34,56)");
    config->keepAcrossRuns();
    QCOMPARE(config->themeColor(), QString("rgb(12,34,56)"));
    // Leaves the default in memory for later tests; theme/color stays stored until the next clear.
    config->setThemeColor(SharedLook::defaultThemeColor());
}

void TestSettings::loginRemembers_data()
{
    QTest::addColumn<QVariant>("before");  // invalid: nothing remembered yet
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("remember");
    QTest::addColumn<QString>("nextTime");
    QTest::newRow("ticked, first time") << QVariant() << "alice" << true << "alice";
    QTest::newRow("ticked, replaces") << QVariant("alice") << "王小红" << true << "王小红";
    // Surrounding blanks survive both the save and the prefill.
    QTest::newRow("ticked, blanks kept") << QVariant() << " bob " << true << " bob ";
    // A ticked empty name still writes the key, so the field comes back empty instead of showing
    // kSeedName.
    QTest::newRow("ticked, empty name") << QVariant() << "" << true << "";
    QTest::newRow("unticked, nothing before") << QVariant() << "carol" << false << kSeedName;
    // Unticking removes a remembered name, so the next dialog falls back to kSeedName.
    QTest::newRow("unticked, removes") << QVariant("alice") << "carol" << false << kSeedName;
}

void TestSettings::loginRemembers()
{
    QFETCH(QVariant, before);
    QFETCH(QString, name);
    QFETCH(bool, remember);
    QFETCH(QString, nextTime);
    QSettings().clear();
    if (before.isValid())
        QSettings().setValue("login/nickname", before);
    Singleton<Config>::getInstance()->keepAcrossRuns();
    QCOMPARE(prefilledName(), before.isValid() ? before.toString() : kSeedName);

    const QString password = "pw-never-kept";
    logIn(name, remember, password);
    // The key exists exactly when the box was ticked, whatever the name.
    QCOMPARE(QSettings().contains("login/nickname"), remember);
    QVERIFY(!everythingStored().contains(password));
    QCOMPARE(prefilledName(), nextTime);
}

void TestSettings::serverPrecedence_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("typed");  // null: the field is not opened
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("keptAfter");
    const QStringList none;
    // given is passed as two extra command-line arguments, host first and then port.
    const QStringList given{"192.168.1.20", "8000"};
    QTest::newRow("defaults") << none << "" << QString() << "127.0.0.1" << 9753 << "";
    QTest::newRow("kept from an earlier run") << none << "10.0.0.5:8001" << QString() << "10.0.0.5" << 8001
                                              << "10.0.0.5:8001";
    // Command-line values win for this run but do not overwrite the kept server.
    QTest::newRow("command line wins over kept") << given << "10.0.0.5:8001" << QString() << "192.168.1.20" << 8000
                                                 << "10.0.0.5:8001";
    QTest::newRow("typed wins and is kept") << given << "" << "example.org:9000" << "example.org" << 9000
                                            << "example.org:9000";
    // The brackets around an IPv6 address are dropped from the host but kept in the stored text.
    QTest::newRow("typed IPv6") << none << "" << "[::1]:9001" << "::1" << 9001 << "[::1]:9001";
    // A host typed without a port takes 9753 and is stored with it: chat.example.org becomes
    // chat.example.org:9753.
    QTest::newRow("typed without a port") << none << "" << "chat.example.org" << "chat.example.org" << 9753
                                          << "chat.example.org:9753";
    // A port that is not a number is ignored, so the kept server stays both in use and in the
    // store.
    QTest::newRow("typed nonsense ignored") << none << "10.0.0.5:8001" << "host:abc" << "10.0.0.5" << 8001
                                            << "10.0.0.5:8001";
    // Typing exactly the address already in use counts as no change, so nothing is stored.
    QTest::newRow("opened, left as it was") << given << "" << "192.168.1.20:8000" << "192.168.1.20" << 8000 << "";
}

// The "服务器" link opens a field a user can reach and type into.
void TestSettings::serverPrecedence()
{
    QFETCH(QStringList, args);
    QFETCH(QString, kept);
    QFETCH(QString, typed);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, keptAfter);
    QSettings().clear();
    if (!kept.isEmpty())
        QSettings().setValue("login/server", kept);
    Singleton<Config>::getInstance()->keepAcrossRuns();

    // Stays true in rows where the server field is never opened.
    bool reachable = true;
    whenModal<LoginForm>([typed, &reachable](LoginForm *login) {
        auto *field = login->findChild<QLineEdit *>("lineEdit_server");
        auto *logIn = login->findChild<QPushButton *>("pushButton_login");
        // Only a null typed value skips the field; an empty but non-null string would still open
        // it.
        if (typed.isNull()) {
            QTest::mouseClick(logIn, Qt::LeftButton);
            return;
        }
        auto *link = login->findChild<QLabel *>("label_server");
        reachable = link->isVisible() && !field->isVisible();
        QTest::mouseClick(link, Qt::LeftButton);
        // The field's rectangle in dialog coordinates must lie inside the dialog, and its centre
        // must hit the field itself, so no other widget covers it.
        const QRect inDialog(field->mapTo(login, QPoint(0, 0)), field->size());
        reachable = reachable && field->isVisible() && login->focusWidget() == field && login->rect().contains(inDialog)
            && login->childAt(inDialog.center()) == field;
        // Selecting all first makes the typed text replace the prefilled server instead of being
        // appended to it.
        field->selectAll();
        QTest::keyClicks(field, typed);
        QTest::mouseClick(logIn, Qt::LeftButton);
    });
    // Every box that comes up (the failed connection, any notice) is closed.
    QTimer boxes;
    connect(&boxes, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->buttons().first()->click();
    });
    // Every 20 ms, any active modal message box is closed with its first button, so the failed
    // connection's box cannot block start from returning.
    boxes.start(20);
    std::string usedHost;
    int usedPort = 0;
    // The connect function records host and port and returns -1, the failed connection whose box
    // the timer closes; start has returned before the checks below run.
    ClientEntry::start(QStringList{"chat_client"} + args, [&](std::string h, int p) {
        usedHost = h;
        usedPort = p;
        return -1;
    });
    QVERIFY(reachable);
    QCOMPARE(QString::fromStdString(usedHost), host);
    QCOMPARE(usedPort, port);
    // A missing key reads as an empty string, so an empty keptAfter also means the key must be
    // absent.
    QCOMPARE(QSettings().value("login/server").toString(), keptAfter);
}

// One run moves and resizes the windows and ends with ×; the next finds them there.
void TestSettings::windowsKeepSizeAndPlace()
{
    QSettings().clear();
    // Window places are only kept once keepAcrossRuns has run on an empty store.
    Singleton<Config>::getInstance()->keepAcrossRuns();
    const QRect mainPlace(120, 60, 298, 665);
    const QRect chatPlace(40, 30, 780, 580);
    {
        MainForm form(3);
        form.show();
        form.setGeometry(mainPlace);
        form.contactList()->addCollapse(1, "u1", "alice");
        // The chat is opened through the contact list's slot, called by name as a click on the
        // item would call it.
        QMetaObject::invokeMethod(form.contactList(), "onTalkWindowItemClicked", Q_ARG(QString, "u1"));
        chatForm *chat = form.contactList()->user("u1")->window;
        QVERIFY(QTest::qWaitForWindowExposed(chat));
        chat->setGeometry(chatPlace);
        // Both geometries must be stored by the time this scope ends, because the second form is
        // built from the store alone.
        form.close();
        delete chat;
    }
    MainForm form(3);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.geometry(), mainPlace);
    // The same peer in a new run: a new identifier, the same nickname.
    form.contactList()->addCollapse(2, "u2", "alice");
    QMetaObject::invokeMethod(form.contactList(), "onTalkWindowItemClicked", Q_ARG(QString, "u2"));
    chatForm *chat = form.contactList()->user("u2")->window;
    QVERIFY(QTest::qWaitForWindowExposed(chat));
    QCOMPARE(chat->geometry(), chatPlace);
    form.close();
    delete chat;
    // Clears the store so that the saved geometries do not reach later tests.
    QSettings().clear();
}

void TestSettings::noKeyringIsToldOnce()
{
    QSettings().clear();
    Singleton<Config>::getInstance()->keepAcrossRuns();
    // Counts the visible noKeyringBox windows, closes them and flushes deferred deletes, so each
    // call sees only the boxes shown since the previous call.
    const auto boxes = [] {
        int shown = 0;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "noKeyringBox" && w->isVisible()) {
                ++shown;
                w->close();
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return shown;
    };
    boxes(); // left by earlier tests, each told once on its cleared settings
    logIn("alice", true, "first-secret");
    // The first ticked login with a password shows the notice exactly once.
    QCOMPARE(boxes(), 1);
    // Further ticked logins, including one under another name, must show no more notices.
    logIn("alice", true, "second-secret");
    logIn("bob", true, "third-secret");
    QCOMPARE(boxes(), 0);
    // Without a password, or not remembering, there is nothing to tell.
    QSettings().clear();
    logIn("alice", false, "fourth-secret");
    logIn("alice", true, "word here!");
    QCOMPARE(boxes(), 0);
    // No password may appear in any stored value; QVERIFY2 prints the secret that was found.
    for (const char *secret : {"first-secret", "second-secret", "third-secret", "fourth-secret"})
        QVERIFY2(!everythingStored().contains(secret), secret);
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
