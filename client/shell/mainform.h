#ifndef MAINFORM_H
#define MAINFORM_H

#include <memory>

#include <QPoint>
#include <QString>

#include "moveableframelesswindow.h"

class CollapseView;

namespace Ui {
class MainForm;
}

// Gap between the main form and the top and right edges of the desktop.
constexpr int MAIN_FORM_OADDING = 10;

// The main window: receives every network event, hosts the contact list and
// follows the theme colour.
class MainForm : public MoveableFramelessWindow
{
    Q_OBJECT
public:
    MainForm(int fd, QWidget *parent = nullptr);
    ~MainForm() override;

    void setNickname(QString nickname);
    // Top-left corner that puts a window of windowWidth at the desktop's top-right.
    static QPoint topRightPosition(int desktopWidth, int windowWidth);
    CollapseView *contactList() const { return m_view; }

protected:
    QWidget *getDragnWidget() override;
    void slotAddClient(clientItem item) override;
    void slotDropClient(clientItem item) override;
    void slotMessage(WS_MESSAGE msg) override;

private slots:
    void doChangeColor();
    void onThemeColorChange(QString colorStr) override;
    void doClose();

private:
    std::unique_ptr<Ui::MainForm> ui;
    CollapseView *m_view = nullptr; // owned by its page
};

#endif // MAINFORM_H
