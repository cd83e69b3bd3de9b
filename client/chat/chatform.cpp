#include "chatform.h"
#include "ui_chatform.h"

#include <QDateTime>
#include <QDebug>
#include <QListWidgetItem>

#include "mivo_client.h"
#include "sharedlook.h"

namespace {
// Rows are at least this far apart, in seconds, before a new time row is shown.
const qint64 kTimeRowGap = 60;
const int kTimeRowHeight = 40;

QNChatMessage *bubbleAt(QListWidget *list, int row)
{
    return qobject_cast<QNChatMessage *>(list->itemWidget(list->item(row)));
}
} // namespace

chatForm::chatForm(QString nickname, QString uuid, QWidget *parent)
    : MoveableFramelessDialgo(parent),
      ui(new Ui::chatForm),
      m_peerUuid(uuid)
{
    ui->setupUi(this);
    // A nickname comes from the network: never markup.
    ui->label_title->setTextFormat(Qt::PlainText);
    setPeerNickname(nickname);
    connect(ui->pushButton_close, &QPushButton::clicked, this, &chatForm::doClose);
}

chatForm::~chatForm()
{
    delete ui;
}

void chatForm::setPeerUuid(const QString &uuid)
{
    m_peerUuid = uuid;
}

void chatForm::setPeerNickname(const QString &nickname)
{
    ui->label_title->setText(nickname);
}

QWidget *chatForm::getDragnWidget()
{
    return ui->char_main_form;
}

void chatForm::onThemeColorChange(QString colorStr)
{
    ui->centralwidget->setStyleSheet(SharedLook::themeRule(ui->centralwidget->objectName(), colorStr));
}

void chatForm::ReceivedMessage(QString text)
{
    showMsg(text, false);
}

void chatForm::showMsg(QString text, bool sending)
{
    const QString time = QString::number(quint32(QDateTime::currentSecsSinceEpoch()));
    qDebug() << "addMessage" << text << time << ui->listWidget->count();

    // An empty own text is still shown (it was sent); an empty received one is not.
    if (sending || !text.isEmpty()) {
        dealMessageTime(time);
        auto *bubble = new QNChatMessage(ui->listWidget->parentWidget());
        auto *item = new QListWidgetItem(ui->listWidget);
        dealMessage(bubble, item, text, time, sending ? QNChatMessage::User_Own : QNChatMessage::User_Peer);
    }
    ui->listWidget->setCurrentRow(ui->listWidget->count() - 1);
}

void chatForm::dealMessageTime(QString curMsgTime)
{
    const int rows = ui->listWidget->count();
    if (rows > 0) {
        if (QNChatMessage *last = bubbleAt(ui->listWidget, rows - 1)) {
            const qint64 diff = curMsgTime.toLongLong() - last->stamp().toLongLong();
            qDebug() << "curTime lastTime:" << diff;
            if (diff <= kTimeRowGap)
                return;
        }
    }
    auto *stamp = new QNChatMessage(ui->listWidget->parentWidget());
    auto *item = new QListWidgetItem(ui->listWidget);
    const QSize size(width(), kTimeRowHeight);
    stamp->resize(size);
    item->setSizeHint(size);
    stamp->setText(curMsgTime, curMsgTime, size, QNChatMessage::User_Stamp);
    ui->listWidget->setItemWidget(item, stamp);
}

void chatForm::dealMessage(QNChatMessage *messageW, QListWidgetItem *item, QString text, QString time,
                           QNChatMessage::User_Type type)
{
    messageW->setFixedWidth(width());
    const QSize size = messageW->fontRect(text);
    item->setSizeHint(size);
    messageW->setText(text, time, size, type);
    ui->listWidget->setItemWidget(item, messageW);
}

void chatForm::doClose()
{
    close();
}

void chatForm::on_pushButton_clicked()
{
    const QString text = ui->textEdit->toPlainText();
    ui->textEdit->clear();
    const MIVO_client::Sent sent = MIVO_client::sendTEXT_uuid(m_peerUuid.toStdString(), text.toStdString());
    showMsg(text, true);
    // Handed to the connection: the row stops its sending indicator.
    if (sent.outcome != DeliveryTracker::Outcome::NotSent) {
        if (QNChatMessage *own = bubbleAt(ui->listWidget, ui->listWidget->count() - 1))
            own->setTextSuccess();
    }
}
