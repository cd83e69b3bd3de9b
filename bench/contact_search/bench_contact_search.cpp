// Typing into the main form's search field while the contact list holds
// count users: time per keystroke until the window is repainted, against a
// QListView over a QSortFilterProxyModel of the same nicknames in the same
// run, and the cost each contact adds to a keystroke beyond the smallest
// count (flat when it stays the same from count to count).
//   QT_QPA_PLATFORM=offscreen build/bin/bench_contact_search [count ...]
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QVBoxLayout>

#include "collapseview.h"
#include "collapseviewitem.h"
#include "mainform.h"
#include "mivo_client.h"
#include "sharedlook.h"

namespace {
const QStringList kKeystrokes{"u", "us", "use", "user", "user 1", "user 12", "user 123", "USER 9", "9", "", "名", ""};
constexpr int kRounds = 5;

QString nickname(int i)
{
    return QString("user %1 名字%2").arg(i).arg(i % 7);
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// Milliseconds per keystroke, each applied by apply and painted.
double perKeystroke(QWidget *window, const std::function<void(const QString &)> &apply)
{
    window->show();
    settle();
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < kRounds; ++round) {
        for (const QString &text : kKeystrokes) {
            apply(text);
            window->repaint();
            settle();
        }
    }
    return clock.nsecsElapsed() / 1e6 / (kRounds * kKeystrokes.size());
}

double ours(int count)
{
    MainForm form(-1);
    setObj(nullptr);
    for (int i = 0; i < count; ++i)
        form.contactList()->addCollapse(i, QString("id-%1").arg(i), nickname(i));
    form.contactList()->findChild<CollapseViewItem *>()->flush();
    auto *search = form.findChild<QLineEdit *>("search");
    return perKeystroke(&form, [search](const QString &text) { search->setText(text); });
}

double reference(int count)
{
    QWidget window;
    window.resize(298, 665);
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    auto *view = new QListView(&window);
    layout->addWidget(field);
    layout->addWidget(view);
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << nickname(i);
    QStringListModel model(names);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    view->setUniformItemSizes(true);
    view->setModel(&proxy);
    QObject::connect(field, &QLineEdit::textChanged, &proxy, &QSortFilterProxyModel::setFilterFixedString);
    return perKeystroke(&window, [field](const QString &text) { field->setText(text); });
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SharedLook::setUp();
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts << QString(argv[i]).toInt();
    if (counts.isEmpty())
        counts = {100, 1000, 10000};
    std::printf("%8s %10s %12s %8s %22s %22s\n", "contacts", "ms/key", "ref ms/key", "vs ref",
                "us/added contact/key", "ref us/added contact");
    double firstMine = -1;
    double firstRef = 0;
    int firstCount = 0;
    for (int count : counts) {
        const double mine = ours(count);
        const double ref = reference(count);
        if (firstMine < 0) {
            firstMine = mine;
            firstRef = ref;
            firstCount = count;
            std::printf("%8d %10.3f %12.3f %7.2fx %22s %22s\n", count, mine, ref, mine / ref, "-", "-");
            continue;
        }
        const double added = count - firstCount;
        std::printf("%8d %10.3f %12.3f %7.2fx %22.3f %22.3f\n", count, mine, ref, mine / ref,
                    (mine - firstMine) * 1000 / added, (ref - firstRef) * 1000 / added);
    }
    return 0;
}
