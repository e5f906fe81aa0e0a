// A view that remembers every report of a run, in order, for tests to compare.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "update/update_view.h"

namespace orla::test {

// Each reporting method appends its argument to the vector for its kind, under one shared mutex,
// so reports may arrive from several threads. Order holds within a vector but not between two of
// them, except that messages are also copied into the log. The vectors are public and reading one
// takes no lock, so a test reads them once reporting has ended or holds the mutex itself.
class RecordingView : public UpdateView {
  public:
    void AppendLog(const std::string& text) override {
        std::lock_guard lock(mutex);
        log.push_back(text);
    }
    void SetProgressRange(int low, int high) override {
        std::lock_guard lock(mutex);
        ranges.emplace_back(low, high);
    }
    void SetProgressPos(int position) override {
        std::lock_guard lock(mutex);
        positions.push_back(position);
    }
    void ShowMessage(const std::string& text) override {
        // One lock spans both appends, so messages and their copies in the log keep the same
        // relative order.
        std::lock_guard lock(mutex);
        messages.push_back(text);
        // Where the message sits among the log lines.
        log.push_back("[message] " + text);
    }
    void EnableUpdateButton(bool enable) override {
        std::lock_guard lock(mutex);
        buttonStates.push_back(enable);
    }
    void ExplainFailure(const FailureCause& cause) override {
        std::lock_guard lock(mutex);
        causes.push_back(CauseLine(cause));
    }
    void SetProgressNote(const std::string& note) override {
        std::lock_guard lock(mutex);
        notes.push_back(note);
    }
    void ExplainPassOver(const std::string& reason) override {
        std::lock_guard lock(mutex);
        passedOver.push_back(reason);
    }

    // Not recursive: a thread that holds it must not call a reporting method.
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<std::pair<int, int>> ranges;
    std::vector<int> positions;
    std::vector<std::string> messages;
    std::vector<bool> buttonStates;
    std::vector<std::string> causes;
    std::vector<std::string> notes;
    std::vector<std::string> passedOver;
};

}  // namespace orla::test
