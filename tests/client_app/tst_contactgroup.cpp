// Contact entries and the collapsible contact group.
#include <thread>

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include "collapseviewitem.h"
#include "contactlistmodel.h"
#include "litteriem.h"

namespace {
QListView *list(CollapseViewItem &group)
{
    return group.findChild<QListView *>("listWidget");
}

// Lets the end of the burst pass: rows, height and header are brought up to date.
void settle()
{
    QCoreApplication::processEvents();
}

QString headerText(CollapseViewItem &group)
{
    settle();
    return group.findChild<QPushButton *>("pushButton")->text();
}

QString rowData(CollapseViewItem &group, int row, int role)
{
    return list(group)->model()->index(row, 0).data(role).toString();
}

// Each row as "uuid=nickname", in display order.
QStringList rows(CollapseViewItem &group)
{
    settle();
    QStringList shown;
    for (int i = 0; i < list(group)->model()->rowCount(); ++i)
        shown << rowData(group, i, ContactListModel::UuidRole) + "=" + rowData(group, i, ContactListModel::NicknameRole);
    return shown;
}

// Shows the group with one user per identifier, nicknamed "nick <id>";
// false if it never reached the screen.
bool showWithUsers(CollapseViewItem &group, const QStringList &ids)
{
    group.resize(240, 400);
    group.show();
    for (const QString &id : ids)
        group.addItem(id, "nick " + id);
    settle();
    return QTest::qWaitForWindowExposed(&group);
}

void clickRow(CollapseViewItem &group, int row)
{
    QListView *view = list(group);
    const QRect r = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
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
    void burstIsInsertedOnce();
    void longChurnMatchesAPlainList();
    void removingTheMiddleKeepsOrderAndEachOpensItsOwnUser();
    void hoveredRowIsHighlighted();
    void picturesAreOneToEight();
    void picturesFollowTheUnseededToolkitGenerator();
    void headerButtonCollapsesAndExpands();
    void listGrowsWithItsEntries();
    void widgetRowShowsTheWidget();
    void filterShowsMatchingNicknames_data();
    void filterShowsMatchingNicknames();
    void filterKeepsUpWithChurn();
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

// Each step is "+id" or "+id=nickname" (add) or "-id" (remove); then the
// header and the rows left, as "id=nickname".
void TestContactGroup::headerCountsEntries_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("fresh") << QStringList{} << "在线" << QStringList{};
    QTest::newRow("one add") << QStringList{"+a"} << "在线 (1/1)" << QStringList{"a=nick a"};
    QTest::newRow("removal on a fresh group") << QStringList{"-x"} << "在线 (0/0)" << QStringList{};
    QTest::newRow("add then remove") << QStringList{"+a", "-a"} << "在线 (0/0)" << QStringList{};
    QTest::newRow("same identifier is one person") << QStringList{"+a", "+b", "+a"} << "在线 (2/2)"
                                                   << QStringList{"a=nick a", "b=nick b"};
    QTest::newRow("listed again is renamed in place") << QStringList{"+a", "+b", "+a=ann"} << "在线 (2/2)"
                                                      << QStringList{"a=ann", "b=nick b"};
    QTest::newRow("one removal removes the person") << QStringList{"+a", "+a", "-a"} << "在线 (0/0)"
                                                    << QStringList{};
    QTest::newRow("back after leaving goes last") << QStringList{"+a", "+b", "-a", "+a"} << "在线 (2/2)"
                                                  << QStringList{"b=nick b", "a=nick a"};
    QTest::newRow("unknown removal keeps all") << QStringList{"+a", "+b", "-c"} << "在线 (2/2)"
                                               << QStringList{"a=nick a", "b=nick b"};
    QTest::newRow("removal of the middle") << QStringList{"+a", "+b", "+c", "-b"} << "在线 (2/2)"
                                           << QStringList{"a=nick a", "c=nick c"};
    QTest::newRow("case matters") << QStringList{"+a", "+A", "-a"} << "在线 (1/1)" << QStringList{"A=nick A"};
}

void TestContactGroup::headerCountsEntries()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, header);
    QFETCH(QStringList, rows);
    // Both ways: each step reaching the view on its own, and all in one burst.
    for (bool burst : {false, true}) {
        CollapseViewItem group("在线");
        for (const QString &step : steps) {
            const QString id = step.mid(1).section('=', 0, 0);
            const QString nick = step.contains('=') ? step.section('=', 1) : "nick " + id;
            if (step.startsWith('+'))
                group.addItem(id, nick);
            else
                group.delItem(id);
            if (!burst)
                settle();
        }
        QCOMPARE(headerText(group), header);
        QCOMPARE(::rows(group), rows);
    }
}

// Rows added in one burst reach the view in one insertion, in order, with
// the newest selected as when each was selected on arrival.
void TestContactGroup::burstIsInsertedOnce()
{
    CollapseViewItem group("在线");
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    QSignalSpy inserted(list(group)->model(), &QAbstractItemModel::rowsInserted);
    QStringList expected;
    for (int i = 0; i < 500; ++i) {
        group.addItem(QString::number(i), "n");
        expected << QString::number(i) + "=n";
    }
    group.delItem("250");
    expected.removeAt(250);
    QCOMPARE(list(group)->model()->rowCount(), 0);  // nothing yet: the burst is still arriving
    QCOMPARE(::rows(group), expected);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(headerText(group), QString("在线 (499/499)"));
    const QModelIndexList selected = list(group)->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row(), 498);
}

