#ifndef COLORPICKFORM_H
#define COLORPICKFORM_H

#include "moveableframelesswindow.h"
#include "singleton.h"

class QPushButton;

namespace Ui {
class ColorPickForm;
}

// Side of a preset colour button.
constexpr int COLOR_LABLE_SIZE = 40;

// The theme colour picker: sixteen preset buttons and a free colour dialog.
// One per process, made by Singleton<ColorPickForm>::getInstance().
class ColorPickForm : public MoveableFramelessWindow, public Singleton<ColorPickForm>
{
    Q_OBJECT
    friend class Singleton<ColorPickForm>;

public:
    ~ColorPickForm() override;

signals:
    void themColorChanged(QString colorStr);

protected:
    QWidget *getDragnWidget() override;

private:
    explicit ColorPickForm(QWidget *parent = nullptr);

private slots:
    void onColorButClick(QPushButton *pub);
    bool eventFilter(QObject *sender, QEvent *e) override;
    void onThemeColorChange(QString colorStr) override;
    void onColorPanleClick();
    void doClose();

private:
    Ui::ColorPickForm *ui;
};

#endif // COLORPICKFORM_H
