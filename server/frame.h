#ifndef FRAME_H
#define FRAME_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/container/small_vector.hpp>

// The payload of one text frame as pieces of shared texts, so a message that
// differs per receiver only by what it leaves out is written without a copy.
// A chat text, one piece of one shared text, takes no allocation of its own.
struct Frame
{
    using Pieces = boost::container::small_vector<boost::asio::const_buffer, 1>;
    // Keeps the pieces alive.
    boost::container::small_vector<std::shared_ptr<const void>, 1> owners;
    Pieces pieces;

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
