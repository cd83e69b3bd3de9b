/*
 * Shortens each page step the list sets by one single step, e.g. 400 with step 20 becomes 380;
 * m_adjusting stops its own change from recursing.
 */
#include "chatscrollbar.h"

ChatScrollBar::ChatScrollBar(QWidget *parent)
    : QScrollBar(Qt::Vertical, parent)
{
}

void ChatScrollBar::sliderChange(SliderChange change)
{
    if (change == SliderStepsChange && !m_adjusting && pageStep() > 2 * singleStep()) {
        m_adjusting = true;
        setPageStep(pageStep() - singleStep());
        m_adjusting = false;
    }
    QScrollBar::sliderChange(change);
}
