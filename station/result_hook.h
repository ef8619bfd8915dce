// The --on-result command: run after each ended update on a thread of its
// own, one at a time in the order the updates ended, so that a slow, failing
// or hanging command never holds or changes an update.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace station {

class ResultHook {
public:
    // Each run is ended after this long.
    static constexpr int kTimeoutMs = 30000;
    // Results waiting for their command, at most; past this a result's run is
    // left out, and reported.
    static constexpr std::size_t kMaxWaiting = 100;

    // words: the program and its arguments (splitCommand).
    explicit ResultHook(std::vector<std::string> words, int timeoutMs = kTimeoutMs);
    // Waits for the runs still waiting (finish), then ends the thread.
    ~ResultHook();
    ResultHook(const ResultHook&) = delete;
    ResultHook& operator=(const ResultHook&) = delete;

    // The ended update's log line: the command gets its fields in its
    // environment and the line on its standard input. what names the unit in reports.
    void add(const std::string& jsonLine, const std::string& what);
    // Waits until every result added has had its run (each bounded by the timeout).
    void finish();
    // The reports since the last call, one line each: a run that failed,
    // timed out or could not start, a result left out.
    std::vector<std::string> takeReports();
    // Runs that did not end with status 0, so far.
    int failures();

private:
    struct Job {
        std::string line;
        std::string what;
    };
    void work();

    std::vector<std::string> words_;
    int timeoutMs_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> waiting_;
    bool busy_ = false;
    bool ending_ = false;
    std::vector<std::string> reports_;
    int failures_ = 0;
    std::thread thread_;
};

}  // namespace station
