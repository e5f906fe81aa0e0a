/*
 * Remembers the last refusal under a mutex to decide whether a call yields a line, said only after
 * unlocking.
 */
#include "line/record_refusal.h"

namespace orla::line {

RefusalNotice::RefusalNotice(std::string what, std::string until,
                             std::function<void(const std::string&)> sayLine)
    : subject(std::move(what)), meanwhile(std::move(until)), say(std::move(sayLine)) {}

void RefusalNotice::Refused(const std::string& why) {
    const auto now = std::chrono::steady_clock::now();
    std::string line;
    {
        const std::lock_guard lock(mutex);
        // A changed reason counts as new and is said at once; the same one is dropped 59 s after
        // its line, repeated at 60 s.
        const bool again = refused && why == lastWhy;
        if (again && now - lastSaid < kRefusalSaidEvery) return;
        line = "orla-cli: the record's database " +
               std::string(again ? "still refuses " : "refused ") + subject + ": " + why + "; " +
               meanwhile;
        refused = true;
        lastWhy = why;
        lastSaid = now;
    }
    say(line);
}

void RefusalNotice::Taken() {
    {
        const std::lock_guard lock(mutex);
        // Callers may report every success: only the first after a refusal gets past here.
        if (!refused) return;
        refused = false;
    }
    say("orla-cli: the record's database takes " + subject + " again: the refusal is lifted");
}

}  // namespace orla::line
