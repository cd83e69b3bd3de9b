#ifndef LITTERIEM_H
#define LITTERIEM_H

#include <QString>
#include <QWidget>

namespace Ui {
class LitterIem;
}

// One contact entry: the user's picture, nickname and signature line. The
// group finds it again by the user's identifier.
class LitterIem : public QWidget
{
    Q_OBJECT
public:
    LitterIem(QString picturePath, QWidget *parent = nullptr);
    ~LitterIem() override;

    void displayNickname(QString nickname);
    void setUUID(QString uuid);
    bool isUUID(QString uuid) const;

private:
    Ui::LitterIem *ui;
    QString m_uuid;
};

#endif // LITTERIEM_H
