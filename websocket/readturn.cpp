/*
 * Defers handlers posted during a turn; when the turn ends, any still pending go to the io_context
 * in their order.
 */
#include "readturn.h"

ReadTurn::Running::~Running()
{
    turn_.running_ = false;
    while (!turn_.pending_.empty()) {
        boost::asio::post(turn_.inner_, std::move(turn_.pending_.front()));
        turn_.pending_.pop_front();
    }
}

void ReadTurn::post(Task task)
{
    if (running_)
        pending_.push_back(std::move(task));
    else
        boost::asio::post(inner_, std::move(task));
}
