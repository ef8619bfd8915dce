/*
 * Runs a command for each queued result on one worker thread. add queues a job and returns without
 * waiting for its run; work takes the jobs in order and notes failures for takeReports and
 * failures to hand out. One lock guards the queue, the flags, the reports and the count, and one
 * condition variable serves both the idle worker and callers in finish.
 */
#include "station/result_hook.h"

#include "station/command.h"
#include "station/record.h"

namespace station {

ResultHook::ResultHook(std::vector<std::string> words, int timeoutMs)
    : words_(std::move(words)), timeoutMs_(timeoutMs), thread_([this] { work(); })
{
}

ResultHook::~ResultHook()
{
    finish();
    {
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ResultHook::add(const std::string& jsonLine, const std::string& what)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (waiting_.size() >= kMaxWaiting) {
            ++failures_;
            reports_.push_back("on-result for " + what + ": not run, " +
                               std::to_string(waiting_.size()) + " results wait for the command");
            return;
        }
        waiting_.push_back(Job{jsonLine, what});
    }
    // Both the worker and finish may wait on wake_, so waking just one could miss the worker.
    wake_.notify_all();
}

void ResultHook::finish()
{
    std::unique_lock<std::mutex> hold(lock_);
    wake_.wait(hold, [this] { return waiting_.empty() && !busy_; });
}

std::vector<std::string> ResultHook::takeReports()
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> reports;
    reports.swap(reports_);
    return reports;
}

int ResultHook::failures()
{
    std::lock_guard<std::mutex> hold(lock_);
    return failures_;
}

void ResultHook::work()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [this] { return ending_ || !waiting_.empty(); });
        if (waiting_.empty()) {
            return;
        }
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        // Set under the same lock as the pop, so finish can't take an empty queue for finished
        // work.
        busy_ = true;
        // The command runs unlocked so that add never waits for it.
        hold.unlock();

        CommandRun run;
        run.arguments = words_;
        std::vector<RecordField> fields;
        recordFields(job.line, fields);
        run.environment = recordEnvironment(fields);
        run.input = job.line + "\n";
        run.timeoutMs = timeoutMs_;
        const CommandResult result = runCommand(run);

        hold.lock();
        busy_ = false;
        if (result.end != CommandEnd::kExited || result.status != 0) {
            ++failures_;
            reports_.push_back("on-result for " + job.what + ": " +
                               commandOutcome(result, timeoutMs_));
        }
        wake_.notify_all();
    }
}

}  // namespace station
