// Workers on an Asio io_context, which queues the work; the threads are our own so that a thread
// the system will not start leaves fewer of them rather than failing.
#include "core/workers.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

struct Workers::Impl {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard { io.get_executor() };
    std::vector<std::thread> threads;
};

Workers::Workers(std::size_t threads)
    : m_impl(std::make_unique<Impl>())
{
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            m_impl->threads.emplace_back([io = &m_impl->io] { io->run(); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

Workers::~Workers()
{
    m_impl->io.stop();
    for (std::thread& thread : m_impl->threads)
        thread.join();
}

std::size_t Workers::threads() const
{
    return m_impl->threads.size();
}

bool Workers::post(std::function<void()> work) noexcept
{
    if (m_impl->threads.empty() || m_impl->io.stopped())
        return false;
    try {
        boost::asio::post(m_impl->io, std::move(work));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

namespace {

struct Share {
    Share(std::size_t count, const std::function<void(std::size_t)>& what) : pieces(count), work(&what) { }
    const std::size_t pieces;
    // Points into the caller's frame: only followed for a piece taken, while the caller waits.
    const std::function<void(std::size_t)>* work;
    std::atomic<std::size_t> next { 0 };
    std::atomic<std::size_t> done { 0 };
    std::atomic<bool> failed { false };
    std::exception_ptr error; // the first failure's, set by the one thread that failed first

    void take()
    {
        for (std::size_t piece = next++; piece < pieces; piece = next++) {
            if (!failed.load()) {
                try {
                    (*work)(piece);
                } catch (...) {
                    if (!failed.exchange(true))
                        error = std::current_exception();
                }
            }
            if (done.fetch_add(1) + 1 == pieces)
                done.notify_all();
        }
    }
};

} // namespace

void Workers::share(std::size_t pieces, const std::function<void(std::size_t)>& work)
{
    if (pieces == 0)
        return;
    auto job = std::make_shared<Share>(pieces, work);
    // A thread that comes to its turn late finds the pieces taken and leaves at once.
    for (std::size_t i = 0; i < threads() && i + 1 < pieces; ++i)
        if (!post([job] { job->take(); }))
            break;
    job->take();
    for (std::size_t done = job->done.load(); done != pieces; done = job->done.load())
        job->done.wait(done);
    // Taken out of the job, which a thread that came late may still hold and drop.
    if (auto error = std::exchange(job->error, nullptr))
        std::rethrow_exception(std::move(error));
}
