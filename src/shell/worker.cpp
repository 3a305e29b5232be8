/*
 * Runs posted commands one after another on a thread of its own and hands each result back through
 * a promise. post() queues a job and wakes loop(), which takes the oldest one, runs it through
 * run_one() and then fulfils its promise. The mutex guards the queue and the two state flags but
 * is not held while a command runs, so posting and stopping stay possible meanwhile.
 */
#include "shell/worker.h"

#include <pthread.h>
#include <sched.h>

#include "core/math_error.h"
#include "core/protocol.h"

namespace qv {

namespace {

// Lowers the calling thread to SCHED_IDLE. An unprivileged thread cannot come back from
// SCHED_IDLE, so idle commands run on a thread of their own that ends with the command.
void lower_to_idle() {
    sched_param param{};
    // SCHED_IDLE accepts no static priority but 0.
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
}

} // namespace

worker::worker(const command_table& table, command_context& context)
    : table_(table), context_(context) {}

worker::~worker() {
    stop();
}

void worker::start() {
    std::lock_guard lock(mutex_);
    // A second start does nothing, and a stopped worker cannot be started again.
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] { loop(); });
}

std::future<bool> worker::post(worker_message message) {
    job j{std::move(message), {}};
    // The future must be taken before the job moves into the queue.
    std::future<bool> result = j.done.get_future();
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            j.done.set_value(false);
            return result;
        }
        queue_.push_back(std::move(j));
    }
    wake_.notify_one();
    return result;
}

void worker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        context_.control.cancel.store(true);
        // Dropped jobs are answered with false; destroying their promises unanswered would make
        // the waiting futures throw.
        for (auto& j : queue_) j.done.set_value(false);
        queue_.clear();
    }
    wake_.notify_all();
    // A thread cannot join itself, hence the comparison of ids.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool worker::running() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable() && !stopping_;
}

bool worker::busy() const {
    std::lock_guard lock(mutex_);
    return active_ || !queue_.empty();
}

void worker::loop() {
    for (;;) {
        job j;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            j = std::move(queue_.front());
            queue_.pop_front();
            active_ = true;
        }
        const bool ok = run_one(j.message);
        {
            std::lock_guard lock(mutex_);
            // Cleared before the promise is fulfilled, so a caller woken by the last job's future
            // finds busy() false.
            active_ = false;
        }
        j.done.set_value(ok);
    }
}

bool worker::run_one(const worker_message& message) {
    const command_entry* entry = table_.find(message.id);
    if (!entry) return true; // any other number is ignored
    bool ok = false;
    auto run = [&] {
        try {
            // Within one command each math error is written once, then counted.
            math_error_tally tally(math_error_tally::scope::command);
            ok = entry->run(context_, message);
        } catch (const std::bad_alloc&) {
            write_protocol(":-(( no Mem");
        } catch (const std::exception& e) {
            write_protocolf(":-(( internal error: %s", e.what());
        }
    };
    if (entry->prio == priority::idle) {
        std::thread idle([&] {
            lower_to_idle();
            run();
        });
        // Joining keeps commands strictly one at a time and makes ok, set on the other thread,
        // readable here.
        idle.join();
    } else {
        run();
    }
    return ok;
}

} // namespace qv
