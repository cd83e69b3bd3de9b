#include "collapseviewitem.h"

#include <cstdlib>

#include <QListWidgetItem>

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

    connect(ui->pushButton, &QPushButton::clicked, this, &CollapseViewItem::onCollapseButClick);
    connect(ui->listWidget, &QListWidget::itemClicked, this, &CollapseViewItem::onChat);
}

CollapseViewItem::~CollapseViewItem()
{
    qDeleteAll(m_entries);
    m_entries.clear();
    delete ui;
}

int CollapseViewItem::drawPictureNumber()
{
    // Never seeded, so every run draws the same sequence of pictures.
    return std::rand() % (MAX_PERSON_PIC_NUM - 1) + 1;
}

QString CollapseViewItem::picturePath(int number)
{
    return QString(":/media/person/media/person/%1.jpg").arg(number);
}

LitterIem *CollapseViewItem::addItem(QString uuid, QString nickname)
{
    auto *entry = new LitterIem(picturePath(drawPictureNumber()), this);
    entry->setObjectName(uuid);
    entry->displayNickname(nickname);
    entry->setUUID(uuid);

    addSubItem(entry);
    m_entries.append(entry);
    refreshHeader();
    return entry;
}

void CollapseViewItem::delItem(QString uuid)
{
    for (int i = 0; i < m_entries.size(); ++i) {
        LitterIem *entry = m_entries.at(i);
        if (!entry->isUUID(uuid))
            continue;
        entry->setParent(nullptr);
        delete entry;
        m_entries.removeAt(i);
        delete ui->listWidget->takeItem(i);
        break;
    }
    refreshHeader();
}

void CollapseViewItem::addSubItem(QWidget *widget)
{
    auto *row = new QListWidgetItem(ui->listWidget);
    row->setSelected(true);
    row->setSizeHint(widget->size());
    ui->listWidget->setItemWidget(row, widget);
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

void CollapseViewItem::refreshHeader()
{
    const int count = m_entries.size();
    const QString n = QString::number(count);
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

void CollapseViewItem::onChat(QListWidgetItem *row)
{
    if (QWidget *widget = ui->listWidget->itemWidget(row))
        emit sigTalkWindow(widget->objectName());
}
