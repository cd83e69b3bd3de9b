// What chat_client keeps between runs: the theme colour and, when 记住密码 is
// ticked, the login name. Always in the test-mode settings folder.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include "colorpickform.h"
#include "config.h"
#include "loginform.h"
#include "mainform.h"
#include "mivo_client.h"
#include "passwordkeyring.h"
#include "sharedlook.h"

namespace {
const QString kSeedName = "586201742";

QString centralSheet(QWidget *window)
{
    return window->findChild<QWidget *>("centralwidget")->styleSheet();
}

// Every value kept, keys and all, as one text.
QString everythingStored()
{
    QSettings settings;
    QStringList parts;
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
    QTest::mouseClick(login.findChild<QPushButton *>("pushButton_login"), Qt::LeftButton);
    QCOMPARE(login.result(), int(QDialog::Accepted));
}

QString prefilledName()
{
    LoginForm login;
    return login.findChild<QLineEdit *>("lineEdit_un")->text();
}
} // namespace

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
    void noKeyringIsToldOnce();
};

void TestSettings::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("MIVO-test");
    QCoreApplication::setApplicationName("tst_settings");
    QSettings().clear();
    // No keyring here: passwords are never kept, and the user is told so once.
    PasswordKeyring::setDisabled(true);
}

void TestSettings::init()
{
    setObj(nullptr);
}

// The tests of other parts never call keepAcrossRuns: they keep nothing.
void TestSettings::nothingKeptUntilAsked()
{
    emit Singleton<ColorPickForm>::getInstance()->themColorChanged("rgb(218, 67, 78)");
    logIn("someone", true, "secret");
    QCOMPARE(everythingStored(), QString());
    QCOMPARE(prefilledName(), kSeedName);
    emit Singleton<ColorPickForm>::getInstance()->themColorChanged(SharedLook::defaultThemeColor());
}

void TestSettings::themeRestoredAtStart_data()
{
    QTest::addColumn<QVariant>("stored");  // invalid: nothing stored
    QTest::addColumn<QString>("restored");
    const QString fallback = SharedLook::defaultThemeColor();
    QTest::newRow("preset") << QVariant("rgb(49, 166, 107)") << "rgb(49, 166, 107)";
    QTest::newRow("from the dialog") << QVariant("rgb(1,2,3)") << "rgb(1,2,3)";
    QTest::newRow("nothing stored") << QVariant() << fallback;
    QTest::newRow("not a colour") << QVariant("red;} QWidget{color:red") << fallback;
    QTest::newRow("out of range") << QVariant("rgb(300, 0, 0)") << fallback;
    QTest::newRow("not text") << QVariant(QStringList{"a", "b"}) << fallback;
}

void TestSettings::themeRestoredAtStart()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, restored);
    Config *config = Singleton<Config>::getInstance();
    config->setThemeColor(SharedLook::defaultThemeColor());
    {
        QSettings settings;
        if (stored.isValid())
            settings.setValue("theme/color", stored);
        else
            settings.remove("theme/color");
    }
    config->keepAcrossRuns();
    QCOMPARE(config->themeColor(), restored);

    MainForm form(3);
    if (restored != SharedLook::defaultThemeColor())
        QCOMPARE(centralSheet(&form), SharedLook::themeRule("centralwidget", restored));
    else
        QVERIFY(centralSheet(&form).contains("rgb(22, 154, 218)"));
}

void TestSettings::chosenThemeIsKept()
{
    Config *config = Singleton<Config>::getInstance();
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
    QTest::newRow("ticked, blanks kept") << QVariant() << " bob " << true << " bob ";
    QTest::newRow("ticked, empty name") << QVariant() << "" << true << "";
    QTest::newRow("unticked, nothing before") << QVariant() << "carol" << false << kSeedName;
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
    QCOMPARE(QSettings().contains("login/nickname"), remember);
    QVERIFY(!everythingStored().contains(password));
    QCOMPARE(prefilledName(), nextTime);
}

void TestSettings::noKeyringIsToldOnce()
{
    QSettings().clear();
    Singleton<Config>::getInstance()->keepAcrossRuns();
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
    QCOMPARE(boxes(), 1);
    logIn("alice", true, "second-secret");
    logIn("bob", true, "third-secret");
    QCOMPARE(boxes(), 0);
    // Without a password, or not remembering, there is nothing to tell.
    QSettings().clear();
    logIn("alice", false, "fourth-secret");
    logIn("alice", true, "word here!");
    QCOMPARE(boxes(), 0);
    for (const char *secret : {"first-secret", "second-secret", "third-secret", "fourth-secret"})
        QVERIFY2(!everythingStored().contains(secret), secret);
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
