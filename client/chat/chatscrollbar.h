#ifndef CHATSCROLLBAR_H
#define CHATSCROLLBAR_H

#include <QScrollBar>

// The chat list's vertical scroll bar. A page (a click on the track, the page
// keys) is one step shorter than the view, so the line cut by the view's edge
// is read whole on the next page: no line of a tall message is ever only seen
// in halves. The list sets the page to its height at every layout; the bar
// takes the step off each time.
class ChatScrollBar : public QScrollBar
{
    Q_OBJECT
public:
    explicit ChatScrollBar(QWidget *parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;

private:
    bool m_adjusting = false;
};

#endif // CHATSCROLLBAR_H
