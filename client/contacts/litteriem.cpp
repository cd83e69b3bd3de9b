#include "litteriem.h"

#include <QPixmap>

#include "ui_litteriem.h"

LitterIem::LitterIem(QString picturePath, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::LitterIem)
{
    ui->setupUi(this);
    ui->label_pic->setPixmap(QPixmap(picturePath));
}

LitterIem::~LitterIem()
{
    delete ui;
}

void LitterIem::displayNickname(QString nickname)
{
    // The nickname comes from a peer: the label shows it as plain text.
    ui->label_name->setText(nickname);
}

void LitterIem::setUUID(QString uuid)
{
    m_uuid = uuid;
}

bool LitterIem::isUUID(QString uuid) const
{
    return uuid == m_uuid;
}
