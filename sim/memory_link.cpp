/*
 * Runs the simulated adapter inside the caller's process with no thread of its own, so it moves on
 * only during calls. One mutex guards the adapter and the change counter, and a waiting read
 * releases it so that writes can get in.
 */
#include "sim/memory_link.h"

#include <algorithm>
#include <cerrno>

namespace orla::sim {

MemoryLink::MemoryLink(Scenario scenario) : adapter(std::move(scenario), Clock::now()) {}

std::size_t MemoryLink::Read(std::span<std::uint8_t> buffer, Deadline deadline,
                             std::stop_token stop) {
    std::unique_lock lock(mutex);
    std::size_t got = 0;
    while (true) {
        const auto now = Clock::now();
        adapter.Advance(now);
        got += adapter.TakeOutput(buffer.subspan(got), now);
        // Checked after the output is taken, so a deadline already past still yields the bytes due
        // by now.
        if (got == buffer.size() || adapter.Vanished() || stop.stop_requested() || now >= deadline)
            return got;
        // Sleeps no longer than the adapter's next step: with the deadline 500 ms away and output
        // due in 20 ms, the read wakes after 20.
        Deadline wake = deadline;
        for (const auto next : {adapter.NextAction(), adapter.NextOutput()}) {
            if (next) wake = std::min(wake, *next);
        }
        const auto seen = changes;
        const auto somethingHappened = [&] { return changes != seen; };
        if (wake == kNoDeadline) {
            changed.wait(lock, stop, somethingHappened);
        } else {
            changed.wait_until(lock, stop, wake, somethingHappened);
        }
    }
}

std::size_t MemoryLink::Write(std::span<const std::uint8_t> bytes, Deadline, std::stop_token) {
    std::lock_guard lock(mutex);
    if (adapter.Vanished()) return 0;
    adapter.Receive(bytes, Clock::now());
    ++changes;
    changed.notify_all();
    return bytes.size();
}

void MemoryLink::DiscardInput() {
    std::lock_guard lock(mutex);
    const auto now = Clock::now();
    // Catches the adapter up first, so that what falls due by now is dropped too.
    adapter.Advance(now);
    adapter.DiscardDueOutput(now);
}

int MemoryLink::LostError() const {
    std::lock_guard lock(mutex);
    return adapter.Vanished() ? EIO : 0;
}

void MemoryLink::Vanish() {
    std::lock_guard lock(mutex);
    adapter.Vanish();
    ++changes;
    changed.notify_all();
}

Records MemoryLink::GetRecords() const {
    std::lock_guard lock(mutex);
    return adapter.GetRecords();
}

}  // namespace orla::sim
