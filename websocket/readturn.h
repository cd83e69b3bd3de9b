// Lets a run of messages that are already buffered be read in one turn of
// the io thread. Beast completes a read that needed no I/O by posting its
// handler, and every post through the io_context costs another round of its
// loop, an epoll_wait among it: one system call per message. Handlers posted
// through executor() while a turn runs are run in that turn instead, each
// after the handler that posted it has returned (never inside it), up to a
// bound; the rest, and everything posted outside a turn, go to the
// io_context as before. Io thread only.
#ifndef LIBWEBSOCKET_READTURN_H
#define LIBWEBSOCKET_READTURN_H

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <deque>
#include <memory>
#include <type_traits>
#include <utility>

class ReadTurn
{
public:
    // Handlers run in one turn before the loop looks at other work again.
    static constexpr int kMaxPerTurn = 64;

    explicit ReadTurn(boost::asio::io_context::executor_type inner) : inner_(std::move(inner)) {}
    ReadTurn(const ReadTurn &) = delete;
    ReadTurn &operator=(const ReadTurn &) = delete;

    // Runs `f`, then (unless a turn is already running, which then does it)
    // whatever was posted through executor() meanwhile. Returns how many
    // handlers this call ran, `f` among them; 0 when a turn was running.
    template<class F>
    int run(F &&f)
    {
        if (running_) {
            f();
            return 0;
        }
        Running running(*this);
        f();
        int n = 1;
        for (; n <= kMaxPerTurn && !pending_.empty(); ++n) {
            Task next = std::move(pending_.front());
            pending_.pop_front();
            next();
        }
        return n;
    }

    class Executor
    {
    public:
        explicit Executor(ReadTurn &turn) noexcept : turn_(&turn) {}

        boost::asio::execution_context &context() const noexcept { return turn_->inner_.context(); }
        // The io_context is kept running by a work guard of its own.
        void on_work_started() const noexcept {}
        void on_work_finished() const noexcept {}

        template<class F, class Allocator>
        void post(F &&f, const Allocator &) const
        {
            turn_->post(Task(std::forward<F>(f)));
        }
        template<class F, class Allocator>
        void defer(F &&f, const Allocator &) const
        {
            turn_->post(Task(std::forward<F>(f)));
        }
        // Every handler of a connection runs on the io thread: outside a
        // turn a dispatch may run at once.
        template<class F, class Allocator>
        void dispatch(F &&f, const Allocator &) const
        {
            if (turn_->running_)
                turn_->post(Task(std::forward<F>(f)));
            else
                std::decay_t<F>(std::forward<F>(f))();
        }

        friend bool operator==(const Executor &a, const Executor &b) noexcept { return a.turn_ == b.turn_; }
        friend bool operator!=(const Executor &a, const Executor &b) noexcept { return a.turn_ != b.turn_; }

    private:
        ReadTurn *turn_;
    };

    // The handler bound to this executor must keep the owner of this object
    // alive until it has run, as a connection's handlers do.
    Executor executor() noexcept { return Executor(*this); }

private:
    // A posted handler with its executor stripped: run as it is.
    class Task
    {
    public:
        template<class F, class = std::enable_if_t<!std::is_same<std::decay_t<F>, Task>::value>>
        explicit Task(F &&f) : impl_(new Impl<std::decay_t<F>>(std::forward<F>(f)))
        {
        }
        void operator()()
        {
            std::unique_ptr<Base> impl = std::move(impl_);
            impl->call();
        }

    private:
        struct Base
        {
            virtual ~Base() = default;
            virtual void call() = 0;
        };
        template<class F>
        struct Impl : Base
        {
            explicit Impl(F &&f) : f(std::move(f)) {}
            explicit Impl(const F &f) : f(f) {}
            void call() override { f(); }
            F f;
        };
        std::unique_ptr<Base> impl_;
    };

    // Ends a turn even when a handler throws: what is left goes to the io_context.
    class Running
    {
    public:
        explicit Running(ReadTurn &turn) : turn_(turn) { turn_.running_ = true; }
        ~Running();
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        ReadTurn &turn_;
    };

    void post(Task task);

    boost::asio::io_context::executor_type inner_;
    std::deque<Task> pending_;
    bool running_ = false;
};

#endif
