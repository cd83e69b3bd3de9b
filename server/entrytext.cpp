/*
 * Appends serialised entries, each followed by a comma, into chunks that are never reallocated.
 * Spans handed out stay valid while later chunks are added, and owner lets a reader keep a chunk
 * alive.
 */
#include "entrytext.h"

#include <algorithm>
#include <cstring>

EntryText::EntryText(std::size_t chunkBytes)
    : chunkBytes_(std::max<std::size_t>(chunkBytes, 1))
{
}

EntryText::Span EntryText::append(const std::string &json)
{
    const std::size_t length = json.size() + 1;
    if (chunks_.empty() || used_.back() + length > capacity_) {
        // A fresh chunk: what was handed out still points into the full one.
        capacity_ = std::max(chunkBytes_, length);
        chunks_.emplace_back(new char[capacity_]);
        used_.push_back(0);
    }
    char *text = chunks_.back().get() + used_.back();
    std::memcpy(text, json.data(), json.size());
    text[length - 1] = ',';
    used_.back() += length;
    return {text, length, chunks_.size() - 1};
}

void EntryText::dropLastComma(Frame::Pieces &pieces)
{
    if (pieces.empty())
        return;
    const boost::asio::const_buffer last = pieces.back();
    // A last piece that is only the comma is removed whole rather than left empty.
    if (last.size() > 1)
        pieces.back() = boost::asio::buffer(last.data(), last.size() - 1);
    else
        pieces.pop_back();
}
