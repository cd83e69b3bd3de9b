#ifndef LINEWALK_H
#define LINEWALK_H

#include <algorithm>

#include <QFontMetricsF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

// The bubble measurement written the plain way: the working copy is split
// again for every line it visits. Slow on long texts; kept as the reference
// that the real measurement must match size for size. Gives up (an invalid
// size) after maxSteps lines, as texts that cut without end would never return.
inline QSize lineWalkMeasure(const QFont &font, int textMaxWidth, int sideSpace, QString src,
                             qint64 maxSteps = 20000)
{
    const QFontMetricsF fm(font);
    const int ls = int(fm.lineSpacing());
    const int t = std::max(textMaxWidth, 1);
    const qint64 feeds = src.count('\n');
    qint64 breaks = feeds;
    int measured = 0;
    if (feeds == 0) {
        const qreal exact = fm.horizontalAdvance(src);
        measured = int(exact);
        if (measured > t) {
            breaks = qint64(exact / t);
            measured = t;
        }
    } else {
        const qreal blank = fm.horizontalAdvance(' ');
        const int chunk = std::max(int(t / blank), 1);
        for (qint64 i = 0; i <= breaks; ++i) {
            if (i >= maxSteps)
                return QSize();
            const QString value = src.split('\n').at(int(i));
            const qreal lw = fm.horizontalAdvance(value);
            if (lw > t) {
                const qint64 pieces = qint64((blank * double(qint64(lw / t) + i) + lw) / t);
                QString replacement;
                for (qint64 j = 0; j < pieces; ++j)
                    replacement += value.mid(int(j * chunk), chunk) + "\n";
                src.replace(value, replacement);
                breaks += pieces;
                measured = t;
                if ((breaks + 3) * ls > QWIDGETSIZE_MAX)
                    break;
            } else {
                measured = std::max(measured, int(lw));
            }
        }
    }
    return QSize(measured + sideSpace, int(std::min<qint64>((breaks + 3) * ls, QWIDGETSIZE_MAX)));
}

#endif // LINEWALK_H
