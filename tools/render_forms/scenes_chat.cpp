// Scenes of the colour picker and the chat window.
#include <QApplication>
#include <QLabel>

#include "colorpickform.h"
#include "renderscenes.h"

namespace {
// The picker lives for the whole process, so the renderer gets a still of it
// rather than the instance itself (which it would delete).
QWidget *still(QWidget *window)
{
    window->show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    auto *label = new QLabel;
    label->setAttribute(Qt::WA_TranslucentBackground, true);
    label->setWindowFlags(Qt::FramelessWindowHint);
    label->setPixmap(window->grab());
    label->resize(window->size());
    window->hide();
    return label;
}

RenderScenes::Add colorPick("color_pick", [] {
    return still(Singleton<ColorPickForm>::getInstance());
});

RenderScenes::Add colorPickThemed("color_pick_themed", [] {
    ColorPickForm *picker = Singleton<ColorPickForm>::getInstance();
    emit picker->themColorChanged("rgb(218, 67, 78)");
    QWidget *shot = still(picker);
    emit picker->themColorChanged("rgb(22, 154, 218)");
    return shot;
});
} // namespace
