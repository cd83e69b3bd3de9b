#include "collapseviewitem.h"

#include <QItemSelectionModel>
#include <QtGlobal>

#include "contactdelegate.h"
#include "contactlistmodel.h"
#include "litteriem.h"
#include "ui_collapseviewitem.h"

CollapseViewItem::CollapseViewItem(QString title, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::CollapseViewItem)
{
    ui->setupUi(this);
    // Not on screen yet, so this is true: the list starts expanded.
    ui->label->setProperty("slected", !ui->item_con->isVisible());
    ui->pushButton->setText(title);
    m_title = title;

    QListView *list = ui->listWidget;
    // A child of the viewport, so the same style sheets reach it as reached
    // an entry shown in a row.
    m_entry = new LitterIem(QString(), list->viewport());
    m_unreadEntry = new LitterIem(QString(), list->viewport());
    m_unreadEntry->displayUnread(true);
    // Shown once so that their own children count as shown when they paint
    // rows; the entries themselves stay hidden.
    for (LitterIem *entry : {m_entry, m_unreadEntry}) {
        entry->show();
        entry->hide();
    }
    m_model = new ContactListModel(this);
    list->setModel(m_model);
    list->setItemDelegate(new ContactDelegate(m_entry, m_unreadEntry, list));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(true);
    // Hover reaches the painted entries as it reached entry widgets.
    list->viewport()->setAttribute(Qt::WA_Hover);
    // Always as tall as its rows (fitListToRows), so it never scrolls itself.
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this, &CollapseViewItem::flush);

    connect(ui->pushButton, &QPushButton::clicked, this, &CollapseViewItem::onCollapseButClick);
    connect(list, &QListView::clicked, this, &CollapseViewItem::onChat);
}

CollapseViewItem::~CollapseViewItem()
{
    delete ui;
}

int CollapseViewItem::drawPictureNumber()
{
    // The toolkit's generator, never seeded: every run draws the same
    // sequence of pictures.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return qrand() % (MAX_PERSON_PIC_NUM - 1) + 1;
    QT_WARNING_POP
}

QString CollapseViewItem::picturePath(int number)
{
    return QString(":/media/person/media/person/%1.jpg").arg(number);
}

LitterIem *CollapseViewItem::addItem(QString uuid, QString nickname, bool verified)
{
    return addItemWithPicture(uuid, nickname, 0, verified);
}

LitterIem *CollapseViewItem::addItemWithPicture(const QString &uuid, const QString &nickname, int picture,
                                                bool verified)
{
    // One row per identifier: a user listed again is renamed, not doubled.
    if (!m_model->setNickname(uuid, nickname, verified))
        m_model->append(uuid, nickname, picture > 0 ? picture : drawPictureNumber(), verified);
    m_headerDirty = true;
    scheduleFlush();
    return m_entry;
}

bool CollapseViewItem::contains(const QString &uuid) const
{
    return m_model->contains(uuid);
}

int CollapseViewItem::picture(const QString &uuid) const
{
    return m_model->picture(uuid);
}

QString CollapseViewItem::firstShown()
{
    flush();
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QString uuid = m_model->index(row).data(ContactListModel::UuidRole).toString();
        if (!uuid.isEmpty())
            return uuid;
    }
    return QString();
}

void CollapseViewItem::delItem(QString uuid)
{
    m_model->remove(uuid);
    m_headerDirty = true;
    scheduleFlush();
}

void CollapseViewItem::addSubItem(QWidget *widget)
{
    flush();
    m_model->append(QString(), QString(), 0);
    m_model->commit();
    const QModelIndex row = m_model->index(m_model->rowCount() - 1);
    ui->listWidget->setUniformItemSizes(false);
    ui->listWidget->setIndexWidget(row, widget);
    ui->listWidget->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect);
    ++m_widgetRows;
    m_widgetRowsHeight += widget->height();
    fitListToRows();
}

void CollapseViewItem::addSubItems(QList<QWidget *> widgets)
{
    for (QWidget *widget : widgets)
        addSubItem(widget);
}

void CollapseViewItem::setTitleText(QString text)
{
    ui->pushButton->setText(text);
}

void CollapseViewItem::scheduleFlush()
{
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void CollapseViewItem::flush()
{
    m_flushTimer.stop();
    if (m_model->commit() > 0)
        selectNewest();
    fitListToRows();
    if (m_headerDirty)
        refreshHeader();
}

// The newest row shown is the selected one, as each row was selected when added.
void CollapseViewItem::selectNewest()
{
    const QModelIndex last = m_model->index(m_model->rowCount() - 1);
    ui->listWidget->selectionModel()->select(last, QItemSelectionModel::ClearAndSelect);
}

void CollapseViewItem::setUnread(const QString &uuid, int count)
{
    m_model->setUnread(uuid, count);
}

void CollapseViewItem::setFilter(const QString &text)
{
    flush();
    m_model->setFilter(text);
    selectNewest();
    fitListToRows();
}

void CollapseViewItem::setThemeColor(const QString &colorStr)
{
    static_cast<ContactDelegate *>(ui->listWidget->itemDelegate())->setThemeColor(colorStr);
}

// The list is as tall as its rows: the contact list around the group scrolls
// as a whole, instead of a short inner list scrolling above empty space.
void CollapseViewItem::fitListToRows()
{
    QListView *list = ui->listWidget;
    const int userRows = m_model->rowCount() - m_widgetRows;
    const int rowHeight = static_cast<ContactDelegate *>(list->itemDelegate())->rowSize().height();
    const int height = 2 * list->frameWidth() + userRows * rowHeight + m_widgetRowsHeight;
    if (list->minimumHeight() != height || list->maximumHeight() != height)
        list->setFixedHeight(height);
}

void CollapseViewItem::refreshHeader()
{
    m_headerDirty = false;
    const QString n = QString::number(m_model->people());
    // One substitution pass, so a title holding "%1" stays as it is.
    ui->pushButton->setText(QString("%1 (%2/%3)").arg(m_title, n, n));
}

void CollapseViewItem::onCollapseButClick()
{
    // isHidden, not isVisible: the state must not depend on whether the
    // window around the group happens to be on screen.
    ui->item_con->setVisible(ui->item_con->isHidden());
    ui->label->setProperty("slected", !ui->item_con->isHidden());
    ui->label->repaint();
}

void CollapseViewItem::onChat(const QModelIndex &row)
{
    const QString uuid = row.data(ContactListModel::UuidRole).toString();
    if (row.data(ContactListModel::PictureRole).toInt() != 0)
        emit sigTalkWindow(uuid);
}
