// Contact entries and the collapsible contact group.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "collapseviewitem.h"
#include "litteriem.h"

namespace {
QString headerText(CollapseViewItem &group)
{
    return group.findChild<QPushButton *>("pushButton")->text();
}

QListWidget *list(CollapseViewItem &group)
{
    return group.findChild<QListWidget *>("listWidget");
}

QStringList rowIds(CollapseViewItem &group)
{
    QStringList ids;
    QListWidget *rows = list(group);
    for (int i = 0; i < rows->count(); ++i)
        ids << rows->itemWidget(rows->item(i))->objectName();
    return ids;
}

void clickRow(CollapseViewItem &group, int row)
{
    QListWidget *rows = list(group);
    const QRect r = rows->visualItemRect(rows->item(row));
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}
} // namespace

class TestContactGroup : public QObject
{
    Q_OBJECT
private slots:
    void entryShowsPictureNicknameAndSignature();
    void entryMatchesItsIdentifierExactly_data();
    void entryMatchesItsIdentifierExactly();
    void entryKeepsItsHeight_data();
    void entryKeepsItsHeight();

    void headerCountsEntries_data();
    void headerCountsEntries();
    void removingTheMiddleKeepsOrderAndEachOpensItsOwnUser();
    void picturesAreOneToEight();
    void headerButtonCollapsesAndExpands();
};

void TestContactGroup::entryShowsPictureNicknameAndSignature()
{
    LitterIem entry(CollapseViewItem::picturePath(3));
    auto *name = entry.findChild<QLabel *>("label_name");
    auto *signature = entry.findChild<QLabel *>("label_signal");
    auto *picture = entry.findChild<QLabel *>("label_pic");
    QCOMPARE(entry.size(), QSize(225, 54));
    QCOMPARE(name->text(), QString("飞翔的企鹅"));
    QCOMPARE(signature->text(), QString("Happer new year!"));
    const QPixmap shown = picture->pixmap(Qt::ReturnByValue);
    QVERIFY(!shown.isNull());
    QCOMPARE(shown.toImage(), QPixmap(CollapseViewItem::picturePath(3)).toImage());

    // Nicknames come from peers: shown as typed, never as markup.
    entry.displayNickname("<b>bob</b>");
    QCOMPARE(name->text(), QString("<b>bob</b>"));
    QCOMPARE(name->textFormat(), Qt::PlainText);
    QCOMPARE(signature->text(), QString("Happer new year!"));
}

void TestContactGroup::entryMatchesItsIdentifierExactly_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<bool>("matches");
    QTest::newRow("unset, empty") << false << "" << true;
    QTest::newRow("unset, text") << false << "u1" << false;
    QTest::newRow("set, same") << true << "u1" << true;
    QTest::newRow("set, other case") << true << "U1" << false;
    QTest::newRow("set, prefix") << true << "u" << false;
    QTest::newRow("set, longer") << true << "u1 " << false;
    QTest::newRow("set, empty") << true << "" << false;
}

void TestContactGroup::entryMatchesItsIdentifierExactly()
{
    QFETCH(bool, set);
    QFETCH(QString, probe);
    QFETCH(bool, matches);
    LitterIem entry(CollapseViewItem::picturePath(1));
    if (set)
        entry.setUUID("u1");
    QCOMPARE(entry.isUUID(probe), matches);
}

void TestContactGroup::entryKeepsItsHeight_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("narrow") << 120;
    QTest::newRow("wide") << 900;
}

void TestContactGroup::entryKeepsItsHeight()
{
    QFETCH(int, width);
    LitterIem entry(CollapseViewItem::picturePath(1));
    entry.resize(width, 300);
    QCOMPARE(entry.height(), 54);
}

// Each step is "+id" (add) or "-id" (remove); then the header and the rows left.
void TestContactGroup::headerCountsEntries_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("fresh") << QStringList{} << "在线" << QStringList{};
    QTest::newRow("one add") << QStringList{"+a"} << "在线 (1/1)" << QStringList{"a"};
    QTest::newRow("removal on a fresh group") << QStringList{"-x"} << "在线 (0/0)" << QStringList{};
    QTest::newRow("add then remove") << QStringList{"+a", "-a"} << "在线 (0/0)" << QStringList{};
    QTest::newRow("doubled identifier") << QStringList{"+a", "+b", "+a"} << "在线 (3/3)"
                                        << QStringList{"a", "b", "a"};
    QTest::newRow("doubled, one removed") << QStringList{"+a", "+a", "-a"} << "在线 (1/1)"
                                          << QStringList{"a"};
    QTest::newRow("unknown removal keeps all") << QStringList{"+a", "+b", "-c"} << "在线 (2/2)"
                                               << QStringList{"a", "b"};
}

void TestContactGroup::headerCountsEntries()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, header);
    QFETCH(QStringList, rows);
    CollapseViewItem group("在线");
    QList<LitterIem *> added;
    for (const QString &step : steps) {
        if (step.startsWith('+'))
            added << group.addItem(step.mid(1), "nick " + step.mid(1));
        else
            group.delItem(step.mid(1));
    }
    QCOMPARE(headerText(group), header);
    QCOMPARE(rowIds(group), rows);
    QCOMPARE(list(group)->count(), rows.size());
    if (steps == QStringList{"+a", "+a", "-a"}) {
        // The first one added goes; the newer entry stays.
        QCOMPARE(list(group)->itemWidget(list(group)->item(0)), added.at(1));
    }
}

void TestContactGroup::removingTheMiddleKeepsOrderAndEachOpensItsOwnUser()
{
    CollapseViewItem group("在线");
    group.resize(240, 400);
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    for (const char *id : {"a", "b", "c"})
        group.addItem(id, QString("nick %1").arg(id));
    group.delItem("b");
    QCOMPARE(rowIds(group), (QStringList{"a", "c"}));
    QCOMPARE(list(group)->item(0)->sizeHint(), QSize(225, 54));

    QSignalSpy spy(&group, &CollapseViewItem::sigTalkWindow);
    const QStringList expected{"a", "c"};
    for (int row = 0; row < expected.size(); ++row) {
        spy.clear();
        clickRow(group, row);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), expected.at(row));
    }
}

void TestContactGroup::picturesAreOneToEight()
{
    QSet<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int n = CollapseViewItem::drawPictureNumber();
        QVERIFY2(n >= 1 && n <= 8, qPrintable(QString::number(n)));
        seen.insert(n);
    }
    QCOMPARE(seen.size(), 8);
    for (int n = 1; n <= 8; ++n)
        QVERIFY2(!QPixmap(CollapseViewItem::picturePath(n)).isNull(), qPrintable(CollapseViewItem::picturePath(n)));
}

void TestContactGroup::headerButtonCollapsesAndExpands()
{
    CollapseViewItem group("在线");
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    auto *arrow = group.findChild<QLabel *>("label");
    auto *content = group.findChild<QWidget *>("item_con");
    auto *button = group.findChild<QPushButton *>("pushButton");
    QCOMPARE(arrow->property("slected").toBool(), true);

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(arrow->property("slected").toBool(), false);
    QVERIFY(!content->isVisible());
    group.addItem("a", "alice");  // a collapsed group stays collapsed
    QVERIFY(!content->isVisible());
    QCOMPARE(headerText(group), QString("在线 (1/1)"));

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(arrow->property("slected").toBool(), true);
    QVERIFY(content->isVisible());
}

QTEST_MAIN(TestContactGroup)
#include "tst_contactgroup.moc"