// Thousands of joins, renames and leaves in bursts of varying length, far
// more leaves than the list ever holds: the rows always equal a plain list
// kept alongside.
void TestContactGroup::longChurnMatchesAPlainList()
{
    CollapseViewItem group("在线");
    QStringList expected;  // "id=nickname"
    quint32 seed = 7;
    auto next = [&seed](int bound) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % quint32(bound));
    };
    for (int step = 0; step < 20000; ++step) {
        const QString id = QString::number(next(3000));
        const QString nick = "n" + QString::number(next(4));
        int at = expected.size() - 1;
        while (at >= 0 && !expected.at(at).startsWith(id + "="))
            --at;
        if (next(5) < 2) {
            group.delItem(id);
            if (at >= 0)
                expected.removeAt(at);
        } else {
            group.addItem(id, nick);
            if (at >= 0)
                expected[at] = id + "=" + nick;
            else
                expected << id + "=" + nick;
        }
        if (next(50) == 0) {
            QCOMPARE(rows(group), expected);
            QCOMPARE(headerText(group), QString("在线 (%1/%1)").arg(expected.size()));
        }
    }
    QCOMPARE(rows(group), expected);
    for (const QString &row : QStringList(expected))
        group.delItem(row.section('=', 0, 0));
    QCOMPARE(rows(group), QStringList());
    QCOMPARE(headerText(group), QString("在线 (0/0)"));
}

void TestContactGroup::removingTheMiddleKeepsOrderAndEachOpensItsOwnUser()
{
    CollapseViewItem group("在线");
    QVERIFY(showWithUsers(group, {"a", "b", "c"}));
    group.delItem("b");
    QCOMPARE(rows(group), (QStringList{"a=nick a", "c=nick c"}));
    QCOMPARE(list(group)->visualRect(list(group)->model()->index(1, 0)).height(), 54);

    QSignalSpy spy(&group, &CollapseViewItem::sigTalkWindow);
    const QStringList expected{"a", "c"};
    for (int row = 0; row < expected.size(); ++row) {
        spy.clear();
        clickRow(group, row);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), expected.at(row));
    }
}

// The row under the mouse is highlighted as the entry widget was; the rest
// keep the list's own background.
void TestContactGroup::hoveredRowIsHighlighted()
{
    CollapseViewItem group("在线");
    QVERIFY(showWithUsers(group, {"a", "b", "c"}));
    QListView *view = list(group);
    view->selectionModel()->clear();
    const QColor hover(252, 235, 172);
    auto colourAt = [view](int row) {
        const QRect r = view->visualRect(view->model()->index(row, 0));
        return QColor(view->viewport()->grab().toImage().pixel(r.right() - 4, r.center().y()));
    };
    QVERIFY(colourAt(0) != hover);
    const QRect first = view->visualRect(view->model()->index(0, 0));
    QTest::mouseMove(view->viewport(), first.center());
    QTRY_COMPARE(colourAt(0), hover);
    QVERIFY(colourAt(1) != hover);
    QTest::mouseMove(view->viewport(), view->visualRect(view->model()->index(1, 0)).center());
    QTRY_COMPARE(colourAt(1), hover);
    QVERIFY(colourAt(0) != hover);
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

void TestContactGroup::picturesFollowTheUnseededToolkitGenerator()
{
    // The generator keeps its state per thread: a fresh thread draws what a
    // fresh program does, the same every run.
    QList<int> drawn;
    std::thread fresh([&] {
        for (int i = 0; i < 8; ++i)
            drawn << CollapseViewItem::drawPictureNumber();
    });
    fresh.join();
    QCOMPARE(drawn, QList<int>({8, 3, 7, 6, 2, 4, 2, 2}));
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
    settle();
    QVERIFY(!content->isVisible());
    QCOMPARE(headerText(group), QString("在线 (1/1)"));

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(arrow->property("slected").toBool(), true);
    QVERIFY(content->isVisible());
}

// Every entry is shown in full; the group, not its list, takes the height.
void TestContactGroup::listGrowsWithItsEntries()
{
    CollapseViewItem group("在线");
    group.resize(280, 127);  // as wide as the main form's contact list
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    QListView *rows = list(group);
    for (int n = 1; n <= 7; ++n) {
        group.addItem(QString::number(n), "someone");
        settle();
        QCOMPARE(rows->viewport()->height(), n * 54);
    }
    group.delItem("3");
    settle();
    QCOMPARE(rows->viewport()->height(), 6 * 54);
    QVERIFY(!rows->verticalScrollBar()->isVisible());
}

// A row that shows a widget of its own: as large as the widget, not a user,
// not counted, and the users around it keep their rows.
void TestContactGroup::widgetRowShowsTheWidget()
{
    CollapseViewItem group("在线");
    group.resize(280, 127);
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    group.addItem("a", "alice");
    auto *note = new QLabel("note");
    note->resize(200, 30);
    group.addSubItem(note);
    group.addItem("b", "bob");
    QCOMPARE(rows(group), (QStringList{"a=alice", "=", "b=bob"}));
    QCOMPARE(headerText(group), QString("在线 (2/2)"));
    QListView *view = list(group);
    QCOMPARE(view->indexWidget(view->model()->index(1, 0)), note);
    QCOMPARE(view->visualRect(view->model()->index(1, 0)).height(), 30);
    QCOMPARE(view->visualRect(view->model()->index(2, 0)).top(), 54 + 30);
    QCOMPARE(view->viewport()->height(), 2 * 54 + 30);

    QSignalSpy spy(&group, &CollapseViewItem::sigTalkWindow);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 54 + 30 + 20));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString("b"));
}

