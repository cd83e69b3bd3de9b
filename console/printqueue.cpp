#include "printqueue.h"

#include <utility>
#include <vector>

namespace {
// A write gathers blocks up to about this size, so a flood costs few system calls.
const std::size_t kBatchBytes = 64 * 1024;
} // namespace

std::size_t PrintQueue::Item::cost() const
{
    if (dropped > 0)
        return 0;
    return kItemCost + (frame ? frame->size : text.size());
}

PrintQueue::PrintQueue(Sink sink, std::size_t maxBytes)
    : m_sink(std::move(sink))
    , m_maxBytes(maxBytes)
    , m_worker([this] { run(); })
{
}

PrintQueue::~PrintQueue()
{
    finish(std::chrono::milliseconds(0));
    m_worker.join();
}

bool PrintQueue::push(std::unique_ptr<thread_data> frame)
{
    if (!frame)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_quit)
        return false; // the user is leaving; nobody waits for these
    const std::size_t cost = kItemCost + frame->size;
    // An empty queue takes any frame, so one large message is never lost.
    if (m_items.empty() || m_bytes + cost <= m_maxBytes) {
        Item item;
        item.frame = std::move(frame);
        m_bytes += cost;
        m_items.push_back(std::move(item));
        if (m_items.size() == 1) // the worker waits only on an empty queue
            m_work.notify_one();
        return true;
    }
    if (!m_items.empty() && m_items.back().dropped > 0) {
        ++m_items.back().dropped;
    } else {
        // The gap marker costs nothing, so the bound holds; at most one follows each frame.
        Item gap;
        gap.dropped = 1;
        m_items.push_back(std::move(gap));
        m_work.notify_one();
    }
    return false;
}

void PrintQueue::say(std::string text)
{
    Item item;
    item.text = std::move(text);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_written.wait(lock, [&] { return m_quit || m_items.empty() || m_bytes + item.cost() <= m_maxBytes; });
    lock.unlock();
    add(std::move(item));
}

void PrintQueue::notice(std::string text)
{
    Item item;
    item.text = std::move(text);
    add(std::move(item));
}

void PrintQueue::add(Item item)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_workerDone) {
        m_sink(item.text); // the worker has gone: write it here
        return;
    }
    m_bytes += item.cost();
    m_items.push_back(std::move(item));
    m_work.notify_one();
}

void PrintQueue::finish(std::chrono::milliseconds grace)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_quit)
        return;
    m_written.wait_for(lock, grace, [this] { return idleLocked(); });
    // What the terminal has not taken by now is dropped; own texts stay.
    std::deque<Item> kept;
    std::size_t unprinted = 0;
    for (Item &item : m_items) {
        if (item.frame)
            ++unprinted;
        else if (item.dropped > 0)
            unprinted += item.dropped;
        else
            kept.push_back(std::move(item));
    }
    if (unprinted > 0) {
        Item gap;
        gap.text = unprintedText(unprinted);
        kept.push_back(std::move(gap));
    }
    m_items.swap(kept);
    m_bytes = 0;
    for (const Item &item : m_items)
        m_bytes += item.cost();
    m_quit = true;
    m_work.notify_one();
    m_written.notify_all();
}

bool PrintQueue::waitWritten(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_written.wait_for(lock, limit, [this] { return idleLocked(); });
}

std::string PrintQueue::droppedText(std::size_t count)
{
    return "\r\n终端输出跟不上，已丢弃" + std::to_string(count) + "条消息。\r\n";
}

std::string PrintQueue::unprintedText(std::size_t count)
{
    return "\r\n退出：" + std::to_string(count) + "条消息未显示。\r\n";
}

void PrintQueue::run()
{
    std::vector<Item> batch;
    std::string out;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_quit || !m_items.empty(); });
        if (m_items.empty()) {
            m_workerDone = true;
            return;
        }
        std::size_t taken = 0;
        while (!m_items.empty() && taken < kBatchBytes) {
            taken += m_items.front().cost();
            batch.push_back(std::move(m_items.front()));
            m_items.pop_front();
        }
        m_busy = true;
        lock.unlock();

        out.clear();
        for (const Item &item : batch) {
            if (item.frame)
                out += thread_fun(*item.frame);
            else if (item.dropped > 0)
                out += droppedText(item.dropped);
            else
                out += item.text;
        }
        batch.clear(); // frees the copies before waiting on the terminal
        if (!out.empty())
            m_sink(out);

        lock.lock();
        m_bytes -= taken;
        m_busy = false;
        m_written.notify_all();
    }
}
