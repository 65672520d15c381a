#pragma once

#include "sessions/SessionSnapshot.h"

#include <QList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Reads the session list on a thread of its own, so that whoever asks never
// waits for the section lock: that lock file is open to every local user, and
// a holder that never lets go must not freeze the window. The last good list
// stays what the owner shows until a read completes.
//
// The comparison happens here too: what the owner collects is only what
// changed since the list it took last, so taking it in costs the owner what
// changed, not what the section holds.
//
// Requests are merged: any number of them made while a read runs lead to
// exactly one more read. Each finished read (and the moment a read has waited
// too long for the lock) is announced through `ready`, called on the reader's
// thread; the owner then collects the outcome with Take on its own thread.
// Announcements are not queued up either: one is made only when the previous
// one has been collected.
class CSectionReader
{
public:
    // How long a read may wait for the lock before the list counts as stale.
    static constexpr int kStaleAfterMs = 1000;
    // How long the section stays mapped after a read. Changes come in
    // bursts, and mapping a large list of a memory file system anew for each
    // costs several times more than reading it; a quiet program maps
    // nothing.
    static constexpr int kKeepViewMs = 2000;

    struct Outcome
    {
        bool hasList = false;  // a read finished since the last Take
        CSessionChange change; // from the list taken last to the newest one
        bool stale = false;    // a read is still waiting for the lock
        int reads = 0;         // reads finished since the last Take
    };

    explicit CSectionReader(std::function<void()> ready);
    // Abandons a read that waits for the lock and ends the thread.
    ~CSectionReader();
    CSectionReader(const CSectionReader&) = delete;
    CSectionReader& operator=(const CSectionReader&) = delete;

    // Asks for a read; returns at once. The thread starts on the first call.
    void Request();
    // What happened since the last call (on the owner's thread).
    Outcome Take();

private:
    void run();
    // Called between attempts at the lock: sleeps a little, notes that the
    // list has gone stale, and says whether to go on waiting.
    bool keepWaiting(std::chrono::steady_clock::time_point since, int& attempt);
    void announce(std::unique_lock<std::mutex>& guard);

    std::function<void()> m_ready;
    // Reads the section once; false when stopping. A missing section
    // leaves the newest list as it is.
    bool readSection(const std::function<bool()>& keepWaiting);

    // Touched by the reader thread only: the newest list read, and the view
    // of the section, kept while changes come (see kKeepViewMs).
    std::shared_ptr<const CSessionSnapshot> m_latest = std::make_shared<CSessionSnapshot>();
    std::unique_ptr<CSharedSection> m_section;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_stopping = false;
    bool m_announced = false; // an announcement is waiting to be collected
    Outcome m_outcome;
    // The list the owner has taken last: the changes are made against it.
    std::shared_ptr<const CSessionSnapshot> m_taken = m_latest;
    bool m_staleNoted = false; // the current wait already made the list stale
    std::thread m_thread;
};