void TestContactGroup::filterShowsMatchingNicknames_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("shown");
    const QStringList everyone{"1=alice", "2=Bob", "3=ALFRED", "4=王小红", "5=Al Capone"};
    QTest::newRow("empty") << "" << everyone;
    QTest::newRow("lower matches upper") << "al" << QStringList{"1=alice", "3=ALFRED", "5=Al Capone"};
    QTest::newRow("upper matches lower") << "ALI" << QStringList{"1=alice"};
    QTest::newRow("inside the name") << "ob" << QStringList{"2=Bob"};
    QTest::newRow("blank inside") << "l c" << QStringList{"5=Al Capone"};
    QTest::newRow("chinese") << "小" << QStringList{"4=王小红"};
    QTest::newRow("no one") << "zzz" << QStringList();
}

// The header keeps counting everyone; the list is as tall as the rows shown.
void TestContactGroup::filterShowsMatchingNicknames()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, shown);
    CollapseViewItem group("在线");
    group.resize(280, 127);
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    const QStringList nicknames{"alice", "Bob", "ALFRED", "王小红", "Al Capone"};
    for (int i = 0; i < nicknames.size(); ++i)
        group.addItem(QString::number(i + 1), nicknames.at(i));
    group.setFilter(filter);
    QCOMPARE(rows(group), shown);
    QCOMPARE(headerText(group), QString("在线 (5/5)"));
    QCOMPARE(list(group)->viewport()->height(), shown.size() * 54);
    const QModelIndexList selected = list(group)->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), shown.isEmpty() ? 0 : 1);
    if (!shown.isEmpty())
        QCOMPARE(selected.first().row(), shown.size() - 1);

    group.setFilter(QString());
    QCOMPARE(rows(group).size(), nicknames.size());
    QCOMPARE(list(group)->viewport()->height(), nicknames.size() * 54);
}

// Joins, renames, leaves, unread counts and filter changes in any order: the
// rows always equal a plain list kept alongside, filtered.
void TestContactGroup::filterKeepsUpWithChurn()
{
    CollapseViewItem group("在线");
    QStringList everyone;  // "id=nickname"
    QMap<QString, int> unread;
    QString filter;
    const QStringList names{"ab", "Ba", "cc", "AC"};
    const QStringList filters{"", "a", "B", "c", "x"};
    quint32 seed = 11;
    auto next = [&seed](int bound) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % quint32(bound));
    };
    auto expected = [&] {
        QStringList shown;
        for (const QString &row : qAsConst(everyone)) {
            if (row.section('=', 1).contains(filter, Qt::CaseInsensitive))
                shown << row;
        }
        return shown;
    };
    for (int step = 0; step < 6000; ++step) {
        const QString id = QString::number(next(400));
        int at = everyone.size() - 1;
        while (at >= 0 && !everyone.at(at).startsWith(id + "="))
            --at;
        const int action = next(20);
        if (action == 0) {
            filter = filters.at(next(filters.size()));
            group.setFilter(filter);
        } else if (action < 4 && at >= 0) {
            unread[id] = next(3);
            group.setUnread(id, unread[id]);
        } else if (action < 10) {
            group.delItem(id);
            if (at >= 0)
                everyone.removeAt(at);
            unread.remove(id);
        } else {
            const QString nick = names.at(next(names.size()));
            group.addItem(id, nick);
            if (at >= 0)
                everyone[at] = id + "=" + nick;
            else
                everyone << id + "=" + nick;
        }
        if (next(40) == 0) {
            QCOMPARE(rows(group), expected());
            QCOMPARE(headerText(group), QString("在线 (%1/%1)").arg(everyone.size()));
            const QAbstractItemModel *model = list(group)->model();
            for (int r = 0; r < model->rowCount(); ++r) {
                const QModelIndex i = model->index(r, 0);
                QCOMPARE(i.data(ContactListModel::UnreadRole).toInt(),
                         unread.value(i.data(ContactListModel::UuidRole).toString()));
            }
        }
    }
    group.setFilter(QString());
    filter.clear();
    QCOMPARE(rows(group), expected());
}

QTEST_MAIN(TestContactGroup)
#include "tst_contactgroup.moc"
