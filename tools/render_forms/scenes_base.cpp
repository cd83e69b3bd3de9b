// Scenes for the shared look: a frameless window built with the common
// nesting (frame, central widget, title bar, content) and its theme rule.
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "moveableframelesswindow.h"
#include "renderscenes.h"
#include "sharedlook.h"

namespace {

// Builds a sample frameless window in the shared nesting and registers two render scenes of it,
// one plain and one themed. An outer layout with no margins holds sample_main_widget, which holds
// the central widget, which stacks a title bar above a content area. The constructor applies the
// shared frame sheet before building anything. It applies the theme rule to the central widget
// only when it is given a non-empty colour. The title bar is kept as m_drag and returned by the
// getDragnWidget override.
class SampleFrame : public MoveableFramelessWindow
{
public:
    explicit SampleFrame(const QString &themeColor)
    {
        resize(360, 260);
        // The note rule is scoped under #sample_main_con, so it reaches only labels named note
        // inside the content area.
        setStyleSheet(SharedLook::frameSheet("sample_main")
                      + "#sample_main_con QLabel#note{color: rgb(80, 80, 80); font: 9pt \"微软雅黑\";}");
        auto *outerLayout = new QVBoxLayout(this);
        outerLayout->setContentsMargins(0, 0, 0, 0);
        auto *frame = new QWidget;
        frame->setObjectName("sample_main_widget");
        outerLayout->addWidget(frame);

        auto *frameLayout = new QVBoxLayout(frame);
        // Keeps the central widget 3 pixels inside sample_main_widget on every side.
        frameLayout->setContentsMargins(3, 3, 3, 3);
        frameLayout->setSpacing(0);
        m_central = new QWidget;
        m_central->setObjectName("centralwidget");
        frameLayout->addWidget(m_central);

        auto *centralLayout = new QVBoxLayout(m_central);
        centralLayout->setContentsMargins(0, 0, 0, 0);
        centralLayout->setSpacing(0);
        auto *top = new QWidget;
        top->setObjectName("sample_main_top");
        centralLayout->addWidget(top);
        auto *topLayout = new QHBoxLayout(top);
        topLayout->setContentsMargins(6, 0, 0, 0);
        auto *logo = new QLabel;
        logo->setObjectName("label_2");
        logo->setMaximumSize(20, 20);
        logo->setScaledContents(true);
        logo->setPixmap(QPixmap(":/sys/ziblogo.png"));
        topLayout->addWidget(logo);
        topLayout->addWidget(new QLabel(QStringLiteral("换肤 · 示例窗口")));
        topLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        auto *close = new QPushButton;
        close->setObjectName("pushButton_close");
        topLayout->addWidget(close);

        auto *content = new QWidget;
        content->setObjectName("sample_main_con");
        // Stretch factor 1 gives the content area all spare height, while the title bar stays at
        // its size hint.
        centralLayout->addWidget(content, 1);
        auto *contentLayout = new QVBoxLayout(content);
        auto *row = new QHBoxLayout;
        for (const char *path : {":/media/person/media/person/1.jpg", ":/media/person/media/person/2.jpg",
                                 ":/sys/img/Customer Copy.png", ":/sys/img/CustomerService.png"}) {
            auto *pic = new QLabel;
            // Each picture is scaled to fit 48×48 with its aspect ratio kept, so a 96×64 image
            // becomes 48×32.
            pic->setPixmap(QPixmap(QString::fromUtf8(path)).scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            row->addWidget(pic);
        }
        auto *spinner = new QLabel;
        // The movie is parented to the spinner label, so it is deleted with the label.
        auto *movie = new QMovie(":/sys/img/loading4.gif", QByteArray(), spinner);
        spinner->setMovie(movie);
        movie->start();
        row->addWidget(spinner);
        row->addStretch();
        contentLayout->addLayout(row);
        auto *note = new QLabel(QStringLiteral("在线用户：3个 — 中文字体显示正常"));
        note->setObjectName("note");
        contentLayout->addWidget(note);
        contentLayout->addStretch();

        // An empty colour, as in the base_frame scene, leaves centralwidget styled only by the
        // frame sheet.
        if (!themeColor.isEmpty())
            m_central->setStyleSheet(SharedLook::themeRule("centralwidget", themeColor));
        m_drag = top;
    }

protected:
    QWidget *getDragnWidget() override { return m_drag; }

private:
    QWidget *m_central = nullptr;
    QWidget *m_drag = nullptr;
};

// Each lambda builds a new SampleFrame every time it is called; the plain scene passes an empty
// colour so no theme rule is applied.
RenderScenes::Add base("base_frame", [] { return new SampleFrame(QString()); });
RenderScenes::Add themed("base_frame_themed", [] { return new SampleFrame("rgb(255, 120, 40)"); });

} // namespace
