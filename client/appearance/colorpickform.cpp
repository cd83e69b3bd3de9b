/*
 * Builds the theme colour picker: one fixed-size button per preset in Config's colorList, each
 * carrying its colour string as a property, plus a button that opens a free colour dialog. A press
 * on a preset, or an accepted dialog, emits themColorChanged. Its connected slot stores the colour
 * in Config and restyles this window. At the end of construction Config::applyTheme calls the same
 * slot when the current colour is not the default.
 */
#include "colorpickform.h"
#include "ui_colorpickform.h"

#include <QColorDialog>
#include <QEvent>
#include <QPushButton>

#include "config.h"
#include "sharedlook.h"

ColorPickForm::ColorPickForm(QWidget *parent)
    : MoveableFramelessWindow(parent),
      ui(new Ui::ColorPickForm)
{
    ui->setupUi(this);

    const auto colors = Singleton<Config>::getInstance()->colorList;
    for (const QString &color : colors) {
        auto *button = new QPushButton(ui->color_items);
        button->setMinimumSize(COLOR_LABLE_SIZE, COLOR_LABLE_SIZE);
        button->setMaximumSize(COLOR_LABLE_SIZE, COLOR_LABLE_SIZE);
        button->setProperty("color", color);
        button->setStyleSheet(QString("background-color:%1;").arg(color));
        // The colour is taken at the press, through the filter, not at clicked().
        button->installEventFilter(this);
        ui->color_items->layout()->addWidget(button);
    }

    connect(this, &ColorPickForm::themColorChanged, this, &ColorPickForm::onThemeColorChange);
    connect(ui->color_panle_pushButton, &QPushButton::clicked, this, &ColorPickForm::onColorPanleClick);
    connect(ui->pushButton_close, &QPushButton::clicked, this, &ColorPickForm::doClose);
    Singleton<Config>::getInstance()->applyTheme(this);
}

ColorPickForm::~ColorPickForm()
{
    delete ui;
}

QWidget *ColorPickForm::getDragnWidget()
{
    return ui->color_main_top;
}

void ColorPickForm::onColorButClick(QPushButton *pub)
{
    const QString color = pub->property("color").toString();
    // A filtered button without the color property yields an empty string and emits nothing.
    if (!color.isEmpty())
        emit themColorChanged(color);
}

bool ColorPickForm::eventFilter(QObject *sender, QEvent *e)
{
    if (e->type() == QEvent::MouseButtonPress) {
        if (auto *button = qobject_cast<QPushButton *>(sender))
            onColorButClick(button);
    }
    return MoveableFramelessWindow::eventFilter(sender, e);
}

void ColorPickForm::onThemeColorChange(QString colorStr)
{
    // Every chosen colour passes here first (connected in the constructor), so
    // windows made after the change find it in the configuration.
    Singleton<Config>::getInstance()->setThemeColor(colorStr);
    // A sheet set before the first polish would be painted with the old rules.
    ui->centralwidget->ensurePolished();
    // Replaces any sheet set on the central widget before, naming it by its object name;
    // titleRules adds dark title text and button images when white would read poorly on the
    // colour.
    ui->centralwidget->setStyleSheet(
        QString("#%1{background-color:%2}").arg(ui->centralwidget->objectName(), colorStr)
        + SharedLook::titleRules(colorStr));
}

void ColorPickForm::onColorPanleClick()
{
    QColorDialog dialog(SharedLook::parseColor(Singleton<Config>::getInstance()->themeColor()));
    // A cancelled dialog changes nothing; the dialog opens at the current theme colour.
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QColor color = dialog.currentColor();
    // Written without spaces, e.g. rgb(240,188,89); parseColor accepts that form, so Config stores
    // it.
    emit themColorChanged(
        QString("rgb(%1,%2,%3)").arg(color.red()).arg(color.green()).arg(color.blue()));
}

void ColorPickForm::doClose()
{
    close();
}
