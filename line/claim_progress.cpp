/*
 * Keeps one entry per address under a mutex; a newer figure replaces one not yet collected, so 3
 * of 10 followed by 4 of 10 is handed over only as 4 of 10.
 */
#include "line/claim_progress.h"

namespace orla::line {

void ClaimProgress::Note(const std::string& address, const std::string& adapter, int blocks,
                         int of) {
    const std::lock_guard lock(mutex);
    Entry& entry = entries[address];
    // A repeated figure is not flagged again. The address test keeps a newly made entry, whose
    // defaults are 0 of 0, from passing for a repeat.
    if (entry.figure.blocks == blocks && entry.figure.of == of && entry.figure.adapter == adapter &&
        !entry.figure.address.empty()) {
        return;
    }
    entry.figure = {address, adapter, blocks, of};
    entry.changed = true;
}

void ClaimProgress::Forget(const std::string& address) {
    const std::lock_guard lock(mutex);
    entries.erase(address);
}

std::vector<ClaimProgress::Figure> ClaimProgress::Changed() {
    const std::lock_guard lock(mutex);
    std::vector<Figure> changed;
    for (auto& [address, entry] : entries) {
        if (!entry.changed) continue;
        changed.push_back(entry.figure);
        entry.changed = false;
    }
    return changed;
}

}  // namespace orla::line
