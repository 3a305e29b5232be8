// The worker thread: one queue of posted commands, run one at a time in the order posted.
// Every posted command runs. Commands of idle priority run under SCHED_IDLE; the thread goes
// back to normal scheduling after each command.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "shell/command_table.h"

namespace qv {

class worker {
public:
    // The table and context must outlive the worker.
    worker(const command_table& table, command_context& context);
    ~worker();
    worker(const worker&) = delete;
    worker& operator=(const worker&) = delete;

    void start();
    // Queues a command; returns at once. The future tells whether it succeeded (an unknown
    // number is ignored and counts as success).
    std::future<bool> post(worker_message message);
    // Stops taking commands, asks the running one to stop (the cancel flag) and waits for it.
    // Commands still waiting are dropped. Safe to call more than once.
    void stop();

    bool running() const;
    // True while a command runs or commands wait.
    bool busy() const;

private:
    struct job {
        worker_message message;
        std::promise<bool> done;
    };
    void loop();
    bool run_one(const worker_message& message);

    const command_table& table_;
    command_context& context_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<job> queue_;
    bool stopping_ = false;
    bool active_ = false;
    std::thread thread_;
};

} // namespace qv
