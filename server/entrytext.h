#ifndef ENTRYTEXT_H
#define ENTRYTEXT_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "frame.h"

// Serialised users, each followed by a comma, appended to chunks whose bytes
// never move: a list or notice handed to another thread keeps pointing at its
// entries while later ones are appended behind them, and is written from there.
class EntryText
{
public:
    // Some text in one chunk.
    struct Span
    {
        const char *text = nullptr;
        std::size_t length = 0;
        std::size_t chunk = 0;
    };

    explicit EntryText(std::size_t chunkBytes);

    // The appending side: `json` and its comma.
    Span append(const std::string &json);
    std::size_t chunkCount() const { return chunks_.size(); }
    // What chunk `c` holds so far.
    Span chunk(std::size_t c) const { return {chunks_[c].get(), used_[c], c}; }
    // Keeps chunk `c` alive.
    std::shared_ptr<const void> owner(std::size_t c) const { return chunks_[c]; }

    // Items written from entries end with the comma of the last one: drops it.
    static void dropLastComma(Frame::Pieces &pieces);

private:
    const std::size_t chunkBytes_;
    std::vector<std::shared_ptr<char[]>> chunks_;
    std::vector<std::size_t> used_;
    std::size_t capacity_ = 0; // of the last chunk
};

#endif // ENTRYTEXT_H
