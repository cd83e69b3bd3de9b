#include "litteriem.h"

#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QPixmap>

#include "ui_litteriem.h"

LitterIem::LitterIem(QString picturePath, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::LitterIem)
{
    ui->setupUi(this);
    ui->label_verified->hide();
    displayPicture(picturePath);
}

void LitterIem::displayVerified(bool verified)
{
    if (ui->label_verified->isVisibleTo(this) == verified)
        return;
    ui->label_verified->setVisible(verified);
    m_layoutDirty = true;
}

LitterIem::~LitterIem()
{
    delete ui;
}

void LitterIem::displayNickname(QString nickname)
{
    if (ui->label_name->text() == nickname)
        return;
    // The nickname comes from a peer: the label shows it as plain text.
    ui->label_name->setText(nickname);
    m_layoutDirty = true;
}

void LitterIem::displayPicture(const QString &picturePath)
{
    if (picturePath == m_picturePath)
        return;
    m_picturePath = picturePath;
    // QPixmap caches files by path; the label scales to its size.
    ui->label_pic->setPixmap(QPixmap(picturePath));
}

void LitterIem::displayUnread(bool unread)
{
    if (ui->label_name->property("unread").toBool() == unread)
        return;
    ui->label_name->setProperty("unread", unread);
    // The form's font rules set the weight too, so only a rule of the
    // label's own outweighs them.
    ui->label_name->setStyleSheet(unread ? QStringLiteral("font-weight:bold") : QString());
    m_layoutDirty = true;
}

void LitterIem::setUUID(QString uuid)
{
    m_uuid = uuid;
}

bool LitterIem::isUUID(QString uuid) const
{
    return uuid == m_uuid;
}

// A hidden widget gets no layout requests: lay out by hand, outside in, so
// a long nickname pushes and clips exactly as in a shown entry.
void LitterIem::layOut()
{
    QLayout *layouts[] = {layout(), ui->litter_main->layout(), ui->widget->layout()};
    for (QLayout *l : layouts)
        l->invalidate();
    for (QLayout *l : layouts)
        l->activate();
    m_layoutDirty = false;
}

void LitterIem::paint(QPainter *painter, const QRect &rect, bool hovered)
{
    if (size() != rect.size()) {
        resize(rect.size());
        m_layoutDirty = true;
    }
    if (m_layoutDirty)
        layOut();
    ui->litter_main->setAttribute(Qt::WA_UnderMouse, hovered);
    // Through an image: rendering straight into the painter of a view that is
    // itself being grabbed or redirected places the entry wrongly.
    const qreal ratio = painter->device()->devicePixelRatioF();
    const QSize pixels = rect.size() * ratio;
    if (m_buffer.size() != pixels) {
        m_buffer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_buffer.setDevicePixelRatio(ratio);
    }
    m_buffer.fill(Qt::transparent);
    render(&m_buffer, QPoint(), QRegion(), QWidget::DrawChildren);
    painter->drawImage(rect.topLeft(), m_buffer);
}
