/*
 * Turns a series of alpha masks into one looping GIF89a animation. addFrame reduces each image to
 * one byte per pixel: 0 for nearly transparent pixels, otherwise a shade index taken from the
 * alpha. encode writes the header, a palette fading from the background to the ink and a loop
 * extension. For each frame it then writes a control block, an image descriptor and the LZW data
 * that lzw packs through BitPacker. Width and height come from the most recently added frame and
 * are used for every frame.
 */
#include "gifwriter.h"

#include <map>
#include <utility>

namespace {
// Index 0 is transparent; 1..255 run from the background to the ink.
constexpr int kShades = 255;
constexpr int kTransparentBelow = 28; // alpha under which a pixel is left out

// Low byte first, the byte order of every 16-bit GIF field.
void putShort(QByteArray &out, int v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

// Packs variable-width codes, least significant bit first.
class BitPacker
{
public:
    // Codes are at most 12 bits and fewer than 8 bits stay pending between calls, so the 32-bit
    // accumulator never holds more than 19 bits.
    void put(int code, int width)
    {
        m_acc |= quint32(code) << m_bits;
        m_bits += width;
        while (m_bits >= 8) {
            m_bytes.append(char(m_acc & 0xFF));
            m_acc >>= 8;
            m_bits -= 8;
        }
    }
    QByteArray finish()
    {
        if (m_bits > 0)
            m_bytes.append(char(m_acc & 0xFF));
        m_acc = 0;
        m_bits = 0;
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    quint32 m_acc = 0;
    int m_bits = 0;
};
} // namespace

GifWriter::GifWriter(QColor ink, QColor background, int delayCentiseconds)
    : m_ink(ink), m_background(background), m_delay(delayCentiseconds)
{
}

void GifWriter::addFrame(const QImage &frame)
{
    const QImage img = frame.convertToFormat(QImage::Format_ARGB32);
    m_width = img.width();
    m_height = img.height();
    QVector<quint8> indices;
    indices.reserve(m_width * m_height);
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            const int a = qAlpha(img.pixel(x, y));
            // Alpha 28 maps to 1 + (28*254 + 127)/255 = 29 and alpha 255 to 1 + 64897/255 = 255,
            // so opaque pixels get the full ink and index 0 stays reserved for transparency.
            indices.append(a < kTransparentBelow ? 0 : quint8(1 + (a * (kShades - 1) + 127) / 255));
        }
    }
    m_frames.append(indices);
}

QByteArray GifWriter::lzw(const QVector<quint8> &indices, int minCodeSize)
{
    // With minCodeSize 8, clear is 256, end is 257, the first free code is 258 and codes start 9
    // bits wide.
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    BitPacker packer;
    std::map<std::pair<int, int>, int> table;
    int next = end + 1;
    int width = minCodeSize + 1;
    packer.put(clear, width);
    int prefix = -1;
    for (quint8 k : indices) {
        if (prefix < 0) {
            prefix = k;
            continue;
        }
        const auto found = table.find({prefix, k});
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        packer.put(prefix, width);
        // Adding code 512 makes next 513, which exceeds 2^9, so later codes are written 10 bits
        // wide.
        if (next < 4096) {
            table[{prefix, k}] = next++;
            // The decoder widens one code later than the table grows.
            if (next > (1 << width) && width < 12)
                ++width;
        } else {
            // At 4096 codes the 12-bit table is full; a clear code tells the decoder to start over
            // from 9-bit codes.
            packer.put(clear, width);
            table.clear();
            next = end + 1;
            width = minCodeSize + 1;
        }
        prefix = k;
    }
    if (prefix >= 0)
        packer.put(prefix, width);
    packer.put(end, width);
    return packer.finish();
}

QByteArray GifWriter::encode() const
{
    QByteArray out("GIF89a");
    putShort(out, m_width);
    putShort(out, m_height);
    out.append(char(0xF7)); // global table of 256 entries, 8 bits per primary
    out.append(char(0));    // background index
    out.append(char(0));    // no aspect ratio
    // Index i from 1 up lies (i-1)/254 of the way from background to ink, so index 128 is about
    // half way; index 0 keeps the background.
    for (int i = 0; i < 256; ++i) {
        QColor c = m_background;
        if (i >= 1) {
            const double t = double(i - 1) / (kShades - 1);
            c = QColor::fromRgbF(m_background.redF() + (m_ink.redF() - m_background.redF()) * t,
                                 m_background.greenF() + (m_ink.greenF() - m_background.greenF()) * t,
                                 m_background.blueF() + (m_ink.blueF() - m_background.blueF()) * t);
        }
        out.append(char(c.red()));
        out.append(char(c.green()));
        out.append(char(c.blue()));
    }
    // Loop forever.
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
    putShort(out, 0);
    out.append(char(0));

    for (const QVector<quint8> &frame : m_frames) {
        // Graphic control: restore to background after each frame, index 0 transparent.
        out.append("\x21\xF9\x04", 3);
        // 2 << 2 sets disposal method 2 in bits 2 to 4, and 1 sets the transparent-colour flag;
        // the two zero bytes after the delay are the transparent index and the terminator.
        out.append(char((2 << 2) | 1));
        putShort(out, m_delay);
        out.append(char(0));
        out.append(char(0));

        out.append(char(0x2C));
        putShort(out, 0);
        putShort(out, 0);
        putShort(out, m_width);
        putShort(out, m_height);
        out.append(char(0)); // no local table, not interlaced

        const int minCodeSize = 8;
        out.append(char(minCodeSize));
        const QByteArray data = lzw(frame, minCodeSize);
        // Data goes out in sub-blocks of at most 255 bytes, each preceded by its length; a
        // zero-length block ends the frame.
        for (int at = 0; at < data.size(); at += 255) {
            const int n = qMin(255, data.size() - at);
            out.append(char(n));
            out.append(data.mid(at, n));
        }
        out.append(char(0));
    }
    out.append(char(0x3B));
    return out;
}
