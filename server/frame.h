#ifndef FRAME_H
#define FRAME_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

// The payload of one text frame as pieces of shared texts, so a message that
// differs per receiver only by what it leaves out is written without a copy.
struct Frame
{
    // Keeps the pieces alive.
    std::vector<std::shared_ptr<const void>> owners;
    std::vector<boost::asio::const_buffer> pieces;

    static Frame whole(std::shared_ptr<const std::string> text)
    {
        Frame frame;
        frame.pieces.push_back(boost::asio::buffer(*text));
        frame.owners.push_back(std::move(text));
        return frame;
    }

    std::size_t size() const { return boost::asio::buffer_size(pieces); }

    std::string text() const
    {
        std::string all;
        all.reserve(size());
        for (const auto &piece : pieces)
            all.append(static_cast<const char *>(piece.data()), piece.size());
        return all;
    }
};

#endif // FRAME_H
