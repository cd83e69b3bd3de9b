// chat_client and the tools as processes: --help answers without a display
// and is never taken as a path; debug lines stay off unless enabled.
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env,
               const QString &workDir)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workDir);
    p.start(QCoreApplication::applicationDirPath() + "/" + program, args);
    Run run;
    if (!p.waitForStarted(10000))
        return run;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}
} // namespace

class TestPrograms : public QObject
{
    Q_OBJECT
private slots:
    void helpWithoutDisplay_data();
    void helpWithoutDisplay();
    void versionAndUnknownOptions_data();
    void versionAndUnknownOptions();
    void debugLinesOnlyWhenEnabled_data();
    void debugLinesOnlyWhenEnabled();
};

void TestPrograms::helpWithoutDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("chat_client --help") << "chat_client" << QStringList{"--help"};
    QTest::newRow("chat_client -h") << "chat_client" << QStringList{"-h"};
    QTest::newRow("chat_client host port --help") << "chat_client" << QStringList{"h", "1", "--help"};
    QTest::newRow("render_forms --help") << "render_forms" << QStringList{"--help"};
    QTest::newRow("render_forms -h") << "render_forms" << QStringList{"-h"};
    QTest::newRow("render_forms out --help") << "render_forms" << QStringList{"out", "--help"};
    QTest::newRow("make_pictures --help") << "make_pictures" << QStringList{"--help"};
    QTest::newRow("make_pictures -h") << "make_pictures" << QStringList{"-h"};
    QTest::newRow("make_pictures out --sheet --help")
        << "make_pictures" << QStringList{"out", "--sheet", "--help"};
}

void TestPrograms::helpWithoutDisplay()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A platform that cannot start here: the answer must come before it is needed.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    const Run run = runProgram(program, args, env, dir.path());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith("usage: " + program), qPrintable(run.out + run.err));
    QVERIFY2(run.out.contains("--help"), qPrintable(run.out));
    // Nothing was written: no argument became a folder or a file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestPrograms::versionAndUnknownOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a whole-text pattern
    QTest::addColumn<QString>("err"); // a part of standard error
    const QString version = "chat_client \\d+\\.\\d+\\.\\d+\\n";
    // The version needs no display, like --help; an unknown option is found once
    // the toolkit has taken out its own, so those rows have a platform.
    QTest::newRow("--version") << QStringList{"--version"} << "xcb" << 0 << version << QString();
    QTest::newRow("host port --version")
        << QStringList{"127.0.0.1", "9753", "--version"} << "xcb" << 0 << version << QString();
    QTest::newRow("--bogus") << QStringList{"--bogus"} << "offscreen" << 2 << QString()
                             << "chat_client: unknown option '--bogus'\nusage: chat_client";
    QTest::newRow("-x host port") << QStringList{"-x", "127.0.0.1", "9753"} << "offscreen" << 2 << QString()
                                  << "chat_client: unknown option '-x'\n";
    QTest::newRow("option in the port's place") << QStringList{"127.0.0.1", "-v"} << "offscreen" << 2
                                                << QString() << "chat_client: unknown option '-v'\n";
    QTest::newRow("the toolkit's options are not unknown")
        << QStringList{"-style", "fusion", "-platform", "offscreen", "--no-history", "--bogus"} << "offscreen" << 2
        << QString() << "chat_client: unknown option '--bogus'\n";
}

void TestPrograms::versionAndUnknownOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, platform);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", platform);
    const Run run = runProgram("chat_client", args, env, dir.path());
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(out)).match(run.out).hasMatch(),
             qPrintable(run.out));
    QVERIFY2(run.err.contains(err), qPrintable(run.err));
}

void TestPrograms::debugLinesOnlyWhenEnabled_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("unexpected");
    const QStringList chatLines{"addMessage", "fontRect Size:", "curTime lastTime:"};
    QTest::newRow("chat, quiet") << "chat" << QString() << QStringList() << chatLines;
    QTest::newRow("chat, enabled") << "chat" << "mivo.client.debug=true" << chatLines << QStringList();
    QTest::newRow("login, no sheet warning") << "login" << QString() << QStringList()
                                             << QStringList{"QCssParser", "Could not parse"};
}

void TestPrograms::debugLinesOnlyWhenEnabled()
{
    QFETCH(QString, scene);
    QFETCH(QString, rules);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, unexpected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("QT_LOGGING_RULES");
    if (!rules.isEmpty())
        env.insert("QT_LOGGING_RULES", rules);
    const Run run = runProgram("render_forms", {dir.path(), scene}, env, dir.path());
    QCOMPARE(run.exitCode, 0);
    for (const QString &line : expected)
        QVERIFY2(run.err.contains(line), qPrintable(line + " missing in:\n" + run.err));
    for (const QString &line : unexpected)
        QVERIFY2(!run.err.contains(line), qPrintable(line + " found in:\n" + run.err));
}

QTEST_MAIN(TestPrograms)
#include "tst_programs.moc"
