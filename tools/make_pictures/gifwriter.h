#ifndef GIFWRITER_H
#define GIFWRITER_H

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QVector>

// A minimal GIF89a encoder for small looping animations (Qt reads GIFs but
// cannot write them). Frames are single-colour drawings: each pixel's alpha
// picks a shade between the background and the ink; faint pixels become
// transparent.
class GifWriter
{
public:
    GifWriter(QColor ink, QColor background, int delayCentiseconds);

    void addFrame(const QImage &frame);
    QByteArray encode() const;

private:
    static QByteArray lzw(const QVector<quint8> &indices, int minCodeSize);

    QColor m_ink;
    QColor m_background;
    int m_delay;
    int m_width = 0;
    int m_height = 0;
    QVector<QVector<quint8>> m_frames;
};

#endif // GIFWRITER_H
